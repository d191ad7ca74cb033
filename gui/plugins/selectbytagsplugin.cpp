// SPDX-License-Identifier: MIT
#include "engine/tagquery.h"
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/queryviews.h"
#include "gui/views/tagcompletion.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>

#include <memory>

// Asks for a tag query and makes exactly the matching rows the selection; the current row stays.
// A query that does not parse is asked for again with its text kept and the reason above the
// label, and in the status bar; an empty answer or Cancel ends the command with the selection
// unchanged.
class SelectByTagsPlugin final : public desktop::MainPlugin
{
public:
    // The query typed into a "Select by Tags" dialog, with tag completion and the query history;
    // empty when cancelled or when the window closed meanwhile.
    static QString askQuery(desktop::MainWindow* window, desktop::FileList* list,
                            const QString& label, const QString& text)
    {
        // Not a local: closing the window deletes its child dialog.
        const QPointer<QInputDialog> dialog = new QInputDialog(window);
        dialog->setWindowTitle(QStringLiteral("Select by Tags"));
        dialog->setLabelText(label);
        dialog->setTextValue(text);
        if (auto* edit = dialog->findChild<QLineEdit*>())
            desktop::makeQueryEdit(edit, list);
        const bool accepted = dialog->exec() == QDialog::Accepted;
        if (!dialog)
            return QString();
        dialog->deleteLater();
        if (!accepted)
            return QString();
        list->queryHistory().add(dialog->textValue());
        return dialog->textValue();
    }

    QString name() const override { return QStringLiteral("Select by Tags"); }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        // The window may be closed while its dialog waits; then there is no one left to ask.
        const QPointer<desktop::MainWindow> guard(window);
        QString text;
        QString label = QStringLiteral("Tags:");
        while (guard) {
            text = askQuery(window, list, label, text);
            if (text.isEmpty() || !guard)
                return;
            std::shared_ptr<tavrin::Token> query;
            QString reason;
            if (tavrin::parseTagQuery(text, query, &reason)) {
                desktop::selectMatchingRows(window, list, *query, text);
                return;
            }
            const QString refused = desktop::refusedQueryMessage(reason);
            desktop::showStatusMessage(window, refused);
            label = refused + QStringLiteral("\nTags:");
        }
    }
};

namespace {
const desktop::PluginRegistration<SelectByTagsPlugin> registration;
} // namespace
