// SPDX-License-Identifier: MIT
// Zoom on a 12-megapixel photo in the real "Image View" window, in one run:
// - Z pressed on the fitted photo: time until the end of the first repaint that shows its sharp
//   100 % view (from the full-size picture), and to the first repaint at all (the enlarged
//   fitted picture standing in);
// - the baseline: `djpeg` decoding the same file whole, as a process, best of the same number of
//   runs, and the program's own full decode of it in this process;
// - the memory held fitted and zoomed: the image cache's charged bytes and the process's
//   resident set.
// Usage: bench_zoom [PHOTO.jpg]  (without one, three 4000x3000 JPEGs are made in a temporary
// folder; run under a display, or QT_QPA_PLATFORM=offscreen, whose screen sets the window)
#include "app/mainstate.h"
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/jpegdecoder.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/scanprogress.h"
#include "gui/views/mainimageview.h"
#include "model/filelistloader.h"
#include "model/imagecache.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace desktop;

namespace {

constexpr int runs = 7;
constexpr int pauseMs = 800;
constexpr int timeoutMs = 20000;
constexpr double targetSharpMs = 300;
const QSize photoSize(4000, 3000);

// A photo-like JPEG: soft shapes over a gradient, with grain, so that it compresses as a
// photograph does (several MB at quality 90) rather than as flat colour.
bool writePhoto(const QString& path, int seed)
{
    QImage image(photoSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, photoSize.height());
    sky.setColorAt(0, QColor::fromHsv((seed * 70) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((seed * 70 + 150) % 360, 160, 90));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator random(quint32(seed + 1));
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 300; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), random.bounded(40, 200),
                                         random.bounded(40, 250), random.bounded(40, 200)));
        const int radius = random.bounded(20, 500);
        painter.drawEllipse(
            QPoint(random.bounded(photoSize.width()), random.bounded(photoSize.height())), radius,
            radius * random.bounded(50, 150) / 100);
    }
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(25)) - 12;
            const QRgb pixel = line[x];
            line[x] = qRgb(std::clamp(qRed(pixel) + grain, 0, 255),
                           std::clamp(qGreen(pixel) + grain, 0, 255),
                           std::clamp(qBlue(pixel) + grain, 0, 255));
        }
    }
    return image.save(path, "JPEG", 90);
}

// Times the repaints of one image view: when the first after a moment ended, and when the first
// that showed the sharp zoomed picture ended.
class PaintClock final
{
public:
    PaintClock(MainImageView* view, const QElapsedTimer* clock)
        : watch(view, clock, [this, view](qint64 now) {
              if (firstPaint < 0)
                  firstPaint = now;
              if (sharpPaint < 0 && view->showsFullSize())
                  sharpPaint = now;
          })
    {}

    void restart()
    {
        firstPaint = -1;
        sharpPaint = -1;
    }

    qint64 firstPaint = -1;
    qint64 sharpPaint = -1;

private:
    bench::PaintWatch watch;
};

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

