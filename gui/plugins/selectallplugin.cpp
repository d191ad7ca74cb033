// SPDX-License-Identifier: MIT
#include "gui/plugin.h"
#include "model/filelist.h"

#include <QItemSelection>
#include <QItemSelectionModel>

// Selects every row of the list, leaving the current row where it is.
class SelectAllPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Select All"); }
    void execute(desktop::MainWindow*, desktop::FileList* list) override
    {
        // On an empty list both corners are invalid, and so is the range: nothing is selected.
        const QItemSelection all(list->index(0, 0),
                                 list->index(list->rowCount() - 1, list->columnCount() - 1));
        list->selectionModel()->select(all, QItemSelectionModel::Select);
    }
};

namespace {
const desktop::PluginRegistration<SelectAllPlugin> registration;
} // namespace
