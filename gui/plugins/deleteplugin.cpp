// SPDX-License-Identifier: MIT
#include "gui/fileops.h"
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "model/filelist.h"
#include "model/selection.h"

#include <QMessageBox>

// Deletes the selected files from disk after a confirmation; the list drops them when its folder
// watcher sees them go.
class DeletePlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Delete Selected Files"); }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        const QStringList paths = desktop::selectedPaths(list);
        // The title reads as users have always seen it, spelling included.
        const QMessageBox::StandardButton answer = QMessageBox::question(
            window, QStringLiteral("Comfirm Delete"),
            QStringLiteral("Are you sure you want to delete %1 selected files?").arg(paths.size()),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return;
        desktop::runFileOps(window, desktop::DeleteFileOp, paths, QString(), nullptr);
    }
};

namespace {
const desktop::PluginRegistration<DeletePlugin> registration;
} // namespace
