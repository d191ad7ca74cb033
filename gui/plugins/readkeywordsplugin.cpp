// SPDX-License-Identifier: MIT
#include "gui/keywordcommands.h"
#include "gui/mainwindow.h"
#include "gui/plugin.h"

// Adds the keywords other photo programs keep, in the selected files and their XMP sidecars,
// to the files' tags.
class ReadKeywordsPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Read Keywords from Files"); }
    int kind() const override { return PluginMenuKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        desktop::readSelectedKeywords(window, list);
    }
};

namespace {
const desktop::PluginRegistration<ReadKeywordsPlugin> registration;
} // namespace
