// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/tageditor.h"

// Opens a tag editor on the selection in a floating dock.
class TagEditor2Plugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Tag Editor"); }
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        window->addFloatingDock(new desktop::TagEditorView(window, list));
    }
};

namespace {
const desktop::PluginRegistration<TagEditor2Plugin> registration;
} // namespace
