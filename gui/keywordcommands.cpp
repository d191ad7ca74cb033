// SPDX-License-Identifier: MIT
#include "gui/keywordcommands.h"

#include "engine/engine.h"
#include "gui/filebatch.h"
#include "gui/views/tagreader.h"
#include "gui/views/view.h"
#include "keywords/keywordmap.h"
#include "keywords/keywordreader.h"
#include "keywords/sidecarwriter.h"
#include "model/filelist.h"
#include "model/itemedit.h"
#include "model/selection.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMessageBox>

#include <vector>

namespace desktop {

namespace {

QString readTitle()
{
    return QStringLiteral("Read Keywords from Files");
}

QString writeTitle()
{
    return QStringLiteral("Write Keyword Sidecars");
}

// A selected file whose catalogue item could be loaded.
struct SelectedFile
{
    QString path;
    int row = 0;
    tavrin::TagSet tags;
};

// The selected files with their stored tags, once the catalogue knows every one (hashing off
// the GUI thread, see readTags); false when that was cancelled, or when no catalogued file is
// selected (said in the status bar). Files without a readable item are left out.
bool selectedFiles(QWidget* parent, FileList* list, std::vector<SelectedFile>& files)
{
    tavrin::Engine* engine = tavrin::Engine::instance;
    if (!engine || !readTags(parent, list, selectedRows(list->selectionModel(), list->rowCount())))
        return false;
    // Read again: the list may have changed while the files were hashed.
    for (const int row : selectedRows(list->selectionModel(), list->rowCount())) {
        const EntryHandle entry = list->entryAt(row);
        tavrin::FileItemRecord item = entry->item();
        if (item.id.isNull() || !entry->itemDamage().isEmpty() ||
            engine->getItem(item) != tavrin::Found)
            continue;
        files.push_back({entry->path(), row, item.tags});
    }
    if (files.empty()) {
        showStatusMessage(parent, QStringLiteral("No catalogued file is selected"));
        return false;
    }
    return true;
}

// The row of `path` now, looked for where it was first.
int rowOf(FileList* list, const QString& path, int row)
{
    if (row < list->rowCount() && list->entryAt(row)->path() == path)
        return row;
    return list->indexOf(path);
}

// The files that could not be done, for the one message at the end.
class Failures final
{
public:
    void add(const QString& path, const QString& reason)
    {
        if (firstReason.isEmpty())
            firstReason = QFileInfo(path).fileName() + QStringLiteral(": ") + reason;
        ++count;
    }

    void report(QWidget* parent, const QString& title, const QString& what, qsizetype total) const
    {
        if (count == 0)
            return;
        const QString text =
            QStringLiteral("%1 of %2 %3 could not be %4.")
                .arg(QString::number(count), QString::number(total),
                     total == 1 ? QStringLiteral("file") : QStringLiteral("files"), what);
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box.setInformativeText(firstReason);
        box.exec();
    }

private:
    QString firstReason;
    int count = 0;
};

} // namespace

void readSelectedKeywords(QWidget* parent, FileList* list)
{
    std::vector<SelectedFile> files;
    if (!selectedFiles(parent, list, files))
        return;
    Failures failures;
    int tagsAdded = 0;
    int filesChanged = 0;
    int skipped = 0;
    const QDateTime now = QDateTime::currentDateTime();
    const auto apply = [&](const SelectedFile& file, const keywords::FileKeywords& found) {
        skipped += int(found.skipped.size());
        QString problem = found.error;
        const int row = rowOf(list, file.path, file.row);
        // A file no longer listed keeps its keywords for the next read.
        if (!problem.isEmpty() || found.tags.isEmpty() || row < 0) {
            if (!problem.isEmpty())
                failures.add(file.path, problem);
            return true;
        }
        problem = keywords::mergeProblem(list->entryAt(row)->item(), found.tags);
        if (!problem.isEmpty()) {
            failures.add(file.path, problem);
            return true;
        }
        keywords::TagMerge merge;
        const ItemEdit edit = [&](FileEntry&, tavrin::FileItemRecord& item, bool*) {
            return keywords::mergeTags(item, found.tags, merge);
        };
        // A refused write is said by the window, as for every edit; the next would be refused
        // too.
        if (editRowItem(list, row, edit, now, nullptr).failed)
            return false;
        if (!merge.added.isEmpty()) {
            ++filesChanged;
            tagsAdded += int(merge.added.size());
            list->emitRowChanged(row);
        }
        return true;
    };
    // The work owns a copy of the files: a cancelled batch returns while its worker still runs.
    runFileBatch(parent, readTitle(), QStringLiteral("Reading keywords"), int(files.size()),
                 [files, &apply](int index) -> FileResult {
                     const SelectedFile& file = files[size_t(index)];
                     return [&apply, file, found = keywords::readFileKeywords(file.path)] {
                         return apply(file, found);
                     };
                 });
    list->emitAllChanged();
    QString note = QStringLiteral("Keywords read: %1 tags added to %2 files")
                       .arg(QString::number(tagsAdded), QString::number(filesChanged));
    if (skipped > 0)
        note += QStringLiteral(" (some keywords skipped)");
    showStatusMessage(parent, note);
    failures.report(parent, readTitle(), QStringLiteral("read"), qsizetype(files.size()));
}

void writeSelectedSidecars(QWidget* parent, FileList* list)
{
    std::vector<SelectedFile> files;
    if (!selectedFiles(parent, list, files))
        return;
    Failures failures;
    int written = 0;
    int unchanged = 0;
    // The work owns a copy of the files: a cancelled batch returns while its worker still runs.
    runFileBatch(
        parent, writeTitle(), QStringLiteral("Writing keyword sidecars"), int(files.size()),
        [files, &failures, &written, &unchanged](int index) -> FileResult {
            const SelectedFile& file = files[size_t(index)];
            const keywords::SidecarWrite sidecar =
                keywords::writeSidecar(file.path, keywords::SidecarName::WithSuffix, file.tags);
            return [&failures, &written, &unchanged, sidecar] {
                if (sidecar.outcome == keywords::SidecarOutcome::Failed)
                    failures.add(sidecar.path, sidecar.error);
                else if (sidecar.outcome == keywords::SidecarOutcome::Unchanged)
                    ++unchanged;
                else if (sidecar.outcome != keywords::SidecarOutcome::NothingToWrite)
                    ++written;
                return true;
            };
        });
    showStatusMessage(parent, QStringLiteral("Keyword sidecars: %1 written, %2 unchanged")
                                  .arg(QString::number(written), QString::number(unchanged)));
    failures.report(parent, writeTitle(), QStringLiteral("written"), qsizetype(files.size()));
}

} // namespace desktop
