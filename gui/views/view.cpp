// SPDX-License-Identifier: MIT
#include "gui/views/view.h"

#include "gui/viewhost.h"
#include "model/itemedit.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMainWindow>
#include <QStatusBar>

namespace desktop {

namespace {

// Turns each KeyPlace into one bit so that a binding can name several places: Image is 1,
// FullScreenImage 2, Strip 4 and ItemGrid 8, which makes InImages 3 and Everywhere 15. A new
// KeyPlace needs a bit here and a place in these sums.
enum PlaceBit
{
    InImage = 1 << int(KeyPlace::Image),
    InFullScreen = 1 << int(KeyPlace::FullScreenImage),
    InStrip = 1 << int(KeyPlace::Strip),
    InGrid = 1 << int(KeyPlace::ItemGrid),
    InImages = InImage | InFullScreen,
    Everywhere = InImages | InStrip | InGrid,
};

// One row of the key table. A key with the same modifiers may have several rows as long as their
// places do not overlap, as 0 does for the image and the list views.
struct KeyBinding
{
    int key;
    Qt::KeyboardModifiers modifiers;
    ImageCommand command;
    int places;
};

constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers keypad = Qt::KeypadModifier;

// Tried top to bottom. Ctrl+F leaves full screen here too, since the full-screen window has no
// menu shortcut of its own.
const KeyBinding keyBindings[] = {
    {Qt::Key_F, ctrl, ImageCommand::LeaveFullScreen, InFullScreen},
    {Qt::Key_Escape, none, ImageCommand::LeaveFullScreen, InFullScreen},
    {Qt::Key_Insert, ctrl, ImageCommand::UntagLast, Everywhere},
    {Qt::Key_Delete, ctrl, ImageCommand::UnmarkDeleted, Everywhere},
    {Qt::Key_Space, none, ImageCommand::Next, Everywhere},
    {Qt::Key_Down, none, ImageCommand::Next, InImages | InStrip},
    {Qt::Key_Right, none, ImageCommand::Next, InImages},
    {Qt::Key_PageDown, none, ImageCommand::Next, InImages},
    {Qt::Key_Backspace, none, ImageCommand::Previous, Everywhere},
    {Qt::Key_Up, none, ImageCommand::Previous, InImages | InStrip},
    {Qt::Key_Left, none, ImageCommand::Previous, InImages},
    {Qt::Key_PageUp, none, ImageCommand::Previous, InImages},
    {Qt::Key_Home, none, ImageCommand::First, InImages},
    {Qt::Key_End, none, ImageCommand::Last, InImages},
    {Qt::Key_Insert, none, ImageCommand::TagLast, Everywhere},
    {Qt::Key_Delete, none, ImageCommand::MarkDeleted, Everywhere},
    // Zooming and panning the image. "+" takes Shift on many keyboards, "=" shares its key; the
    // keypad's signs and digits count too, while its arrows, Home, End and Insert (Num Lock off)
    // stay no image keys. Ctrl+arrows move the cell in the item views, so pan only the image.
    {Qt::Key_Z, none, ImageCommand::ToggleZoom, InImages},
    {Qt::Key_Plus, none, ImageCommand::ZoomIn, InImages},
    {Qt::Key_Plus, shift, ImageCommand::ZoomIn, InImages},
    {Qt::Key_Plus, keypad, ImageCommand::ZoomIn, InImages},
    {Qt::Key_Equal, none, ImageCommand::ZoomIn, InImages},
    {Qt::Key_Minus, none, ImageCommand::ZoomOut, InImages},
    {Qt::Key_Minus, keypad, ImageCommand::ZoomOut, InImages},
    {Qt::Key_Left, ctrl, ImageCommand::PanLeft, InImages},
    {Qt::Key_Right, ctrl, ImageCommand::PanRight, InImages},
    {Qt::Key_Up, ctrl, ImageCommand::PanUp, InImages},
    {Qt::Key_Down, ctrl, ImageCommand::PanDown, InImages},
    // Rating marks.
    {Qt::Key_0, none, ImageCommand::FitOrUnrate, InImages},
    {Qt::Key_0, keypad, ImageCommand::FitOrUnrate, InImages},
    {Qt::Key_0, none, ImageCommand::Unrate, InStrip | InGrid},
    {Qt::Key_0, keypad, ImageCommand::Unrate, InStrip | InGrid},
    {Qt::Key_1, none, ImageCommand::RateOne, Everywhere},
    {Qt::Key_1, keypad, ImageCommand::RateOne, Everywhere},
    {Qt::Key_2, none, ImageCommand::RateTwo, Everywhere},
    {Qt::Key_2, keypad, ImageCommand::RateTwo, Everywhere},
    {Qt::Key_3, none, ImageCommand::RateThree, Everywhere},
    {Qt::Key_3, keypad, ImageCommand::RateThree, Everywhere},
    {Qt::Key_4, none, ImageCommand::RateFour, Everywhere},
    {Qt::Key_4, keypad, ImageCommand::RateFour, Everywhere},
    {Qt::Key_5, none, ImageCommand::RateFive, Everywhere},
    {Qt::Key_5, keypad, ImageCommand::RateFive, Everywhere},
};

} // namespace

// The first row that fits wins. Down in a strip has bit 4, which is in the mask 7 of its row, and
// gives Next; in a grid bit 8 is not, so the result is None and the grid moves its cell.
ImageCommand imageCommandFor(int key, Qt::KeyboardModifiers modifiers, KeyPlace place)
{
    const int bit = 1 << int(place);
    for (const KeyBinding& binding : keyBindings) {
        // Modifiers are compared whole, not as a subset. Keypad keys carry KeypadModifier, so each
        // one that should work needs a row of its own.
        if (binding.key == key && binding.modifiers == modifiers && (binding.places & bit))
            return binding.command;
    }
    return ImageCommand::None;
}

// A view made this way has no host: it remembers no tag, ignores the image keys and must not be
// asked to run an image command.
View::View(FileList* list) : View(nullptr, list)
{}

View::View(ViewHost* mainWindow, FileList* list)
    : QWidget(nullptr), FileListListener(list), mainWindow(mainWindow)
{}

// MarkDeleted also comes through here, hence the test for the deletion tag: otherwise Insert after
// Delete would mark further files as deleted. The tag is remembered before the edit and whatever
// its result.
bool View::addTagToSelection(const QString& tag)
{
    // Insert repeats the last tag; one that a user could not type is never it.
    if (mainWindow && tag != tavrin::deletionTag() && tavrin::typedTagProblem(tag).isEmpty())
        mainWindow->setRepeatedTag(tag);
    return editSelection(&tavrin::FileItemRecord::insertTag, tag);
}

// Leaves the remembered tag alone, so UntagLast can take the same tag off one selection after
// another.
bool View::removeTagFromSelection(const QString& tag)
{
    return editSelection(&tavrin::FileItemRecord::eraseTag, tag);
}

void View::rateSelection(int stars)
{
    // An empty mark means removal, so zero and anything below it unrate. `runImageCommand` passes
    // 0 to 5.
    const QString mark = stars > 0 ? tavrin::ratingMark(stars) : QString();
    // Passes null for the rotation flag, and the result of the edit is dropped below, so rating
    // reports no rotation change. The mark is captured by reference, so the edit has to run before
    // this method returns.
    const ItemEdit rate = [&mark](FileEntry&, tavrin::FileItemRecord& item, bool*) {
        return mark.isEmpty() ? item.eraseRatingMarks() : item.insertTag(mark, nullptr);
    };
    editSelectedItems(fileList(), rate, QDateTime::currentDateTime(), this);
}

// Shared by adding and removing, which differ only in the member function they pass.
bool View::editSelection(TagEdit edit, const QString& tag)
{
    const ItemEdit tagEdit = [edit, &tag](FileEntry&, tavrin::FileItemRecord& item,
                                          bool* rotationChanged) {
        return (item.*edit)(tag, rotationChanged);
    };
    // The clock is read once, so the whole selection is edited with the same time.
    return editSelectedItems(fileList(), tagEdit, QDateTime::currentDateTime(), this);
}

bool View::runImageCommand(ImageCommand command)
{
    // The host is used unchecked below; `eventFilter` tests for it before calling.
    Q_ASSERT(mainWindow);
    FileList* list = fileList();
    switch (command) {
    case ImageCommand::LeaveFullScreen:
        // This is a toggle. It only ever leaves because the key table offers the command in
        // FullScreenImage alone.
        mainWindow->toggleFullScreen();
        return false;
    case ImageCommand::Next:
        mainWindow->nextImage();
        return false;
    case ImageCommand::Previous:
        // On the first file this asks for index -1, as Last does on an empty list, so
        // `setCurrentIndex` has to cope with indexes out of range.
        list->setCurrentIndex(list->currentIndex() - 1);
        return false;
    case ImageCommand::First:
        list->setCurrentIndex(0);
        return false;
    case ImageCommand::Last:
        list->setCurrentIndex(list->rowCount() - 1);
        return false;
    case ImageCommand::TagLast:
        return addTagToSelection(mainWindow->repeatedTag());
    case ImageCommand::UntagLast:
        return removeTagFromSelection(mainWindow->repeatedTag());
    case ImageCommand::MarkDeleted:
        return addTagToSelection(tavrin::deletionTag());
    case ImageCommand::UnmarkDeleted:
        return removeTagFromSelection(tavrin::deletionTag());
    case ImageCommand::RateOne:
    case ImageCommand::RateTwo:
    case ImageCommand::RateThree:
    case ImageCommand::RateFour:
    case ImageCommand::RateFive:
        // Relies on RateOne to RateFive being declared in a row: RateThree lies 2 after RateOne
        // and gives 3 stars.
        rateSelection(int(command) - int(ImageCommand::RateOne) + 1);
        return false;
    // The image view fits a zoomed picture itself and passes a fitted one's key on.
    case ImageCommand::FitOrUnrate:
    case ImageCommand::Unrate:
        rateSelection(0);
        return false;
    // Bound only in the image places and handled by the image view, so they do nothing here. With
    // every command listed and no default, a compiler can warn when a new one is left out.
    case ImageCommand::ToggleZoom:
    case ImageCommand::ZoomIn:
    case ImageCommand::ZoomOut:
    case ImageCommand::PanLeft:
    case ImageCommand::PanRight:
    case ImageCommand::PanUp:
    case ImageCommand::PanDown:
    case ImageCommand::None:
        break;
    }
    return false;
}

// Serves one item view. A second call replaces the first, whose keys are then no longer taken.
void View::takeImageKeys(QWidget* itemView, KeyPlace place)
{
    keyedItemView = itemView;
    keyedPlace = place;
    itemView->installEventFilter(this);
}

bool View::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != keyedItemView || event->type() != QEvent::KeyPress || !mainWindow)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const ImageCommand command = imageCommandFor(key->key(), key->modifiers(), keyedPlace);
    // Returning false lets the item view handle the key itself, which keeps its own navigation
    // working.
    if (command == ImageCommand::None)
        return false;
    runImageCommand(command);
    // Consumes the key even if the command changed nothing, so that the item view does not act on
    // it as well.
    return true;
}

void takeFocusByTabOnly(QWidget* control)
{
    control->setFocusPolicy(Qt::TabFocus);
}

void showStatusMessage(QWidget* widget, const QString& message)
{
    // Long enough to read a short reason, short enough not to outlive what it is about.
    constexpr int timeoutMs = 5000;
    // A floating dock is a window of its own but keeps its main window as parent.
    for (QWidget* holder = widget; holder; holder = holder->parentWidget()) {
        // The search starts at the widget itself and stops at the nearest main window. A null
        // widget or a chain without one shows nothing.
        if (auto* window = qobject_cast<QMainWindow*>(holder)) {
            window->statusBar()->showMessage(message, timeoutMs);
            return;
        }
    }
}

} // namespace desktop
