// SPDX-License-Identifier: MIT
#include "gui/plugin.h"
#include "model/filelistloader.h"

// Reads the listed folder again, keeping the sub-folder, order and filter settings; row 0
// becomes current.
class ReloadPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Reload List"); }
    void execute(desktop::MainWindow*, desktop::FileList* list) override
    {
        desktop::FileListLoader loader(list, nullptr, true);
        loader.rescan();
    }
};

namespace {
const desktop::PluginRegistration<ReloadPlugin> registration;
} // namespace
