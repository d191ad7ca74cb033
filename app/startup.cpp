// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include "app/mainstate.h"
#include "engine/argumentparser.h"
#include "engine/engine.h"
#include "engine/fileutils.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/scanprogress.h"
#include "gui/views/mainimageview.h"
#include "gui/views/tagreader.h"
#include "model/filelist.h"
#include "model/filelistloader.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>

namespace desktop {

StartRequest startRequest(const QStringList& arguments)
{
    StartRequest request;
    tavrin::ArgumentParser parser(arguments);
    if (parser.hasNext())
        parser.next();
    if (!parser.hasNext())
        return request;

    // A switch-like text is taken as a path too.
    const QFileInfo given(parser.next());
    const QString canonical = given.canonicalFilePath();
    request.layout = ImageViewLayout;
    if (canonical.isEmpty()) {
        // Listing it lists nothing, and the image view then says that it does not exist.
        request.folder = given.absoluteFilePath();
    } else if (QFileInfo(canonical).isDir()) {
        request.folder = canonical;
        request.layout = FolderAndListLayout;
    } else {
        request.file = canonical;
        request.folder = QFileInfo(canonical).path();
    }
    return request;
}

namespace {

// Makes the file current, or, when the list does not hold it, has the image views say why; the
// list was loaded without a current file, since another photo of the folder is not what the user
// opened.
void showRequestedFile(MainWindow* window, FileList& list, const QString& file)
{
    const int row = list.indexOf(file);
    if (row >= 0) {
        list.setCurrentIndex(row);
        return;
    }
    QString reason = tavrin::whyNotListed(file);
    if (reason.isEmpty())
        reason = QStringLiteral("not listed in its folder");
    for (MainImageView* view : window->findChildren<MainImageView*>())
        view->showRefusedFile(file, reason);
}

} // namespace

MainWindow* openFirstWindow(const std::shared_ptr<MainState>& state, const StartRequest& request)
{
    installScanProgress();
    installTagReading();
    auto* window = new MainWindow(request.layout, state);
    tavrin::makeThumbsDir();
    // The size it keeps where no window manager maximizes it, and that windows opened from it
    // take.
    window->setGeometry(window->screen()->availableGeometry());
    window->showMaximized();

    const tavrin::Engine* engine = tavrin::Engine::instance;
    const QString catalogueError = engine->errorString();
    if (!catalogueError.isEmpty()) {
        const QString what = engine->isReadOnly()
                                 ? QStringLiteral("The catalogue is read-only")
                                 : QStringLiteral("The catalogue could not be opened");
        QMessageBox::warning(window, QStringLiteral("Tavrin Desktop"),
                             QStringLiteral("%1, so tags will not be saved in this session.\n\n%2")
                                 .arg(what, catalogueError));
    }

    {
        FileListLoader loader(&state->fileList, nullptr, request.file.isEmpty());
        loader.setBaseDir(request.folder);
    }
    if (!request.file.isEmpty())
        showRequestedFile(window, state->fileList, request.file);
    return window;
}

int runProgram(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const StartRequest request = startRequest(QCoreApplication::arguments());
    tavrin::Engine engine;
    auto state = std::make_shared<MainState>();
    openFirstWindow(state, request);
    const int result = QApplication::exec();
    // Windows closed by Quit are deleted here, while the state they hold is still whole.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.reset();
    return result;
}

} // namespace desktop
