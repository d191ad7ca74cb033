// SPDX-License-Identifier: MIT
// Start-up to the first painted window on a folder of catalogued images, against listing the
// same folder with `find`; and showing the next image after MainWindow::nextImage when it was
// preloaded, against decoding that image alone.
// Usage: bench_startup [photo folder [folder]]
//   (defaults: 6 generated 4000 x 3000 photos; 10,000 generated small images in one folder)
#include "app/mainstate.h"
#include "app/startup.h"
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "gui/mainwindow.h"
#include "gui/views/mainimageview.h"
#include "model/filelist.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace bench;
using namespace desktop;

namespace {

constexpr int generatedFiles = 10000;
constexpr int generatedPhotos = 6;
constexpr int runs = 3;
constexpr double targetStartupMs = 1500;
constexpr double targetStepMs = 30;

// Smooth colour fields with grain, so that the JPEG costs what a photo costs to decode.
bool writePhoto(const QString& path, int number)
{
    // Enlarging 500 x 375 to 4000 x 3000 spreads each random value over about 8 x 8 pixels, so the
    // grain survives as soft blotches. The seed number + 1 gives the same photo on each run, and
    // number also shifts the red field by 40.
    QImage small(500, 375, QImage::Format_RGB32);
    QRandomGenerator random(quint32(number + 1));
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            small.setPixel(x, y,
                           qRgb((x + number * 40) % 256, (y * 2) % 256, int(random.bounded(256))));
    QImage photo = small.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return photo.save(path, "JPEG", 88);
}

// Counts the paints of one widget; a paint has finished when processEvents returns.
class PaintCounter final : public QObject
{
public:
    // Goes up before the widget paints, since the filter sees the event first.
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // The event must pass on, or the view would never paint itself.
        return false;
    }
};

