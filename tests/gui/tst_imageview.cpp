// SPDX-License-Identifier: MIT
#include "app/mainstate.h"
#include "engine/engine.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/views/listviews.h"
#include "gui/views/mainimageview.h"
#include "model/filelistloader.h"
#include "support/guisupport.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <utility>

using desktop::MainImageView;
using desktop::MainWindow;

namespace {

// The solid colour test images are drawn in; far from any background the views paint.
bool isImageColour(QRgb pixel)
{
    // The limits leave room for a channel that comes back from JPEG or scaling some steps off the
    // (255, 0, 0) that writeSolidImage() fills in. White fails on green and blue, black and dark
    // greys on red, so a light or a dark background is not taken for the image.
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

// Where the image lands in a grabbed view: the bounding box of its colour, empty without any.
QRect imageBox(const QImage& picture)
{
    // A default QRect is null, and uniting a null rectangle with another gives the other. The
    // first match therefore sets the box instead of stretching it from the origin. One stray pixel
    // of the colour anywhere widens the box, so comparing with an exact rectangle also proves that
    // nothing red lies outside it.
    QRect box;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (isImageColour(picture.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// True when the grab holds nothing but one colour, the background.
bool isPlain(const QImage& picture)
{
    // The corner pixel serves as the background, so the picture must not be empty. The scan ends
    // at the first pixel that differs.
    const QRgb background = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) != background)
                return false;
        }
    }
    // A view filled from edge to edge with the image colour is uniform too, but it shows an image,
    // so it does not count as plain.
    return !isImageColour(background);
}

// A picture whose every pixel tells where it is, so that a shown part names its place.
QImage patternImage(QSize size, int seed)
{
    // Format_RGB32 keeps a pixel in one 32-bit value laid out like QRgb, which is what lets the
    // loop write whole pixels straight into a scan line.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Red repeats after 256 columns and green after 256 rows; blue changes from block to block
        // and tells the repeats apart. With seed 1, the pixels at (44, 10) and (300, 10) both have
        // red 102 and green 50, but blue is 1 in the first and 8 in the second. The seed shifts
        // red by 50, so pictures of seeds 0 and 1 differ at the same place.
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7 + seed * 50) & 255, (y * 5) & 255, (x / 37 + y / 29 * 3) & 255);
    }
    return image;
}

// Whether `colour` is the colour of a pixel of `image` at or next to `at`: a pixel enlarged,
// wherever its edges fall.
bool isPixelNear(const QImage& image, QPointF at, QRgb colour)
{
    // Dropping the fraction gives the pixel that contains the point, for points that are not
    // negative. The loops then allow one pixel of rounding in each direction.
    const QPoint centre(int(at.x()), int(at.y()));
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint near = centre + QPoint(dx, dy);
            // Near a border some neighbours lie outside the image; valid() skips them before
            // pixel() is asked for a colour that does not exist.
            if (image.valid(near) && image.pixel(near) == colour)
                return true;
        }
    }
    return false;
}

// The list follows the set's own order and not the order in which tags were added, so expected
// lists must be written in that order: a rating such as "$$$" comes before "beach" even when it
// was added later.
QStringList tagList(const tavrin::TagSet& tags)
{
    return QStringList(tags.begin(), tags.end());
}

// Long before any test runs, so that every store made by a test shows in `modified`.
const QDateTime oldTime(QDate(2000, 1, 1), QTime(12, 0));

} // namespace

// Drives the image view through real key, mouse and wheel events and judges it by what it paints,
// what row is current and what the catalogue stores. Each test function, and each data row of one,
// starts from a fresh state made by init() and given up by cleanup(). Files a test adds to the
// folder must be written before scan(), and scan() must run before a row is chosen by path.
// Pictures arrive through the event loop, so checks of painted content mostly retry until they
// hold.
class TestImageView : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    // A shown image-view window over the fixture's state.
    MainWindow* openWindow()
    {
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        window->show();
        // A view paints and takes input reliably once its window is exposed. A timeout only warns,
        // so the test goes on and its own checks decide the result.
        if (!QTest::qWaitForWindowExposed(window))
            qWarning("main window not exposed");
        return window;
    }

    // The search goes through all descendants and gives null when the window holds no image view,
    // which is why the tests check the result before they use it.
    static MainImageView* dockedView(MainWindow* window)
    {
        return window->findChild<MainImageView*>();
    }

    // A top-level image view of 400x300 working for `window`; closeState() deletes it.
    MainImageView* standaloneView(MainWindow* window)
    {
        // The expected rectangles and corners rest on this size: a 100x50 picture is enlarged four
        // times to 400x200, which leaves 50 pixels free above and below it.
        auto* view = new MainImageView(window, &state->fileList, &state->imageCache);
        view->resize(400, 300);
        view->show();
        if (!QTest::qWaitForWindowExposed(view))
            qWarning("image view not exposed");
        return view;
    }

    // grab() makes the view paint at once, so each call is also a paint, with whatever the view
    // does in one, such as asking for a picture it lacks. The result is in device pixels.
    static QImage picture(QWidget* view) { return view->grab().toImage(); }

    // A solid image of `size` in the fixture folder; returns its canonical path.
    QString writeSolidImage(const QString& name, QSize size)
    {
        // save() takes the format from the suffix, so the name decides whether a PNG or a JPEG is
        // written. A failed save is reported as an empty path.
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(255, 0, 0));
        const QString path = folder->filePath(name);
        if (!image.save(path))
            return QString();
        // The tests look files up in the list by canonical path, in which symbolic links on the
        // way to the temporary folder are resolved. It can be asked for only after the save, since
        // a file that does not exist has no canonical path.
        return QFileInfo(path).canonicalFilePath();
    }

    // The file must have been listed by a scan() before, as the row is looked up by its path.
    void makeCurrent(const QString& path)
    {
        state->fileList.setCurrentIndex(state->fileList.indexOf(path));
    }

    // The whole text is compared, including the ampersand that marks the mnemonic, so callers must
    // pass the label exactly as the window sets it. Null means no action has it.
    QAction* windowAction(MainWindow* window, const QString& text)
    {
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // A docked view is a child of its window and does not appear here; a full-screen view does,
    // and so would one made by standaloneView(). A view marked for later deletion is still counted
    // until that deletion has run.
    static QList<MainImageView*> topLevelImageViews()
    {
        QList<MainImageView*> views;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* view = qobject_cast<MainImageView*>(widget))
                views.append(view);
        }
        return views;
    }

