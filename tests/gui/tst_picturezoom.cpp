// SPDX-License-Identifier: MIT
// Where a zoomed picture lies: fitted to 100 % around a point, the level steps, panning and the
// picture's edges, and a step to another picture at the same level and spot.
#include "gui/views/picturezoom.h"

#include <QTest>

using desktop::PictureZoom;

namespace {

// One scripted call on a PictureZoom, so that a data row can hold a whole sequence. placement()
// replays the list in order on a fresh object, and each step starts from what the one before it
// left.
struct Op
{
    enum Kind
    {
        Toggle,
        In,
        Out,
        Pan,
        Fit,
    };
    Kind kind;
    // The anchor of a zoom, the offset of a pan.
    QPointF at;
};

using Ops = QList<Op>;

Op toggle(double x, double y)
{
    return {Op::Toggle, QPointF(x, y)};
}

Op in(double x, double y)
{
    return {Op::In, QPointF(x, y)};
}

Op out(double x, double y)
{
    return {Op::Out, QPointF(x, y)};
}

Op pan(double dx, double dy)
{
    return {Op::Pan, QPointF(dx, dy)};
}

// Fitting takes no point: the offset stays at 0,0 and the replay ignores it.
Op fit()
{
    return {Op::Fit, QPointF()};
}

} // namespace

// Lets a list of steps travel as a test data column. The macro specialises a Qt template, so it
// has to stand at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Ops)

class TestPictureZoom : public QObject
{
    Q_OBJECT

private slots:
    void placement_data()
    {
        QTest::addColumn<QSizeF>("picture");
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<Ops>("ops");
        // The picture the result is laid out for: the next file of a step, else the same.
        QTest::addColumn<QSizeF>("nextPicture");
        QTest::addColumn<QRectF>("expected");
        QTest::addColumn<QString>("level");

        // A 12-megapixel photo fitted at 20 %.
        const QSizeF photo(4000, 3000);
        const QSizeF view(800, 600);
        // A default QSizeF is invalid (-1 by -1), which placement() reads as no step to another
        // picture.
        const QSizeF none;
        // The values are streamed in the order of the columns above and have to match their types,
        // hence the conversion of the level to QString. An empty level stands for a fitted
        // picture.
        const auto row = [&](const char* name, QSizeF picture, const Ops& ops, QSizeF next,
                             QRectF expected, const char* level) {
            QTest::newRow(name) << picture << view << ops << next << expected
                                << QString::fromUtf8(level);
        };

        row("fitted", photo, {}, none, QRectF(0, 0, 800, 600), "");
        row("small picture fitted enlarged", QSizeF(100, 50), {}, none, QRectF(0, 100, 800, 400),
            "");
        // At 20 % the view's centre shows picture point 2000,1500. At 100 % that point has to stay
        // at 400,300, so the corner goes to 400 - 2000 = -1600 and 300 - 1500 = -1200.
        row("fit to 100 % around the centre", photo, {toggle(400, 300)}, none,
            QRectF(-1600, -1200, 4000, 3000), "100 %");
        // The picture point under the pointer stays under it.
        row("fit to 100 % around a point", photo, {toggle(200, 150)}, none,
            QRectF(-800, -600, 4000, 3000), "100 %");
        row("fit to 100 % around the top left corner", photo, {toggle(0, 0)}, none,
            QRectF(0, 0, 4000, 3000), "100 %");
        row("fit to 100 % around the bottom right corner", photo, {toggle(800, 600)}, none,
            QRectF(-3200, -2400, 4000, 3000), "100 %");
        // A pointer beside a fitted picture holds its nearest edge; a side no longer than the
        // view is centred.
        row("fit to 100 % from beside the picture", QSizeF(1600, 600), {toggle(400, 100)}, none,
            QRectF(-400, 0, 1600, 600), "100 %");
        row("Z twice fits again", photo, {toggle(200, 150), toggle(200, 150)}, none,
            QRectF(0, 0, 800, 600), "");
        row("0 fits again", photo, {toggle(200, 150), pan(50, 50), fit()}, none,
            QRectF(0, 0, 800, 600), "");
        // The next level above the fitted 20 % is 25 %: 1000 x 750 around the centre puts the
        // corner at 400 - 500 = -100 and 300 - 375 = -75.
        row("step in from fitting", photo, {in(400, 300)}, none, QRectF(-100, -75, 1000, 750),
            "25 %");
        // At two thirds the corner would lie at 400 - 1333.33 = -933.33. The expected x is the
        // whole pixel -933, while the width keeps its fraction.
        row("step out from 100 %", photo, {toggle(400, 300), out(400, 300)}, none,
            QRectF(-933, -700, 4000 * 2.0 / 3, 2000), "67 %");
        row("step in from 100 %", photo, {toggle(400, 300), in(400, 300)}, none,
            QRectF(-2600, -1950, 6000, 4500), "150 %");
        // After the toggle the view's corner shows picture point 1600,1200. At 150 % that point is
        // 2400,1800 from the picture's corner, and it stays at 0,0.
        row("step in around a point", photo, {toggle(400, 300), in(0, 0)}, none,
            QRectF(-2400, -1800, 6000, 4500), "150 %");
        const Op centreIn = in(400, 300);
        const Op centreOut = out(400, 300);
        row("step in stops at 800 %", photo,
            {toggle(400, 300), centreIn, centreIn, centreIn, centreIn, centreIn}, none,
            QRectF(-15600, -11700, 32000, 24000), "800 %");
        row("step out stops at 25 %", photo,
            {toggle(400, 300), centreOut, centreOut, centreOut, centreOut, centreOut}, none,
            QRectF(-100, -75, 1000, 750), "25 %");
        // A small picture is fitted enlarged; stepping out goes below its fitted size.
        row("step out from an enlarged picture", QSizeF(200, 150), {out(400, 300)}, none,
            QRectF(200, 150, 400, 300), "200 %");
        row("pan a zoomed picture", photo, {toggle(400, 300), pan(100, -50)}, none,
            QRectF(-1500, -1250, 4000, 3000), "100 %");
        // The corner would move to 3400,3800. It stops at 0, where the picture's edge meets the
        // view's; the limit on the other side is view minus picture, 800 - 4000 = -3200.
        row("pan stops at the left and top edges", photo, {toggle(400, 300), pan(5000, 5000)},
            none, QRectF(0, 0, 4000, 3000), "100 %");
        row("pan stops at the right and bottom edges", photo,
            {toggle(400, 300), pan(-5000, -5000)}, none, QRectF(-3200, -2400, 4000, 3000),
            "100 %");
        // The first pan stops at x = 0. The second counts from there and not from the 3400 asked
        // for, so going back by 10 shows at once.
        row("pan back from an edge", photo, {toggle(400, 300), pan(5000, 0), pan(-10, 0)}, none,
            QRectF(-10, -1200, 4000, 3000), "100 %");
        row("pan does nothing fitted", photo, {pan(100, 100)}, none, QRectF(0, 0, 800, 600), "");
        row("pan keeps a narrow side centred", QSizeF(1600, 400),
            {toggle(400, 300), pan(100, 100)}, none, QRectF(-300, 100, 1600, 400), "100 %");
        // The same level and the same spot, relative to the picture's size.
        row("the next picture keeps level and spot", photo, {toggle(200, 150)}, QSizeF(2000, 1500),
            QRectF(-200, -150, 2000, 1500), "100 %");
        // The view's centre shows the spot at 0.9 of the width, 3600 of 4000. In the next picture
        // that is 1800 of 2000, giving 400 - 1800 = -1400, which is held at 800 - 2000 = -1200.
        row("the next picture clamps at its edges", photo, {toggle(800, 600)}, QSizeF(2000, 1500),
            QRectF(-1200, -900, 2000, 1500), "100 %");
        row("the next picture fits when fitted", photo, {}, QSizeF(1500, 2000),
            QRectF(175, 0, 450, 600), "");
    }