// Returns once the count differs from before, so the caller has to read the count ahead of
// whatever triggers the paint. processEvents does not sleep on an empty queue, so this polls and
// notices the paint without a wake-up delay.
void waitForPaint(const PaintCounter& counter, int before)
{
    while (counter.paints == before)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The member order matters: the engine is built first and destroyed last, so the state never
// outlives it.
struct Session
{
    tavrin::Engine engine;
    std::shared_ptr<MainState> state = std::make_shared<MainState>();
    QPointer<MainWindow> window;

    ~Session()
    {
        QApplication::closeAllWindows();
        // Deletions deferred by the closing are carried out here, while state and engine still
        // exist; members are destroyed only after this body.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// From constructing the catalogue to the end of the image view's first paint, as the program
// starts on `dir`.
double startupMs(const QString& dir)
{
    QElapsedTimer timer;
    timer.start();
    Session session;
    // Declared after the session and so destroyed before it, which takes the filter off the view
    // ahead of the teardown.
    PaintCounter counter;
    session.window = openFirstWindow(session.state, startRequest({QStringLiteral("bench"), dir}));
    MainImageView* view = session.window->findChild<MainImageView*>();
    // A layout without an image view gives -1, which the lambda in main turns into false.
    if (!view)
        return -1;
    // Counts only paints delivered from here on, so the first one must still be pending when
    // openFirstWindow returns.
    view->installEventFilter(&counter);
    waitForPaint(counter, 0);
    return timer.nsecsElapsed() / 1e6;
}

double decodeMs(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QImage image = reader.read();
    return image.isNull() ? -1 : timer.nsecsElapsed() / 1e6;
}

// stepMs and decodeMs grow together, one entry each per step. An empty stepMs tells main that the
// stepping could not start.
struct StepFigures
{
    std::vector<double> stepMs;
    std::vector<double> decodeMs;
    QSize viewSize;
};

// Opens the first photo in the Image View layout at a desktop's size and steps through the
// photos with nextImage, each time after the preload of the next one has landed, timing the
// step to the end of the repaint.
StepFigures stepFigures(const QString& dir)
{
    StepFigures figures;
    const QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    if (names.isEmpty())
        return figures;
    Session session;
    PaintCounter counter;
    session.window = openFirstWindow(
        session.state, startRequest({QStringLiteral("bench"), QDir(dir).filePath(names[0])}));
    // A maximised or full-screen window would not keep the size set next, so the state is cleared
    // first.
    session.window->setWindowState(Qt::WindowNoState);
    session.window->resize(1920, 1080);
    MainImageView* view = session.window->findChild<MainImageView*>();
    FileList& list = session.state->fileList;
    if (!view || list.rowCount() < 3)
        return figures;
    view->installEventFilter(&counter);
    // One untimed step, so that the view has painted at its new size before its size is read and
    // the measuring begins.
    session.window->nextImage();
    waitForPaint(counter, 0);
    figures.viewSize = view->size();
    // Two laps: six photos give 12 steps.
    for (int step = 0; step < 2 * list.rowCount(); ++step) {
        // Has to pick the same image as nextImage will. With six rows and index 5, (5 + 1) % 6 is
        // 0, back at the first.
        const int next = (list.currentIndex() + 1) % list.rowCount();
        const QString nextPath = list.entryAt(next)->path();
        // Ends only when this very path is cached; handling events meanwhile lets the GUI thread
        // go on with its own work.
        while (!session.state->imageCache.contains(nextPath))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Read after the wait above, whose event handling may have painted; an older count would
        // end the timed wait at once.
        const int before = counter.paints;
        QElapsedTimer timer;
        timer.start();
        session.window->nextImage();
        waitForPaint(counter, before);
        figures.stepMs.push_back(timer.nsecsElapsed() / 1e6);
        // Decoded after the step's time is taken, so the baseline cannot add to it.
        figures.decodeMs.push_back(decodeMs(nextPath));
    }
    return figures;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
// value: of 12, the seventh smallest. Empty input gives -1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so this has to come first.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const ScratchHome home;
    QTemporaryDir generated;
    QTemporaryDir generatedPhotosDir;
    if (!home.isValid())
        return 1;

    // Presents the second argument as if it were the only one. For "bench_startup photos big",
    // benchFolder gets a count of 2 with big at index 1.
    char* listingArgv[] = {argv[0], argc > 2 ? argv[2] : nullptr};
    const QString dir =
        benchFolder(argc > 2 ? 2 : 1, listingArgv, generated, [](const QString& root) {
            for (int i = 0; i < generatedFiles; ++i) {
                if (!writePatternJpeg(
                        QStringLiteral("%1/img%2.jpg").arg(root).arg(i, 5, 10, QLatin1Char('0')),
                        i))
                    return false;
            }
            return true;
        });
    // The count is capped at 2, which hides the listing folder from this call.
    const QString photos =
        benchFolder(argc > 1 ? 2 : 1, argv, generatedPhotosDir, [](const QString& root) {
            for (int i = 0; i < generatedPhotos; ++i) {
                if (!writePhoto(QStringLiteral("%1/photo%2.jpg").arg(root).arg(i), i))
                    return false;
            }
            return true;
        });
    // The engine lives only for this call, so each later Session opens a catalogue of its own over
    // files already catalogued.
    const auto catalogueBoth = [&dir, &photos] {
        tavrin::Engine engine;
        return catalogueImages(dir) > 0 && catalogueImages(photos) > 0;
    };
    // The empty names are tested first, so cataloguing runs only on two usable folders.
    if (dir.isEmpty() || photos.isEmpty() || !catalogueBoth()) {
        std::fprintf(stderr, "cannot prepare the folders\n");
        return 1;
    }
    const int fileCount = int(QDir(dir).entryList(QDir::Files).size());

    const double find = bestMs(runs, [&dir] { return runFind(dir); });
    const double startup = bestMs(runs, [&dir] { return startupMs(dir) >= 0; });
    std::printf("start-up to the first painted window over %d catalogued files in %s\n", fileCount,
                qPrintable(dir));
    std::printf("  start-up (best of %d)       %9.1f ms   target < %.0f ms: %s\n", runs, startup,
                targetStartupMs, startup < targetStartupMs ? "met" : "MISSED");
    std::printf("  baseline: find -type f      %9.1f ms   ratio %.1f\n", find, startup / find);

    const StepFigures steps = stepFigures(photos);
    // Also guards max_element below, whose result may not be dereferenced for an empty vector.
    if (steps.stepMs.empty()) {
        std::fprintf(stderr, "the photo folder needs at least 3 images\n");
        return 1;
    }
    const double step = median(steps.stepMs);
    const double worst = *std::max_element(steps.stepMs.begin(), steps.stepMs.end());
    const double decode = median(steps.decodeMs);
    std::printf("next image after nextImage, preloaded, %d steps over %s, view %dx%d\n",
                int(steps.stepMs.size()), qPrintable(photos), steps.viewSize.width(),
                steps.viewSize.height());
    std::printf("  step to painted (median)    %9.1f ms   worst %.1f ms   target <= %.0f ms: %s\n",
                step, worst, targetStepMs, step <= targetStepMs ? "met" : "MISSED");
    std::printf("  baseline: decode alone      %9.1f ms   ratio %.2f\n", decode, step / decode);
    // A missed target changes only the printed word; the exit code 1 is kept for a failed
    // preparation.
    return 0;
}