private slots:
    // Sends the standard locations to test folders, so that a run neither reads nor changes the
    // user's own settings and data. It has to happen before the first state is opened.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Three images are the base of the row numbers used throughout: rows 0 to 2, with paths[row]
    // the file in that row. If the state does not open, Qt Test skips the test function.
    void init() { QVERIFY(openState(3)); }
    // Runs after a failed test as well, so one failure does not leave its windows and state to the
    // next test.
    void cleanup() { closeState(); }

    void scaledPixmapSizes_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("enlarge");
        QTest::addColumn<QSize>("expected");

        const QSize box(400, 300);
        // The factor is the smaller of the two ratios of box to image. For 100x50 these are 4 and
        // 6, so the picture becomes 400x200; for 50x100 they are 8 and 3, which gives 150x300.
        QTest::newRow("small wide enlarged") << QSize(100, 50) << box << true << QSize(400, 200);
        QTest::newRow("small tall enlarged") << QSize(50, 100) << box << true << QSize(150, 300);
        // Without enlarging, an image that fits the box keeps its size, though it could grow four
        // times.
        QTest::newRow("small kept") << QSize(100, 50) << box << false << QSize(100, 50);
        QTest::newRow("exact fit") << QSize(400, 300) << box << false << QSize(400, 300);
        // An image too large for the box shrinks whether enlarging is allowed or not: the ratios
        // are 0.4 and 0.3, so 1000x1000 becomes 300x300 both times.
        QTest::newRow("large square") << QSize(1000, 1000) << box << false << QSize(300, 300);
        QTest::newRow("large square, enlarge")
            << QSize(1000, 1000) << box << true << QSize(300, 300);
        // One side over the limit is enough to shrink both: 500x100 is scaled by 0.8 to 400x80,
        // and in the next row 100x600 by 0.5 to 50x300.
        QTest::newRow("too wide only") << QSize(500, 100) << box << false << QSize(400, 80);
        QTest::newRow("too tall only") << QSize(100, 600) << box << false << QSize(50, 300);
    }

    void scaledPixmapSizes()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QSize, box);
        QFETCH(bool, enlarge);
        QFETCH(QSize, expected);

        QImage image(imageSize, QImage::Format_RGB32);
        image.fill(Qt::red);
        QCOMPARE(desktop::scaledPixmap(image, box.width(), box.height(), enlarge).size(),
                 expected);
    }

    void paintsImageScaledAndCentred_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<bool>("rotated");
        QTest::addColumn<QRect>("expected");

        const QString png = QStringLiteral("solid.png");
        // Scaled as in scaledPixmapSizes() and then centred in 400x300: 400x200 leaves 100 rows
        // free, half of them above, hence y = 50.
        QTest::newRow("small, enlarged")
            << png << QSize(100, 50) << false << QRect(0, 50, 400, 200);
        QTest::newRow("large, shrunk")
            << png << QSize(1000, 1000) << false << QRect(50, 0, 300, 300);
        // The turn comes before the fit. 200x100 becomes 100x200, the ratios are 4 and 1.5, so it
        // is shown as 150x300 with (400 - 150) / 2 = 125 free columns on the left. Fitting first
        // and turning afterwards would give another box.
        QTest::newRow("rotated a quarter")
            << png << QSize(200, 100) << true << QRect(125, 0, 150, 300);
        // JPEG's other suffixes are photos like any .jpg.
        QTest::newRow("jpeg suffix")
            << QStringLiteral("scan.jpeg") << QSize(1000, 1000) << false << QRect(50, 0, 300, 300);
        QTest::newRow("upper JPEG suffix")
            << QStringLiteral("scan.JPEG") << QSize(200, 100) << true << QRect(125, 0, 150, 300);
    }

    void paintsImageScaledAndCentred()
    {
        QFETCH(QString, name);
        QFETCH(QSize, imageSize);
        QFETCH(bool, rotated);
        QFETCH(QRect, expected);

        const QString path = writeSolidImage(name, imageSize);
        QVERIFY(!path.isEmpty());
        // The rotation is in the catalogue before the folder is scanned and before a view exists,
        // so the view has to take it from there and not from a change it is told of.
        if (rotated)
            QVERIFY(storeTags(path, {QStringLiteral("rotate=90")}, oldTime));
        scan(folder->path());
        makeCurrent(path);
        QCOMPARE(state->fileList.currentIndex(), state->fileList.indexOf(path));

        MainImageView* view = standaloneView(openWindow());
        // Each retry grabs the view anew while events run in between, which gives the decoded
        // picture time to arrive. A single grab could come before it.
        QTRY_COMPARE(imageBox(picture(view)), expected);
    }

    void undecodableFileSaysWhy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("text named jpg") << QStringLiteral("bad.jpg") << QByteArray("not an image");
        // The length is given because the content holds zero bytes; as a plain C string it would
        // end after its first four bytes.
        QTest::newRow("jpeg cut after its header")
            << QStringLiteral("cut.jpeg") << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11);
        // The file begins with the PNG signature, so it is recognised as a PNG and fails only when
        // its content is read, unlike the text above.
        QTest::newRow("png of noise")
            << QStringLiteral("noise.png") << QByteArray("\x89PNG\r\n\x1a\n").append(500, '\x5a');
    }

    // The view says which file it cannot show and the decoder's reason, also after a turn,
    // instead of a blank view or the previous image.
    void undecodableFileSaysWhy()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);

        const QString solid = writeSolidImage(QStringLiteral("solid.png"), QSize(100, 50));
        const QString bad = folder->filePath(name);
        testsupport::writeFile(bad, content);
        scan(folder->path());
        MainWindow* window = openWindow();
        MainImageView* view = standaloneView(window);
        // A good image is shown first so that there is something to leave behind: the check for an
        // empty image box further down would prove nothing on a view that had never painted red.
        makeCurrent(solid);
        QTRY_COMPARE(imageBox(picture(view)), QRect(0, 50, 400, 200));
        // A file that can be shown has no hint.
        QCOMPARE(view->cannotShowHint(), QString());

        makeCurrent(QFileInfo(bad).canonicalFilePath());
        QCOMPARE(state->fileList.currentIndex(),
                 state->fileList.indexOf(QFileInfo(bad).canonicalFilePath()));
        const QString prefix = QStringLiteral("Cannot show %1: ").arg(name);
        // The hint appears when the attempt to decode has failed, which takes some turns of the
        // event loop.
        QTRY_VERIFY2(view->cannotShowHint().startsWith(prefix),
                     qPrintable(view->cannotShowHint()));
        // The decoder's wording is left open; the test asks only that some text follows the file
        // name.
        QVERIFY2(view->cannotShowHint().size() > prefix.size(), "no reason given");
        const QImage said = picture(view);
        QVERIFY2(imageBox(said).isEmpty(), "the previous image is still painted");
        // No red could also mean a blank view. A second colour in the grab shows that the message
        // is really painted.
        QVERIFY2(!isPlain(said), "nothing is said");

        QAction* rotateRight = windowAction(window, QStringLiteral("Rotate right"));
        QVERIFY(rotateRight);
        rotateRight->trigger();
        const int row = state->fileList.currentIndex();
        // Rotations count in quarter turns, so one turn to the right from an unrotated file gives
        // 1.
        QCOMPARE(state->fileList.entryAt(row)->rotation(), 1);
        // showsCurrent() turns true for a file that cannot be decoded as well, once the view has
        // the outcome for the new rotation. Waiting for it keeps the checks below from reading the
        // state before the turn.
        QTRY_VERIFY(view->showsCurrent());
        QVERIFY2(view->cannotShowHint().startsWith(prefix), qPrintable(view->cannotShowHint()));
        QVERIFY2(imageBox(picture(view)).isEmpty(), "a rotated undecodable file paints an image");
    }

    void keepsLastImageWithoutCurrentRow()
    {
        const QString solid = writeSolidImage(QStringLiteral("solid.png"), QSize(100, 50));
        scan(folder->path());
        MainImageView* view = standaloneView(openWindow());
        makeCurrent(solid);
        QTRY_COMPARE(imageBox(picture(view)), QRect(0, 50, 400, 200));

        // Leaves the selection model without a current index, which the list reports as row -1.
        state->fileList.selectionModel()->clearCurrentIndex();
        QCOMPARE(state->fileList.currentIndex(), -1);
        // Called directly, so that the view has to cope with a missing current row whether or not
        // the selection model's signal has reached it already.
        view->onCurrentChanged();
        QTRY_COMPARE(imageBox(picture(view)), QRect(0, 50, 400, 200));
    }

    void rotateTagRepaintsRotated_data()
    {
        QTest::addColumn<bool>("throughImageView");
        QTest::newRow("Insert in the image view") << true;
        QTest::newRow("tagged in another view") << false;
    }

    void rotateTagRepaintsRotated()
    {
        QFETCH(bool, throughImageView);
        const QString solid = writeSolidImage(QStringLiteral("solid.png"), QSize(200, 100));
        scan(folder->path());
        MainWindow* window = openWindow();
        MainImageView* view = standaloneView(window);
        makeCurrent(solid);
        // 200x100 is enlarged twice to 400x200. This box must be seen first, or the rotated one at
        // the end would not prove a repaint.
        QTRY_COMPARE(imageBox(picture(view)), QRect(0, 50, 400, 200));

        if (throughImageView) {
            // The view that tags is not among the views told of the change; it must still
            // show the new rotation.
            window->lastTag = QStringLiteral("rotate=90");
            QTest::keyClick(view, Qt::Key_Insert);
        } else {
            // Stands for a view other than the one under test: the tag goes on through the row of
            // buttons, and the image view has to learn of the change from outside.
            desktop::View* tagger = window->findChild<desktop::VCRView*>();
            QVERIFY(tagger);
            tagger->addTagToSelection(QStringLiteral("rotate=90"));
        }

        const int row = state->fileList.currentIndex();
        QCOMPARE(state->fileList.entryAt(row)->rotation(), 1);
        // The entry in the list and the record in the catalogue are checked apart, as a rotation
        // known to the list alone would be gone after the next start.
        QVERIFY(storedItem(solid).tags.count(QStringLiteral("rotate=90")) == 1);
        // Turned, the picture is 100x200 and fills the height at 150x300, so its box differs from
        // the earlier one in both place and size.
        QTRY_COMPARE(imageBox(picture(view)), QRect(125, 0, 150, 300));
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("startRow");
        QTest::addColumn<QStringList>("startTags");
        QTest::addColumn<int>("expectedRow");
        QTest::addColumn<QStringList>("expectedTags");
        // States whether the key may write the record at all. A key that ends with the same tags
        // but still writes them fails on this column.
        QTest::addColumn<bool>("stores");

        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
        // The tag that Insert adds as long as no other was added; keys() checks that it is still
        // the window's last tag after each key.
        const QString tag = QStringLiteral("tag");
        const QString del = QStringLiteral("del");
        const QString other = QStringLiteral("other");
        const QStringList noTags;

        QTest::newRow("Insert adds the default tag")
            << int(Qt::Key_Insert) << none << 1 << QStringList{other} << 1
            << QStringList{other, tag} << true;
        QTest::newRow("Delete adds del")
            << int(Qt::Key_Delete) << none << 1 << noTags << 1 << QStringList{del} << true;
        QTest::newRow("Ctrl+Delete removes del")
            << int(Qt::Key_Delete) << ctrl << 1 << QStringList{del, other} << 1
            << QStringList{other} << true;
        QTest::newRow("Ctrl+Insert removes the last tag")
            << int(Qt::Key_Insert) << ctrl << 1 << QStringList{other, tag} << 1
            << QStringList{other} << true;
        // Removing a tag the file does not have must leave the record unwritten, not write the
        // same tags again.
        QTest::newRow("Ctrl+Insert without the last tag")
            << int(Qt::Key_Insert) << ctrl << 1 << QStringList{other} << 1 << QStringList{other}
            << false;
        QTest::newRow("Shift+Insert")
            << int(Qt::Key_Insert) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 1 << noTags << 1
            << noTags << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << none << 0 << noTags << 1 << noTags
                               << false;
        // Going forward wraps: from row 2, the last of three, to row 0. Going backward does not,
        // so Backspace and Up stay on row 0.
        QTest::newRow("Space on the last row")
            << int(Qt::Key_Space) << none << 2 << noTags << 0 << noTags << false;
        QTest::newRow("Down") << int(Qt::Key_Down) << none << 1 << noTags << 2 << noTags << false;
        QTest::newRow("Down on the last row")
            << int(Qt::Key_Down) << none << 2 << noTags << 0 << noTags << false;
        QTest::newRow("Backspace")
            << int(Qt::Key_Backspace) << none << 2 << noTags << 1 << noTags << false;
        QTest::newRow("Up") << int(Qt::Key_Up) << none << 1 << noTags << 0 << noTags << false;
        QTest::newRow("Up on the first row")
            << int(Qt::Key_Up) << none << 0 << noTags << 0 << noTags << false;
        QTest::newRow("Backspace on the first row")
            << int(Qt::Key_Backspace) << none << 0 << noTags << 0 << noTags << false;
        // Arrow keys of the keypad are told apart by their modifier and do not step, while digits
        // of the keypad do rate.
        QTest::newRow("keypad Down")
            << int(Qt::Key_Down) << keypad << 1 << noTags << 1 << noTags << false;
        QTest::newRow("keypad Up")
            << int(Qt::Key_Up) << keypad << 1 << noTags << 1 << noTags << false;
        QTest::newRow("Right") << int(Qt::Key_Right) << none << 1 << noTags << 2 << noTags
                               << false;
        QTest::newRow("Right on the last row")
            << int(Qt::Key_Right) << none << 2 << noTags << 0 << noTags << false;
        QTest::newRow("Page Down")
            << int(Qt::Key_PageDown) << none << 0 << noTags << 1 << noTags << false;
        QTest::newRow("Left") << int(Qt::Key_Left) << none << 2 << noTags << 1 << noTags << false;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << none << 1 << noTags << 0 << noTags
                                 << false;
        QTest::newRow("Home") << int(Qt::Key_Home) << none << 2 << noTags << 0 << noTags << false;
        QTest::newRow("End") << int(Qt::Key_End) << none << 0 << noTags << 2 << noTags << false;
        QTest::newRow("keypad Right")
            << int(Qt::Key_Right) << keypad << 1 << noTags << 1 << noTags << false;
        // Escape has a meaning only in a full-screen view, which fullScreenKeys() covers.
        QTest::newRow("Escape docked")
            << int(Qt::Key_Escape) << none << 1 << noTags << 1 << noTags << false;
        // A rating is a tag of one to five dollar signs, as many as the digit pressed.
        QTest::newRow("3 rates") << int(Qt::Key_3) << none << 1 << QStringList{other} << 1
                                 << QStringList{"$$$", other} << true;
        // A file carries one rating at a time: the new one takes the place of the old one, and
        // other tags stay.
        QTest::newRow("5 replaces 3") << int(Qt::Key_5) << none << 1 << QStringList{"$$$", other}
                                      << 1 << QStringList{"$$$$$", other} << true;
        QTest::newRow("1 replaces 5") << int(Qt::Key_1) << none << 1 << QStringList{"$$$$$"} << 1
                                      << QStringList{"$"} << true;
        QTest::newRow("keypad 2 rates")
            << int(Qt::Key_2) << keypad << 1 << noTags << 1 << QStringList{"$$"} << true;
        // The rating is already there, so nothing is written.
        QTest::newRow("4 when rated 4") << int(Qt::Key_4) << none << 1 << QStringList{"$$$$"} << 1
                                        << QStringList{"$$$$"} << false;
        QTest::newRow("0 takes the rating off")
            << int(Qt::Key_0) << none << 1 << QStringList{"$$", other} << 1 << QStringList{other}
            << true;
        QTest::newRow("keypad 0 takes the rating off")
            << int(Qt::Key_0) << keypad << 1 << QStringList{"$"} << 1 << noTags << true;
        QTest::newRow("0 without a rating") << int(Qt::Key_0) << none << 1 << QStringList{other}
                                            << 1 << QStringList{other} << false;
        // Ratings end at 5; a higher digit changes neither row nor tags.
        QTest::newRow("6") << int(Qt::Key_6) << none << 1 << noTags << 1 << noTags << false;
        // With Ctrl the arrows move a zoomed picture. A fitted one has nowhere to move, and the
        // key must not fall back to stepping either.
        QTest::newRow("Ctrl+Right fitted")
            << int(Qt::Key_Right) << ctrl << 1 << noTags << 1 << noTags << false;
        QTest::newRow("Ctrl+Up fitted")
            << int(Qt::Key_Up) << ctrl << 1 << noTags << 1 << noTags << false;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, startRow);
        QFETCH(QStringList, startTags);
        QFETCH(int, expectedRow);
        QFETCH(QStringList, expectedTags);
        QFETCH(bool, stores);

        const QString path = paths[startRow];
        // The tags are stored before the window opens and dated long ago, so that a later write
        // shows as a changed time even when the tags come out the same.
        QVERIFY(storeTags(path, startTags, oldTime));
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        state->fileList.setCurrentIndex(startRow);
        QCOMPARE(state->fileList.currentIndex(), startRow);

        // Press and release are delivered before keyClick() returns, so row, tags and time can be
        // read right after it.
        QTest::keyClick(view, Qt::Key(key), modifiers);

        QCOMPARE(state->fileList.currentIndex(), expectedRow);
        // Read for the row the key was pressed on, not the one it led to, so a step that touched
        // the file it left would show here.
        const tavrin::FileItemRecord stored = storedItem(path);
        QCOMPARE(tagList(stored.tags), expectedTags);
        QCOMPARE(stored.modified != oldTime, stores);
        // No key of the table changes the last tag: Delete adds "del" and the digits add ratings
        // without either being remembered.
        QCOMPARE(window->lastTag, QStringLiteral("tag"));
    }

    void lastTagFollowsAddedTags()
    {
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        const QString beach = QStringLiteral("beach");
        const QString del = QStringLiteral("del");

        // Row 0 is current from the start, so the tag goes to paths[0].
        view->addTagToSelection(beach);
        QCOMPARE(window->lastTag, beach);
        QCOMPARE(tagList(storedItem(paths[0]).tags), QStringList{beach});

        state->fileList.setCurrentIndex(1);
        // Insert repeats "beach" on the new row. Delete then adds "del", which must not become the
        // tag that Insert repeats.
        QTest::keyClick(view, Qt::Key_Insert);
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(tagList(storedItem(paths[1]).tags), (QStringList{beach, del}));
        QCOMPARE(window->lastTag, beach);

        state->fileList.setCurrentIndex(2);
        // "del" is not remembered either when it is added like an ordinary tag and not by its key.
        view->addTagToSelection(del);
        QCOMPARE(tagList(storedItem(paths[2]).tags), QStringList{del});
        QCOMPARE(window->lastTag, beach);

        state->fileList.setCurrentIndex(1);
        // Ctrl+Insert takes the last tag off. Row 1 holds "beach" and "del", and "del" remains
        // because the last tag is still "beach".
        QTest::keyClick(view, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(tagList(storedItem(paths[1]).tags), QStringList{del});
    }

    void insertAfterARatingRepeatsTheLastTag()
    {
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        const QString beach = QStringLiteral("beach");
        view->addTagToSelection(beach);

        // The rating lands on row 0, which already has "beach", and the last tag must survive it.
        QTest::keyClick(view, Qt::Key_4);
        QCOMPARE(tagList(storedItem(paths[0]).tags), (QStringList{"$$$$", beach}));
        QCOMPARE(window->lastTag, beach);

        state->fileList.setCurrentIndex(1);
        // The rating comes directly before Insert: were ratings remembered, Insert would add "$$"
        // again and "beach" would be missing.
        QTest::keyClick(view, Qt::Key_2);
        QTest::keyClick(view, Qt::Key_Insert);
        QCOMPARE(tagList(storedItem(paths[1]).tags), (QStringList{"$$", beach}));
        QTest::keyClick(view, Qt::Key_0);
        QCOMPARE(tagList(storedItem(paths[1]).tags), QStringList{beach});
        QCOMPARE(window->lastTag, beach);
    }

    void ratingKeysRateEverySelectedRow()
    {
        MainImageView* view = dockedView(openWindow());
        QVERIFY(view);
        desktop::FileList& list = state->fileList;
        list.setCurrentIndex(0);
        // Adds row 2 to the selection that already holds the current row 0. Row 1 between them
        // stays out and shows whether a key reaches rows that are not selected.
        list.selectionModel()->select(list.index(2, 0), QItemSelectionModel::Select);

        QTest::keyClick(view, Qt::Key_3);
        QCOMPARE(tagList(storedItem(paths[0]).tags), QStringList{"$$$"});
        QCOMPARE(tagList(storedItem(paths[1]).tags), QStringList());
        QCOMPARE(tagList(storedItem(paths[2]).tags), QStringList{"$$$"});
        // The list shows what is stored.
        QCOMPARE(list.data(list.index(2, desktop::FileList::TagsColumn))
                     .toString()
                     .split(QLatin1Char(' '), Qt::SkipEmptyParts),
                 QStringList{"$$$"});

        // One press takes the rating off both selected rows, as the selection is still the same.
        QTest::keyClick(view, Qt::Key_0);
        QCOMPARE(tagList(storedItem(paths[0]).tags), QStringList());
        QCOMPARE(tagList(storedItem(paths[2]).tags), QStringList());
    }

    void tagsEverySelectedRow()
    {
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        desktop::FileList& list = state->fileList;
        list.setCurrentIndex(0);
        // One cell is enough to select a row for tagging; selectAllAndInsertStoreEachRowOnce()
        // covers the case with all cells of a row selected.
        list.selectionModel()->select(list.index(2, 0), QItemSelectionModel::Select);

        QTest::keyClick(view, Qt::Key_Insert);
        const QStringList tagged{QStringLiteral("tag")};
        QCOMPARE(tagList(storedItem(paths[0]).tags), tagged);
        QCOMPARE(tagList(storedItem(paths[1]).tags), QStringList());
        QCOMPARE(tagList(storedItem(paths[2]).tags), tagged);

        // Removing follows the selection as adding does, so both rows lose the tag again.
        QTest::keyClick(view, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(tagList(storedItem(paths[0]).tags), QStringList());
        QCOMPARE(tagList(storedItem(paths[2]).tags), QStringList());
    }

    // Select All selects every column of every row, and each selected cell is visited; only
    // the first visit of a row changes its item, so only that one takes the catalogue's write
    // lock. A second Insert finds every row tagged and writes nothing.
    void selectAllAndInsertStoreEachRowOnce()
    {
        constexpr int rowCount = 10;
        // init() has already opened a state with three images, which has to be closed before a
        // larger one takes its place.
        closeState();
        QVERIFY(openState(rowCount));
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        desktop::FileList& list = state->fileList;
        QCOMPARE(list.rowCount(), rowCount);
        // Catalogued first, so that only the tagging is counted.
        for (int row = 0; row < rowCount; ++row)
            QVERIFY(!list.entryAt(row)->item().id.isNull());
        // As Select All selects: every column of every row.
        list.selectionModel()->select(
            QItemSelection(list.index(0, 0), list.index(rowCount - 1, list.columnCount() - 1)),
            QItemSelectionModel::Select);
        // Makes sure that the selection really covers all the cells. With one cell selected per
        // row, the count of writes below would be right without proving anything.
        QCOMPARE(list.selectionModel()->selectedIndexes().size(),
                 rowCount * desktop::FileList::ColumnCount);

        const quint64 writesBefore = engine->writeTransactionCount();
        QTest::keyClick(view, Qt::Key_Insert);
        // Ten writes for ten rows, although the selection holds ten times the number of columns in
        // cells.
        QCOMPARE(engine->writeTransactionCount() - writesBefore, quint64(rowCount));
        for (const QString& path : std::as_const(paths))
            QCOMPARE(tagList(storedItem(path).tags), QStringList{QStringLiteral("tag")});

        QTest::keyClick(view, Qt::Key_Insert);
        // Measured from the same starting point, so the total must still be ten.
        QCOMPARE(engine->writeTransactionCount() - writesBefore, quint64(rowCount));
    }

    void ctrlFPassesOnInDockedView()
    {
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        QAction* fullScreen = windowAction(window, QStringLiteral("&Fullscren view"));
        QVERIFY(fullScreen);

        // Without the window's own shortcut for these keys the press reaches the view.
        fullScreen->setEnabled(false);
        // Sent as an event of the test's own and not with keyClick(), because its accepted flag is
        // needed afterwards. Qt offers a key press that a widget ignores to its parents, so an
        // unaccepted press means that neither the view nor a parent took it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
        QCoreApplication::sendEvent(view, &press);
        QVERIFY2(!press.isAccepted(), "the docked view handled Ctrl+F");
        QVERIFY(!fullScreen->isChecked());
        QCOMPARE(topLevelImageViews().size(), 0);
    }

    void ctrlFClosesFullScreenView()
    {
        MainWindow* window = openWindow();
        QAction* fullScreen = windowAction(window, QStringLiteral("&Fullscren view"));
        QVERIFY(fullScreen);
        // The view must close itself: the window's shortcut for the same keys stays out.
        fullScreen->setEnabled(false);
        // Called directly, so it works although the action is disabled.
        window->toggleFullScreen();
        QVERIFY(fullScreen->isChecked());
        const QList<MainImageView*> views = topLevelImageViews();
        QCOMPARE(views.size(), 1);
        // A QPointer turns null when its object is destroyed, which lets the test ask first
        // whether the view is still there and later whether it is gone.
        QPointer<MainImageView> view = views.first();
        QVERIFY(view->isFullScreen());

        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(!fullScreen->isChecked());
        // The view may leave full screen from its key handler but must still exist when the
        // handler returns, or the rest of the handler would run in a destroyed object. The
        // deletion has to be deferred, and deletePendingWidgets() then carries it out.
        QVERIFY2(view, "deleted inside its own key handler");
        testsupport::deletePendingWidgets();
        QVERIFY(view.isNull());
    }

    void fullScreenKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("expectedRow");
        QTest::addColumn<bool>("leaves");

        // The keys start from row 1 of three, so a step in either direction shows. Leaving full
        // screen must keep the row.
        QTest::newRow("Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << 1 << true;
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                << 1 << true;
        QTest::newRow("Right") << int(Qt::Key_Right) << Qt::KeyboardModifiers() << 2 << false;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << Qt::KeyboardModifiers() << 0 << false;
        QTest::newRow("End") << int(Qt::Key_End) << Qt::KeyboardModifiers() << 2 << false;
        QTest::newRow("Home") << int(Qt::Key_Home) << Qt::KeyboardModifiers() << 0 << false;
    }

    void fullScreenKeys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, expectedRow);
        QFETCH(bool, leaves);

        MainWindow* window = openWindow();
        QAction* fullScreen = windowAction(window, QStringLiteral("&Fullscren view"));
        QVERIFY(fullScreen);
        // The view must act itself: the window's shortcut for Ctrl+F stays out.
        fullScreen->setEnabled(false);
        // Set before the full-screen view is made, so that the view opens on the middle row.
        state->fileList.setCurrentIndex(1);
        window->toggleFullScreen();
        const QList<MainImageView*> views = topLevelImageViews();
        QCOMPARE(views.size(), 1);
        QPointer<MainImageView> view = views.first();
        QVERIFY(view->isFullScreen());

        QTest::keyClick(view, Qt::Key(key), modifiers);
        QCOMPARE(state->fileList.currentIndex(), expectedRow);
        // The action's check mark has to follow the mode even when the view itself ends it.
        QCOMPARE(fullScreen->isChecked(), !leaves);
        testsupport::deletePendingWidgets();
        // Pending deletions have run by now: a view that was left must be gone, and one that
        // merely stepped must have survived.
        QCOMPARE(view.isNull(), leaves);
    }

    void emptyListShowsHint_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");

        // %1 stands for the absolute path of the folder that is listed.
        QTest::newRow("empty folder")
            << QStringLiteral("empty") << QStringLiteral("No images in %1");
        QTest::newRow("filter matching nothing")
            << QStringLiteral("filter") << QStringLiteral("No images in %1 match nosuchtag");
        QTest::newRow("folder that does not exist")
            << QStringLiteral("missing") << QStringLiteral("%1 does not exist");
    }

    void emptyListShowsHint()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);

        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        MainImageView* view = standaloneView(openWindow());
        // As long as images are listed there is no hint; this also keeps the check of its text
        // below from passing on one that was there before.
        QCOMPARE(view->emptyListHint(), QString());
        QString shownFolder;
        // The list is emptied in two ways: a filter that no file matches, with the folder
        // unchanged, or a scan of another folder, which is empty or does not exist.
        if (how == QLatin1String("filter")) {
            desktop::FileListLoader loader(&state->fileList, nullptr, true);
            QVERIFY(loader.setFilter(QStringLiteral("nosuchtag")));
            shownFolder = folder->path();
        } else {
            shownFolder = how == QLatin1String("empty")
                              ? empty.path()
                              : empty.filePath(QStringLiteral("no/such/folder"));
            scan(shownFolder);
        }
        QCOMPARE(state->fileList.rowCount(), 0);
        QCOMPARE(view->emptyListHint(), expected.arg(QFileInfo(shownFolder).absoluteFilePath()));
        const QImage shown = picture(view);
        // The hint text must reach the screen, not just the accessor checked above it.
        QVERIFY2(!isPlain(shown), "no hint painted");
        QVERIFY2(imageBox(shown).isEmpty(), "the last image is still painted");

        // Undoes whichever way was used, so that images are listed again and the hint must go.
        if (how == QLatin1String("filter")) {
            desktop::FileListLoader loader(&state->fileList, nullptr, true);
            QVERIFY(loader.setFilter(QString()));
        } else {
            scan(folder->path());
        }
        QCOMPARE(view->emptyListHint(), QString());
    }

    // A folder of its own with `count` solid PNGs of distinct colours, listed, row `start`
    // current, shown in a docked image view once its first picture is there and the
    // neighbours are prepared. Returns the view; the colours go to `colours`.
    MainImageView* showColourFolder(int count, int start, QList<QRgb>* colours)
    {
        // Stands among the slots but is not run as a test, since Qt Test runs private slots that
        // take no arguments and return nothing. The same holds for the other helpers below.
        const QString dir = folder->filePath(QStringLiteral("colours"));
        if (!QDir().mkpath(dir))
            return nullptr;
        for (int i = 0; i < count; ++i) {
            QImage image(200, 150, QImage::Format_RGB32);
            // The hues end short of 300 degrees and so do not come round to the red they start
            // with: five files get 0, 60, 120, 180 and 240, twelve get steps of 25 up to 275.
            const QRgb colour = QColor::fromHsv(i * 300 / count, 255, 200).rgb();
            image.fill(colour);
            colours->append(colour);
            // Numbers are padded to two digits so that the order of names is the order of numbers.
            // Without it "c10" would sort before "c2" and rows would no longer match the colours.
            if (!image.save(QStringLiteral("%1/c%2.png").arg(dir).arg(i, 2, 10, QLatin1Char('0'))))
                return nullptr;
        }
        scan(dir);
        // Chosen before the window exists, so that the view's first request is for this file and
        // not for row 0.
        state->fileList.setCurrentIndex(start);
        MainImageView* view = dockedView(openWindow());
        // The order of the waits matters: the loader is also idle before anything has been asked
        // of it. Once the current picture is shown, an idle loader means that the neighbours are
        // done too.
        if (!QTest::qWaitFor([&] { return view->showsCurrent(); }) ||
            !QTest::qWaitFor([&] { return !state->pictureLoader.isBusy(); }))
            return nullptr;
        return view;
    }

    static QString colourFile(int number)
    {
        // Must build the same names as showColourFolder(), or comparisons with the decoded files
        // could not match.
        return QStringLiteral("c%1.png").arg(number, 2, 10, QLatin1Char('0'));
    }

    static QRgb centre(QWidget* view)
    {
        // The grab paints the view first. A fitted picture is centred, so the middle pixel belongs
        // to it whatever the size of the view.
        const QImage shown = picture(view);
        return shown.pixel(shown.width() / 2, shown.height() / 2);
    }

    QStringList decodedFiles() const
    {
        // The loader's order and repeated entries are kept, because the tests check both the
        // sequence of decodes and that a file was decoded once.
        QStringList names;
        for (const QString& path : state->pictureLoader.decodedFiles())
            names.append(QFileInfo(path).fileName());
        return names;
    }

    void neighboursArePreparedFromTheFirstShow_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expectedRow");
        QTest::newRow("forward") << int(Qt::Key_Space) << 3;
        QTest::newRow("backward") << int(Qt::Key_Backspace) << 1;
        // From row 2 of five, End jumps to row 4, past the prepared rows 1 and 3. This is the one
        // case in which the picture has to be waited for.
        QTest::newRow("forward, wrapping") << int(Qt::Key_End) << 4;
    }

    void neighboursArePreparedFromTheFirstShow()
    {
        QFETCH(int, key);
        QFETCH(int, expectedRow);
        QList<QRgb> colours;
        MainImageView* view = showColourFolder(5, 2, &colours);
        QVERIFY(view);
        // The shown file first, then the next and the previous one.
        QCOMPARE(decodedFiles(), (QStringList{"c02.png", "c03.png", "c01.png"}));
        // Checked after the list of decodes: preparing the neighbours must not have changed what
        // is shown.
        QCOMPARE(centre(view), colours[2]);

        QTest::keyClick(view, Qt::Key(key));
        QCOMPARE(state->fileList.currentIndex(), expectedRow);
        // Prepared ahead: the very next paint shows it, with nothing decoded for it.
        if (expectedRow != 4) {
            // Compared once, without retries: no turn of the event loop may be needed between the
            // key and the right picture.
            QCOMPARE(centre(view), colours[expectedRow]);
            QVERIFY(view->showsCurrent());
        } else {
            QTRY_COMPARE(centre(view), colours[4]);
        }
        // The paint has asked for the neighbours; wait until they are there.
        QTRY_VERIFY(!state->pictureLoader.isBusy());
        // From the last row, the next is the first: Space wraps.
        if (expectedRow == 4)
            QVERIFY(decodedFiles().contains(QStringLiteral("c00.png")));
        // Being prepared ahead and then shown must cost one decode, not two.
        QCOMPARE(decodedFiles().count(colourFile(expectedRow)), 1);
    }

    void burstShowsLastStepDecodingOnlyWhatIsWanted()
    {
        QList<QRgb> colours;
        MainImageView* view = showColourFolder(12, 0, &colours);
        QVERIFY(view);
        // Only what the loader decodes after this point counts; the first picture and its
        // neighbours are already in the list.
        const qsizetype before = decodedFiles().size();

        // Fewer steps than files, so the burst ends on row 9 without wrapping, and rows 8 and 10
        // are both there as neighbours.
        constexpr int steps = 9;
        for (int i = 0; i < steps; ++i)
            QCoreApplication::postEvent(
                view, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier));
        // The row reaches 9 before the picture does, so both conditions are awaited. The nine
        // presses were posted together and wait in the queue, as fast key repeats would; the event
        // queue owns them.
        QTRY_VERIFY(state->fileList.currentIndex() == steps && view->showsCurrent());
        QCOMPARE(centre(view), colours[steps]);

        // The last step's file decodes first, then only its neighbours; the rows stepped over
        // never decode.
        QTRY_VERIFY(!state->pictureLoader.isBusy());
        const QStringList after = decodedFiles().mid(before);
        QCOMPARE(after,
                 (QStringList{colourFile(steps), colourFile(steps + 1), colourFile(steps - 1)}));
    }

    void thumbnailStandsInUntilThePictureIsReady()
    {
        QList<QRgb> colours;
        MainImageView* view = showColourFolder(12, 0, &colours);
        QVERIFY(view);
        // Far from the shown row, so that nothing was prepared for it.
        constexpr int row = 6;
        const desktop::EntryHandle entry = state->fileList.entryAt(row);
        // The key takes in the file's hash, its rotation and the thumbnail size. It has to be
        // built from the same values as the view uses, or the grey picture would never be found.
        const QString thumbKey = tavrin::thumbPath(
            entry->hash(), entry->rotation(), desktop::viewThumbWidth, desktop::viewThumbHeight);
        QVERIFY(!thumbKey.isEmpty());
        // The folder's files have fully saturated colours, so this grey cannot be mistaken for any
        // of them.
        const QRgb thumbColour = qRgb(128, 128, 128);
        QPixmap thumb(int(desktop::viewThumbWidth), int(desktop::viewThumbHeight));
        thumb.fill(thumbColour);
        state->thumbCache.put(thumbKey, std::make_shared<QPixmap>(thumb));

        state->fileList.setCurrentIndex(row);
        // The first paint after the step has only asked for the picture: the thumbnail shows
        // (this one, or the preloader's own of the file, which has the file's colour).
        const QRgb first = centre(view);
        QVERIFY2(first == thumbColour || first == colours[row], "the previous file still shows");
        // The two questions differ here: the thumbnail already belongs to the current file, while
        // showsCurrent() waits for the real picture.
        QVERIFY(view->showsCurrentFile());
        QVERIFY(!view->showsCurrent());
        QTRY_VERIFY(view->showsCurrent());
        QCOMPARE(centre(view), colours[row]);
        QVERIFY(view->showsCurrentFile());
    }

    void largeJpegDecodesAtScreenSize()
    {
        // Photo-sized, so that the screen is far smaller than the file.
        const QSize fullSize(3200, 2400);
        QImage image(fullSize, QImage::Format_RGB32);
        image.fill(QColor(255, 0, 0));
        const QString path = folder->filePath(QStringLiteral("large.jpg"));
        QVERIFY(image.save(path, "JPEG", 90));
        scan(folder->path());
        // Made current before the window opens, so the large photo is the first picture that the
        // view needs.
        makeCurrent(QFileInfo(path).canonicalFilePath());
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        QTRY_VERIFY(view->showsCurrent());
        QVERIFY(!imageBox(picture(view)).isEmpty());

        const QString canonical = QFileInfo(path).canonicalFilePath();
        QVERIFY(state->imageCache.contains(canonical));
        const desktop::ImageCache::Handle cached = state->imageCache.handleFor(canonical);
        const QSize screen = view->screen()->size();
        // The size the photo has when it fills the screen: on a 1920x1080 screen 3200x2400 becomes
        // 1440x1080. The decoded picture may be larger than that but not smaller, as it would then
        // have to be enlarged.
        const QSize shown = fullSize.scaled(screen, Qt::KeepAspectRatio);
        QVERIFY2(cached->width() >= shown.width() && cached->height() >= shown.height(),
                 "decoded smaller than the screen shows it");
        // Holds when the screen is smaller than the photo; the file is made this large for that
        // reason.
        QVERIFY2(cached->width() < fullSize.width(), "decoded at full size");
        // The cached picture is smaller than the file but still knows the file's size, which the
        // info line needs: 3200 x 2400 is 7.68 million pixels, shown as 7.7MP.
        QCOMPARE(cached->fullSize(), fullSize);
        auto* info = window->findChild<desktop::InfoView*>();
        QVERIFY(info);
        QVERIFY2(info->text().contains(QStringLiteral("3200x2400 (7.7MP)")),
                 qPrintable(info->text()));
    }

    // Two photo-sized pattern PNGs of `size`, listed before the fixture's images; the first
    // current. Their canonical paths go to `shown`, their pictures to `sources`.
    void writePatternFiles(QSize size, QStringList* shown, QList<QImage>* sources)
    {
        for (int i = 0; i < 2; ++i) {
            // The number is also the seed, so the two pictures have the same size but differ in
            // red, and a view that shows the wrong file is found out.
            const QImage source = patternImage(size, i);
            const QString path = folder->filePath(QStringLiteral("big%1.png").arg(i));
            QVERIFY(source.save(path));
            shown->append(QFileInfo(path).canonicalFilePath());
            sources->append(source);
        }
        scan(folder->path());
        makeCurrent(shown->first());
        // The callers count on the two files being rows 0 and 1, so that one step leads from the
        // first to the second.
        QCOMPARE(state->fileList.currentIndex(), 0);
    }

    // Where the view lays a picture of `size` now.
    static QRectF placed(MainImageView* view, QSize size)
    {
        // The view's size is turned into device pixels first, so the rectangle is in device pixels
        // as well. Its corner is negative where the picture reaches beyond the view.
        return view->pictureZoom().placement(QSizeF(size),
                                             QSizeF(view->size()) * view->devicePixelRatioF());
    }

    // The part of `source` the view shows at 100 %, as the view paints it.
    static QImage shownPart(MainImageView* view, const QImage& source)
    {
        // At 100 % one picture pixel covers one device pixel, so the negated corner is the place
        // in the picture that the view begins with: placed at (-600, -450), the view starts at
        // pixel (600, 450).
        const QPoint corner = -placed(view, source.size()).topLeft().toPoint();
        return source.copy(QRect(corner, view->size())).convertToFormat(QImage::Format_RGB32);
    }

    static void movePointerAway(QWidget* view)
    {
        // Zooming keeps the point under the pointer in place. With the pointer outside the view it
        // goes around the centre, so the result does not depend on where the pointer happened to
        // be.
        QCursor::setPos(view->mapToGlobal(QPoint(-50, -50)));
    }

    // Z shows the file's own pixels, one to a screen pixel, from a full-size picture charged to
    // the image cache; 0 fits again and lets it go.
    void zoomShowsTheFilesPixels()
    {
        const QSize fullSize(2400, 1800);
        QStringList shown;
        QList<QImage> sources;
        writePatternFiles(fullSize, &shown, &sources);
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        auto* info = window->findChild<desktop::InfoView*>();
        QVERIFY(info);
        QTRY_VERIFY(view->showsCurrent());
        const QString fittedLine = info->text();
        // Four bytes a pixel make 17,280,000 bytes for 2400x1800. The cache must stay below this
        // while pictures are fitted and reach it once the full-size picture is loaded.
        const qint64 fullBytes = qint64(fullSize.width()) * fullSize.height() * 4;
        QVERIFY2(state->imageCache.totalCost() < fullBytes,
                 "the file was decoded at full size to fit it");

        movePointerAway(view);
        QTest::keyClick(view, Qt::Key_Z);
        // The level changes with the key press, before the full-size picture is there; for the
        // picture itself the test has to wait below.
        QCOMPARE(view->pictureZoom().levelText(), QStringLiteral("100 %"));
        QCOMPARE(info->text(), fittedLine + QStringLiteral("  100 %"));
        QTRY_VERIFY(view->showsFullSize());
        QCOMPARE(placed(view, fullSize).size(), QSizeF(fullSize));
        // An exact comparison of all pixels: scaling, smoothing or an offset of one pixel would
        // fail it. Both sides are brought to the same format first, so that only colours count.
        QCOMPARE(picture(view).convertToFormat(QImage::Format_RGB32), shownPart(view, sources[0]));
        const qint64 zoomedCost = state->imageCache.totalCost();
        QVERIFY2(zoomedCost >= fullBytes, qPrintable(QString::number(zoomedCost)));
        QVERIFY(zoomedCost <= desktop::MainState::imageCacheBudget);

        // On a zoomed picture 0 means fit, although it takes the rating off a fitted one.
        QTest::keyClick(view, Qt::Key_0);
        QVERIFY(view->pictureZoom().isFitted());
        QCOMPARE(info->text(), fittedLine);
        QTRY_VERIFY(view->showsCurrent());
        QVERIFY(!view->showsFullSize());
        QVERIFY2(state->imageCache.totalCost() < fullBytes,
                 qPrintable(QString::number(state->imageCache.totalCost())));
        // Fitting took no rating off.
        QCOMPARE(state->fileList.currentIndex(), 0);
    }

    // A step keeps the level and the spot, shows the next file's own pixels there and drops
    // the previous file's full-size picture; 0 then fits.
    void zoomedStepKeepsLevelAndSpot()
    {
        const QSize fullSize(2400, 1800);
        QStringList shown;
        QList<QImage> sources;
        writePatternFiles(fullSize, &shown, &sources);
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        auto* info = window->findChild<desktop::InfoView*>();
        QTRY_VERIFY(view->showsCurrent());

        movePointerAway(view);
        QTest::keyClick(view, Qt::Key_Z);
        // Moves away from the centre, where a newly zoomed picture lies. If the step put the next
        // picture back in the centre, the comparison with the recorded spot would fail.
        QTest::keyClick(view, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
        // One step up from 100 % is 150 %. At that scale screen pixels and picture pixels no
        // longer coincide, which the colour check below has to allow for.
        QTest::keyClick(view, Qt::Key_Plus);
        QTRY_VERIFY(view->showsFullSize());
        const QRectF spot = placed(view, fullSize);
        QCOMPARE(view->pictureZoom().levelText(), QStringLiteral("150 %"));

        const qint64 fullBytes = qint64(fullSize.width()) * fullSize.height() * 4;
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(state->fileList.currentIndex(), 1);
        // The first paint after the step lets the previous file's picture go; the next file's
        // comes back through the event loop, later.
        view->repaint();
        QVERIFY2(state->imageCache.totalCost() < fullBytes,
                 "the previous file's full-size picture is still held");
        QTRY_VERIFY(view->showsFullSize());
        QCOMPARE(view->pictureZoom().levelText(), QStringLiteral("150 %"));
        // The info line counts from 1, so row 1 is shown as number 2.
        QVERIFY2(info->text().startsWith(QStringLiteral("#2/")), qPrintable(info->text()));
        QVERIFY2(info->text().endsWith(QStringLiteral("  150 %")), qPrintable(info->text()));
        // Both files have the same size, so the same level and spot must give exactly the same
        // rectangle.
        QCOMPARE(placed(view, fullSize), spot);
        // Enlarged pixels stay the next file's own colours, not blends of them.
        const QImage shownNow = picture(view).convertToFormat(QImage::Format_RGB32);
        const QPointF corner = -spot.topLeft();
        for (const QPoint at : {QPoint(0, 0), QPoint(10, 20), QPoint(view->width() - 1, 7)}) {
            // Goes back from the screen to the picture: 0.5 aims at the middle of the screen pixel
            // and 1.5 is the scale. With the view starting 900 across and 600 down in the enlarged
            // picture, screen pixel (10, 20) gives 910.5 / 1.5 = 607 and 620.5 / 1.5 = 413.7, so
            // pixel (607, 413) or one next to it must have the colour.
            const QPointF from = (corner + QPointF(at) + QPointF(0.5, 0.5)) / 1.5;
            QVERIFY2(isPixelNear(sources[1], from, shownNow.pixel(at)),
                     qPrintable(QStringLiteral("at %1,%2").arg(at.x()).arg(at.y())));
        }
        // Room for one full-size picture and the smaller ones beside it, but not for the full-size
        // pictures of both files.
        QVERIFY2(state->imageCache.totalCost() < 2 * fullBytes,
                 qPrintable(QString::number(state->imageCache.totalCost())));

        QTest::keyClick(view, Qt::Key_0);
        QVERIFY(view->pictureZoom().isFitted());
        QTRY_VERIFY(view->showsCurrent());
        QVERIFY2(state->imageCache.totalCost() < fullBytes,
                 qPrintable(QString::number(state->imageCache.totalCost())));
    }

    void zoomAroundThePointer_data()
    {
        QTest::addColumn<QSize>("fullSize");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPointF>("corner");

        // Fitted at 25 % in the 400x300 view.
        const QSize photo(1600, 1200);
        // At 25 % the view point (100, 75) lies over picture point (400, 300). To keep it there at
        // 100 % the corner goes to 100 - 400 = -300 and 75 - 300 = -225.
        QTest::newRow("pointer over the picture")
            << photo << QPoint(100, 75) << QPointF(-300, -225);
        // Without a point to hold, the picture is centred: (400 - 1600) / 2 = -600 and (300 -
        // 1200) / 2 = -450. The last row does the same with a height of 800, hence -250.
        QTest::newRow("pointer outside the view")
            << photo << QPoint(-50, -50) << QPointF(-600, -450);
        // Fitted to 400x200 at (0, 50): above it is beside the picture.
        QTest::newRow("pointer beside the picture")
            << QSize(1600, 800) << QPoint(100, 20) << QPointF(-600, -250);
    }

    void zoomAroundThePointer()
    {
        QFETCH(QSize, fullSize);
        QFETCH(QPoint, pointer);
        QFETCH(QPointF, corner);

        QVERIFY(patternImage(fullSize, 0).save(folder->filePath(QStringLiteral("big.png"))));
        scan(folder->path());
        MainImageView* view = standaloneView(openWindow());
        QTRY_VERIFY(view->showsCurrent());
        if (!qFuzzyCompare(view->devicePixelRatioF(), 1.0))
            QSKIP("the corners are for one device pixel per pixel");
        // A key press carries no pointer position, so the pointer must be in place before Z is
        // pressed.
        QCursor::setPos(view->mapToGlobal(pointer));

        QTest::keyClick(view, Qt::Key_Z);
        QCOMPARE(placed(view, fullSize), QRectF(corner, QSizeF(fullSize)));
    }

    void ctrlWheelZoomsAroundThePointer()
    {
        QVERIFY(
            patternImage(QSize(1600, 1200), 0).save(folder->filePath(QStringLiteral("big.png"))));
        // First in the list: row 0, current.
        scan(folder->path());
        MainImageView* view = standaloneView(openWindow());
        QTRY_VERIFY(view->showsCurrent());
        // An angle of 120 is one notch of an ordinary wheel. The position is fixed at (100, 75), a
        // quarter of the view's width and height from its corner.
        const auto turn = [view](int angle, Qt::KeyboardModifiers modifiers) {
            const QPointF at(100, 75);
            QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                              modifiers, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view, &wheel);
        };

        // Without Ctrl the wheel must not zoom.
        turn(120, Qt::NoModifier);
        QVERIFY(view->pictureZoom().isFitted());
        // Half a notch, then the other half: one step, from 25 % fitted to 33 %.
        turn(60, Qt::ControlModifier);
        // Half a notch is kept but does not zoom yet. Wheels that report fine steps would
        // otherwise zoom far too fast.
        QVERIFY(view->pictureZoom().isFitted());
        turn(60, Qt::ControlModifier);
        QCOMPARE(view->pictureZoom().levelText(), QStringLiteral("33 %"));
        // The picture point under the pointer, a quarter in, stays under it.
        const QRectF spot = placed(view, QSize(1600, 1200));
        // At one third the picture is 533.3x400, and a quarter of that is 133.3 and 100. To lie
        // under the pointer the corner must be near 100 - 133.3 = -33.3 and 75 - 100 = -25; one
        // pixel is allowed for rounding.
        QVERIFY2(qAbs(spot.x() + 1600.0 / 3 / 4 - 100) <= 1 &&
                     qAbs(spot.y() + 400.0 / 4 - 75) <= 1,
                 qPrintable(QStringLiteral("at %1,%2").arg(spot.x()).arg(spot.y())));
        // Two notches back in one event. The level ends at 25 %, the scale at which the picture
        // fits the view.
        turn(-240, Qt::ControlModifier);
        QCOMPARE(view->pictureZoom().levelText(), QStringLiteral("25 %"));
        QCOMPARE(state->fileList.currentIndex(), 0);
    }

    void ctrlArrowsPanAZoomedPicture_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QPointF>("corner");
        // Centred at 100 % the corner is at (-600, -450); a press moves a tenth of the view.
        QTest::newRow("Ctrl+Left") << int(Qt::Key_Left) << QPointF(-560, -450);
        // The view travels to the right over the picture, so the picture's corner goes left: a
        // tenth of 400 is 40, and -600 - 40 = -640. Vertically a press is a tenth of 300, so Down
        // gives -450 - 30 = -480.
        QTest::newRow("Ctrl+Right") << int(Qt::Key_Right) << QPointF(-640, -450);
        QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << QPointF(-600, -420);
        QTest::newRow("Ctrl+Down") << int(Qt::Key_Down) << QPointF(-600, -480);
    }

    void ctrlArrowsPanAZoomedPicture()
    {
        QFETCH(int, key);
        QFETCH(QPointF, corner);

        const QSize fullSize(1600, 1200);
        QVERIFY(patternImage(fullSize, 0).save(folder->filePath(QStringLiteral("big.png"))));
        scan(folder->path());
        const int row = 0;
        MainImageView* view = standaloneView(openWindow());
        QTRY_VERIFY(view->showsCurrent());
        if (!qFuzzyCompare(view->devicePixelRatioF(), 1.0))
            QSKIP("the corners are for one device pixel per pixel");
        movePointerAway(view);
        QTest::keyClick(view, Qt::Key_Z);
        // Establishes the centred start that the expected corners are counted from.
        QCOMPARE(placed(view, fullSize).topLeft(), QPointF(-600, -450));

        QTest::keyClick(view, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(placed(view, fullSize).topLeft(), corner);
        // The same arrows without Ctrl step to another file; with it the row must stay.
        QCOMPARE(state->fileList.currentIndex(), row);
    }

    void clicksAndDrags_data()
    {
        QTest::addColumn<bool>("zoomed");
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<bool>("steps");

        // A null point stands for a click without movement. A fitted picture that is clicked is
        // the one combination that steps.
        QTest::newRow("click, fitted") << false << QPoint() << true;
        QTest::newRow("drag, fitted") << false << QPoint(60, 40) << false;
        QTest::newRow("click, zoomed") << true << QPoint() << false;
        QTest::newRow("drag, zoomed") << true << QPoint(60, 40) << false;
    }

    // A plain click steps only a fitted picture; a click that ends a drag never steps, and a
    // drag moves a zoomed picture with the pointer.
    void clicksAndDrags()
    {
        QFETCH(bool, zoomed);
        QFETCH(QPoint, drag);
        QFETCH(bool, steps);

        const QSize fullSize(1600, 1200);
        QVERIFY(patternImage(fullSize, 0).save(folder->filePath(QStringLiteral("big.png"))));
        scan(folder->path());
        MainImageView* view = standaloneView(openWindow());
        QTRY_VERIFY(view->showsCurrent());
        if (zoomed) {
            movePointerAway(view);
            QTest::keyClick(view, Qt::Key_Z);
        }
        const QRectF before = placed(view, fullSize);
        // Connected before the press, so that a step made during the drag is recorded as well.
        QSignalSpy stepped(state->fileList.selectionModel(), &QItemSelectionModel::currentChanged);

        const QPoint start(200, 150);
        QTest::mousePress(view, Qt::LeftButton, {}, start);
        if (!drag.isNull()) {
            // In small moves, as a hand drags.
            QTest::mouseMove(view, start + drag / 4);
            QTest::mouseMove(view, start + drag / 2);
            QTest::mouseMove(view, start + drag);
        }
        QTest::mouseRelease(view, Qt::LeftButton, {}, start + drag);

        if (steps) {
            // A click steps with a delay, so the new row is awaited.
            QTRY_COMPARE(state->fileList.currentIndex(), 1);
        } else {
            // Half a second is well beyond the delay of a click, so a step that was merely late
            // would still be caught. wait() returns false when no signal came.
            QVERIFY2(!stepped.wait(500), "stepped to another image");
            QCOMPARE(state->fileList.currentIndex(), 0);
        }
        // The drag is given in the view's coordinates and the placement in device pixels. A fitted
        // picture must not move at all.
        const QPointF moved = zoomed ? QPointF(drag) * view->devicePixelRatioF() : QPointF();
        // Left out after a step, because another file is shown then and the first one's placement
        // no longer says anything.
        if (!steps)
            QCOMPARE(placed(view, fullSize).topLeft(), before.topLeft() + moved);
        QCOMPARE(view->pictureZoom().isFitted(), !zoomed);
    }

    void clickStepsAfterDelay()
    {
        MainImageView* view = dockedView(openWindow());
        QVERIFY(view);
        QElapsedTimer sincePress;
        // Started before the click, so the measured time cannot be shorter than the view's own
        // delay.
        sincePress.start();
        QTest::mouseClick(view, Qt::LeftButton);
        // The step must not come with the click itself: until the delay has passed, the click may
        // still turn into a double click.
        QCOMPARE(state->fileList.currentIndex(), 0);
        QTRY_COMPARE(state->fileList.currentIndex(), 1);
        QVERIFY2(sincePress.elapsed() >= 180,
                 qPrintable(QStringLiteral("stepped after %1 ms").arg(sincePress.elapsed())));
    }

    void doubleClickTogglesFullScreenWithoutStepping()
    {
        MainWindow* window = openWindow();
        MainImageView* view = dockedView(window);
        QVERIFY(view);
        QAction* fullScreen = windowAction(window, QStringLiteral("&Fullscren view"));
        QVERIFY(fullScreen);
        QSignalSpy steps(state->fileList.selectionModel(), &QItemSelectionModel::currentChanged);

        // The first click of a double click arrives as a press of its own.
        QTest::mouseClick(view, Qt::LeftButton);
        QTest::mouseDClick(view, Qt::LeftButton);
        QVERIFY(fullScreen->isChecked());
        QCOMPARE(topLevelImageViews().size(), 1);
        // The first click has started a delayed step, which the double click must call off. The
        // wait outlasts that delay.
        QVERIFY2(!steps.wait(500), "a double click stepped to another image");
        QCOMPARE(state->fileList.currentIndex(), 0);
    }

    void quickPressesStepOnce()
    {
        MainImageView* view = dockedView(openWindow());
        QVERIFY(view);
        // The second click comes while the step of the first is still pending, and the two
        // together must count as one.
        QTest::mouseClick(view, Qt::LeftButton);
        QTest::mouseClick(view, Qt::LeftButton);
        QTRY_COMPARE(state->fileList.currentIndex(), 1);
        // Created after the first step has happened, so any signal it sees is a second one.
        QSignalSpy steps(state->fileList.selectionModel(), &QItemSelectionModel::currentChanged);
        QVERIFY2(!steps.wait(500), "the second press stepped again");
        QCOMPARE(state->fileList.currentIndex(), 1);
    }

    void vcrButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("startRow");
        QTest::addColumn<int>("expectedRow");

        QTest::newRow("First") << QStringLiteral("First") << 2 << 0;
        QTest::newRow("Previous") << QStringLiteral("Previous") << 2 << 1;
        // The buttons follow the rule of the keys: backward stops at the first row, while forward
        // wraps from the last to the first.
        QTest::newRow("Previous on the first row") << QStringLiteral("Previous") << 0 << 0;
        QTest::newRow("Next") << QStringLiteral("Next") << 0 << 1;
        QTest::newRow("Next on the last row wraps") << QStringLiteral("Next") << 2 << 0;
        QTest::newRow("Last") << QStringLiteral("Last") << 0 << 2;
    }

    void vcrButtons()
    {
        QFETCH(QString, button);
        QFETCH(int, startRow);
        QFETCH(int, expectedRow);

        MainWindow* window = openWindow();
        auto* vcr = window->findChild<desktop::VCRView*>();
        QVERIFY(vcr);
        QPushButton* push = nullptr;
        // The buttons are found by their label; a label that no button has leaves the pointer
        // null, and the check below then names it.
        for (QPushButton* candidate : vcr->findChildren<QPushButton*>()) {
            if (candidate->text() == button)
                push = candidate;
        }
        QVERIFY2(push, qPrintable(button));
        state->fileList.setCurrentIndex(startRow);
        QCOMPARE(state->fileList.currentIndex(), startRow);
        push->click();
        QCOMPARE(state->fileList.currentIndex(), expectedRow);
    }

    void undecodableFileCanBeTagged()
    {
        const QString bad = folder->filePath(QStringLiteral("bad.jpg"));
        testsupport::writeFile(bad, "not an image");
        scan(folder->path());
        const QString path = QFileInfo(bad).canonicalFilePath();
        // The file is listed although its content is no image, so the list does not depend on a
        // successful decode.
        QVERIFY(state->fileList.indexOf(path) >= 0);
        MainImageView* view = dockedView(openWindow());
        QVERIFY(view);
        makeCurrent(path);

        QTest::keyClick(view, Qt::Key_Insert);
        const tavrin::FileItemRecord stored = storedItem(path);
        // The id shows that a record of the file's own was stored, even though no picture could be
        // made from it.
        QVERIFY(!stored.id.isNull());
        QCOMPARE(tagList(stored.tags), QStringList{QStringLiteral("tag")});
    }

    void fileWithoutItemWritesNoNullRecord()
    {
        const QString gonePath = folder->filePath(QStringLiteral("zgone.jpg"));
        testsupport::writeFile(gonePath, "not an image");
        // Taken while the file exists, since canonicalFilePath() gives an empty string for a
        // missing file.
        const QString gone = QFileInfo(gonePath).canonicalFilePath();
        scan(folder->path());
        // Removed before any view could catalogue it, so its entry can get no item.
        QVERIFY(QFile::remove(gone));
        MainImageView* view = dockedView(openWindow());
        QVERIFY(view);
        desktop::FileList& list = state->fileList;
        makeCurrent(gone);
        QCOMPARE(list.currentIndex(), list.indexOf(gone));
        // Proves the situation the test is about: the entry is in the list and current, but has no
        // item.
        QVERIFY2(list.entryAt(list.currentIndex())->item().id.isNull(),
                 "the removed file was catalogued");
        // A normal file is selected along with the missing one, so that the test also shows that
        // one entry without an item does not keep the others from being tagged.
        list.selectionModel()->select(list.index(list.indexOf(paths[0]), 0),
                                      QItemSelectionModel::Select);

        QTest::keyClick(view, Qt::Key_Insert);
        QCOMPARE(tagList(storedItem(paths[0]).tags), QStringList{QStringLiteral("tag")});
        // A default record has a null id. If the missing file's empty item had been written, this
        // lookup would find it.
        tavrin::FileItemRecord nullItem;
        QVERIFY2(engine->getItem(nullItem) != tavrin::Found, "an item was stored under a null id");
    }
};

// Supplies a main() with a QApplication, which widgets need. The moc output is included below
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestImageView)
#include "tst_imageview.moc"
