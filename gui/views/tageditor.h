// SPDX-License-Identifier: MIT
#pragma once

#include "gui/views/view.h"
#include "ui_tageditor.h"

#include <QCheckBox>
#include <QLayout>
#include <QString>

#include <map>
#include <set>
#include <vector>

// A tag's box: a click only ever checks or unchecks it; the partial state is set by the editor.
class MyCheckBox final : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override;
};

namespace desktop {

// Places its items like words in a paragraph (or, not horizontal, like the same turned on its
// side): each row takes items at their size hints until the next would reach the right edge. Owns
// its layout items (not their widgets). Contents margins are not applied.
class FlowLayout final : public QLayout
{
public:
    explicit FlowLayout(bool horizontal);
    ~FlowLayout() override;
    Q_DISABLE_COPY_MOVE(FlowLayout)

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    // Adopts `widget` and places it at `index` in the flow.
    void insertWidget(int index, QWidget* widget);

private:
    // Lays the items out into `rect`, moving them only when `apply` is set; returns the
    // rectangle they cover together with `rect`.
    QRect doLayout(const QRect& rect, bool apply) const;

    bool horizontal;
    std::vector<QLayoutItem*> items;
};

// The tags of the selected files as tri-state boxes (every file has the tag, some have it, none
// has it) in code-unit order; a click adds or removes a tag on every selected file, "Add tag" adds
// a typed one, "Remove All Tags" empties the selected files' tag sets (their rotation included).
// A box, once made, stays for the view's life. States follow the selection, every data change
// of the list and changes to the current row. GUI thread only.
class TagEditorView final : public View, public Ui_TagEditorDialog2
{
    Q_OBJECT

public:
    TagEditorView(ViewHost* mainWindow, FileList* list);
    Q_DISABLE_COPY_MOVE(TagEditorView)

    void fileListEntryChanged(FileList* list, int row) override;

    // The box of `tag`, null when the editor has none.
    MyCheckBox* tagBox(const QString& tag) const;

public slots:
    void updateEditor();
    void onAdd();
    void onClear();
    void onCheckBox(bool checked);
    void onDataChanged();

private:
    // Counts, per tag, the selected files that carry it; false when some of them were left out
    // because reading their tags was cancelled and they are not read yet.
    bool countSelectedTags(std::map<QString, int>& counts, int& selectedCount);
    // Adds the tags of `rows` to `counts`. A row whose item is not loaded yet ends the count with
    // false when `stopAtUnread`; otherwise it is left out (`complete` turns false) after a
    // cancelled read, and loaded where it stands before that.
    bool countRows(const std::vector<int>& rows, bool stopAtUnread, std::map<QString, int>& counts,
                   bool& complete);
    void addBox(const QString& tag);

    QWidget* flowWidget;
    FlowLayout* flowLayout;
    std::set<QString> knownTags;
    std::map<QString, MyCheckBox*> tagBoxes;
    // A data change arriving while the tags are read (events keep running then) asks for one
    // more pass instead of a nested one.
    bool updating = false;
    bool updateAgain = false;
    // Set when the user cancelled reading the selection's tags: until the selection changes or
    // every selected file is read, the states count only files already read (the boxes greyed),
    // so that each thumbnail delivered does not ask again.
    bool readCancelled = false;
};

} // namespace desktop
