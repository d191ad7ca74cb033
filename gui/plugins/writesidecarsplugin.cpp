// SPDX-License-Identifier: MIT
#include "gui/keywordcommands.h"
#include "gui/mainwindow.h"
#include "gui/plugin.h"

// Writes the selected files' tags to XMP sidecars beside them, for other photo programs.
class WriteSidecarsPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Write Keyword Sidecars"); }
    int kind() const override { return PluginMenuKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        desktop::writeSelectedSidecars(window, list);
    }
};

namespace {
const desktop::PluginRegistration<WriteSidecarsPlugin> registration;
} // namespace
