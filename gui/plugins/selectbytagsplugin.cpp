// SPDX-License-Identifier: MIT
#include "engine/tagquery.h"
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/queryviews.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>

#include <memory>

// Asks for a tag query and makes exactly the matching rows the selection; the current row stays.
// A query that does not parse is asked for again with its text kept; an empty answer or Cancel
// ends the command with the selection unchanged.
class SelectByTagsPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Select by Tags"); }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        // The window may be closed while its dialog waits; then there is no one left to ask.
        const QPointer<desktop::MainWindow> guard(window);
        QString text;
        while (guard) {
            text = QInputDialog::getText(window, QStringLiteral("Select by Tags"),
                                         QStringLiteral("Tags:"), QLineEdit::Normal, text);
            if (text.isEmpty() || !guard)
                return;
            std::shared_ptr<tavrin::Token> query;
            if (tavrin::parseTagQuery(text, query)) {
                desktop::selectMatchingRows(window, list, *query);
                return;
            }
        }
    }
};

namespace {
const desktop::PluginRegistration<SelectByTagsPlugin> registration;
} // namespace