void press(QWidget* view, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    desktop::installScanProgress();
    QTemporaryDir generated;
    QString photo;
    if (argc > 1) {
        photo = QFileInfo(QString::fromLocal8Bit(argv[1])).canonicalFilePath();
    } else {
        for (int i = 0; i < 3; ++i) {
            const QString path = generated.filePath(QStringLiteral("photo%1.jpg").arg(i));
            if (!writePhoto(path, i)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        photo = QFileInfo(generated.filePath(QStringLiteral("photo0.jpg"))).canonicalFilePath();
    }
    if (photo.isEmpty()) {
        std::fprintf(stderr, "usage: bench_zoom [PHOTO.jpg]\n");
        return 2;
    }
    const bench::ScratchHome home;
    QStandardPaths::setTestModeEnabled(true);
    tavrin::Engine engine;
    tavrin::makeThumbsDir();
    auto state = std::make_shared<MainState>();

    auto* window = new MainWindow(ImageViewLayout, state);
    window->setGeometry(window->screen()->availableGeometry());
    window->showMaximized();
    {
        FileListLoader loader(&state->fileList, nullptr, true);
        loader.setBaseDir(QFileInfo(photo).absolutePath());
    }
    FileList& list = state->fileList;
    list.setCurrentIndex(list.indexOf(photo));
    auto* view = window->findChild<MainImageView*>();
    if (!view || list.currentIndex() < 0) {
        std::fprintf(stderr, "%s is not listed\n", qPrintable(photo));
        return 1;
    }
    view->setFocus();
    const QSize fileSize = imageFileSize(photo);
    const QSize screen = window->screen()->size();
    std::printf("bench_zoom: %s %dx%d (%.1f MB), screen %dx%d, view %dx%d, load %s\n",
                qPrintable(QFileInfo(photo).fileName()), fileSize.width(), fileSize.height(),
                QFileInfo(photo).size() / 1e6, screen.width(), screen.height(), view->width(),
                view->height(), qPrintable(bench::loadAverage()));

    QElapsedTimer clock;
    clock.start();
    PaintClock paints(view, &clock);
    const auto settled = [&] { return view->showsCurrent() && !state->pictureLoader.isBusy(); };
    if (!waitFor(settled)) {
        std::fprintf(stderr, "the photo was never shown\n");
        return 1;
    }

    std::vector<double> sharpMs;
    std::vector<double> firstMs;
    qint64 fittedCost = 0;
    qint64 zoomedCost = 0;
    double fittedRss = 0;
    double zoomedRss = 0;
    for (int run = 0; run < runs; ++run) {
        bench::spin(pauseMs);
        fittedCost = state->imageCache.totalCost();
        fittedRss = bench::processStatusMiB("VmRSS");
        paints.restart();
        const qint64 pressed = clock.nsecsElapsed();
        press(view, Qt::Key_Z);
        if (!waitFor([&] { return paints.sharpPaint >= 0; })) {
            std::fprintf(stderr, "the sharp view was never painted\n");
            return 1;
        }
        sharpMs.push_back((paints.sharpPaint - pressed) / 1e6);
        firstMs.push_back((paints.firstPaint - pressed) / 1e6);
        bench::spin(pauseMs);
        zoomedCost = state->imageCache.totalCost();
        zoomedRss = bench::processStatusMiB("VmRSS");
        press(view, Qt::Key_0);
        if (!waitFor(settled)) {
            std::fprintf(stderr, "the fitted view did not come back\n");
            return 1;
        }
    }

    // The same file decoded whole by libjpeg's own tool, and by the program's decoder here.
    std::vector<double> djpegMs;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        QProcess djpeg;
        djpeg.setStandardOutputFile(QProcess::nullDevice());
        djpeg.start(QStringLiteral("djpeg"), {photo});
        if (!djpeg.waitForFinished(timeoutMs) || djpeg.exitStatus() != QProcess::NormalExit ||
            djpeg.exitCode() != 0) {
            std::fprintf(stderr, "djpeg failed (Debian: libjpeg-turbo-progs)\n");
            return 1;
        }
        djpegMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::vector<double> decodeMs;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const tavrin::JpegDecode decoded = tavrin::decodeJpeg(photo, 1);
        if (decoded.status != tavrin::JpegDecode::Decoded)
            return 1;
        decodeMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    const double djpegBest = *std::min_element(djpegMs.begin(), djpegMs.end());
    const double sharpBest = *std::min_element(sharpMs.begin(), sharpMs.end());
    std::printf("  Z to the sharp 100 %% view painted: best %.1f ms, median %.1f ms of %d "
                "(target <= %.0f); first repaint (fitted picture enlarged) median %.1f ms\n",
                sharpBest, median(sharpMs), runs, targetSharpMs, median(firstMs));
    std::printf("  djpeg of the same file: best %.1f ms, median %.1f ms; the program's own full "
                "decode in process: best %.1f ms\n",
                djpegBest, median(djpegMs), *std::min_element(decodeMs.begin(), decodeMs.end()));
    std::printf("  ratio zoom / djpeg: best %.2fx, median %.2fx\n", sharpBest / djpegBest,
                median(sharpMs) / median(djpegMs));
    std::printf("  memory fitted: image cache %.1f MB, resident %.1f MB; zoomed: image cache "
                "%.1f MB (budget %.0f MB), resident %.1f MB; zoomed / fitted cache %.2fx\n",
                fittedCost / 1e6, fittedRss, zoomedCost / 1e6, MainState::imageCacheBudget / 1e6,
                zoomedRss, double(zoomedCost) / double(std::max<qint64>(fittedCost, 1)));

    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.reset();
    return 0;
}