    void placement()
    {
        QFETCH(QSizeF, picture);
        QFETCH(QSizeF, view);
        QFETCH(Ops, ops);
        QFETCH(QSizeF, nextPicture);
        QFETCH(QRectF, expected);
        QFETCH(QString, level);

        PictureZoom zoom;
        for (const Op& op : std::as_const(ops)) {
            switch (op.kind) {
            case Op::Toggle:
                zoom.toggle(op.at, picture, view);
                break;
            case Op::In:
                zoom.stepIn(op.at, picture, view);
                break;
            case Op::Out:
                zoom.stepOut(op.at, picture, view);
                break;
            case Op::Pan:
                zoom.panBy(op.at, picture, view);
                break;
            case Op::Fit:
                zoom.fit();
                break;
            }
        }
        const QSizeF shown = nextPicture.isValid() ? nextPicture : picture;
        const QRectF placed = zoom.placement(shown, view);
        // The tolerance is absolute because a relative comparison leaves no room around an
        // expected 0. It still tells the whole pixel -933 from -933.33.
        QVERIFY2(qAbs(placed.x() - expected.x()) < 1e-6 &&
                     qAbs(placed.y() - expected.y()) < 1e-6 &&
                     qAbs(placed.width() - expected.width()) < 1e-6 &&
                     qAbs(placed.height() - expected.height()) < 1e-6,
                 qPrintable(QStringLiteral("placed at %1,%2 %3x%4")
                                .arg(placed.x())
                                .arg(placed.y())
                                .arg(placed.width())
                                .arg(placed.height())));
        QCOMPARE(zoom.levelText(), level);
        QCOMPARE(zoom.isFitted(), level.isEmpty());
    }

    void stepsSayWhetherTheyMoved_data()
    {
        QTest::addColumn<bool>("in");
        QTest::addColumn<QSizeF>("picture");
        QTest::addColumn<bool>("moved");

        // Fitted at 20 %, 50 %, 800 % and 0.5 %.
        QTest::newRow("in from fitting") << true << QSizeF(4000, 3000) << true;
        QTest::newRow("out from fitting") << false << QSizeF(1600, 1200) << true;
        // Stepping out from 20 % must not jump up to the lowest level, 25 %; the step is refused.
        QTest::newRow("out from fitting below 25 %") << false << QSizeF(4000, 3000) << false;
        QTest::newRow("in past 800 %") << true << QSizeF(100, 75) << false;
        QTest::newRow("out below 25 %") << false << QSizeF(160000, 120000) << false;
    }

    void stepsSayWhetherTheyMoved()
    {
        // Within this method the fetched flag hides the helper function of the same name.
        QFETCH(bool, in);
        QFETCH(QSizeF, picture);
        QFETCH(bool, moved);

        PictureZoom zoom;
        const QSizeF view(800, 600);
        const QPointF centre(400, 300);
        QCOMPARE(in ? zoom.stepIn(centre, picture, view) : zoom.stepOut(centre, picture, view),
                 moved);
        // A refused step leaves the picture fitted instead of pinning it to a level; a step that
        // moved ends the fitting.
        QCOMPARE(zoom.isFitted(), !moved);
    }
};

QTEST_GUILESS_MAIN(TestPictureZoom)
#include "tst_picturezoom.moc"
