// SPDX-License-Identifier: MIT
#include "gui/views/picturezoom.h"

#include <algorithm>
#include <cmath>

namespace desktop {

namespace {

// Where a side `shown` long starts in a view side `view` long, with the share `centre` of it at
// the view's middle: a side longer than the view covers it, a shorter one is centred.
double start(double shown, double view, double centre)
{
    if (shown <= view)
        return (view - shown) / 2;
    return std::clamp(view / 2 - centre * shown, view - shown, 0.0);
}

// A level counts as reached within this share, so that 1/3 once shown is not stepped to again.
constexpr double sameLevel = 1e-9;

} // namespace

double PictureZoom::scale(QSizeF picture, QSizeF view) const
{
    if (!fitted)
        return level;
    if (picture.isEmpty())
        return 1;
    return std::min(view.width() / picture.width(), view.height() / picture.height());
}

QRectF PictureZoom::placement(QSizeF picture, QSizeF view) const
{
    if (picture.isEmpty())
        return QRectF();
    const QSizeF shown = picture * scale(picture, view);
    return QRectF(std::round(start(shown.width(), view.width(), centre.x())),
                  std::round(start(shown.height(), view.height(), centre.y())), shown.width(),
                  shown.height());
}

QString PictureZoom::levelText() const
{
    if (fitted)
        return QString();
    return QStringLiteral("%1 %").arg(std::lround(level * 100));
}

void PictureZoom::fit()
{
    fitted = true;
    centre = QPointF(0.5, 0.5);
}

void PictureZoom::zoomTo(double newLevel, QPointF anchor, QSizeF picture, QSizeF view)
{
    if (picture.isEmpty() || view.isEmpty()) {
        fitted = false;
        level = newLevel;
        return;
    }
    const QRectF before = placement(picture, view);
    // The picture point under the anchor, the nearest edge when the anchor is beside it.
    const QPointF held(std::clamp((anchor.x() - before.x()) / before.width(), 0.0, 1.0),
                       std::clamp((anchor.y() - before.y()) / before.height(), 0.0, 1.0));
    fitted = false;
    level = newLevel;
    const QSizeF shown = picture * level;
    centre = QPointF(held.x() + (view.width() / 2 - anchor.x()) / shown.width(),
                     held.y() + (view.height() / 2 - anchor.y()) / shown.height());
    settle(picture, view);
}

void PictureZoom::toggle(QPointF anchor, QSizeF picture, QSizeF view)
{
    if (fitted)
        zoomTo(1, anchor, picture, view);
    else
        fit();
}

bool PictureZoom::stepIn(QPointF anchor, QSizeF picture, QSizeF view)
{
    const double now = scale(picture, view);
    const auto next = std::find_if(levels.begin(), levels.end(), [now](double candidate) {
        return candidate > now * (1 + sameLevel);
    });
    if (next == levels.end())
        return false;
    zoomTo(*next, anchor, picture, view);
    return true;
}

bool PictureZoom::stepOut(QPointF anchor, QSizeF picture, QSizeF view)
{
    const double now = scale(picture, view);
    const auto next = std::find_if(levels.rbegin(), levels.rend(), [now](double candidate) {
        return candidate < now * (1 - sameLevel);
    });
    if (next == levels.rend())
        return false;
    zoomTo(*next, anchor, picture, view);
    return true;
}

void PictureZoom::panBy(QPointF offset, QSizeF picture, QSizeF view)
{
    if (fitted || picture.isEmpty() || view.isEmpty())
        return;
    const QSizeF shown = picture * level;
    centre -= QPointF(offset.x() / shown.width(), offset.y() / shown.height());
    settle(picture, view);
}

void PictureZoom::settle(QSizeF picture, QSizeF view)
{
    const QSizeF shown = picture * level;
    const auto settled = [](double side, double viewSide, double share) {
        return (viewSide / 2 - start(side, viewSide, share)) / side;
    };
    centre = QPointF(settled(shown.width(), view.width(), centre.x()),
                     settled(shown.height(), view.height(), centre.y()));
}

} // namespace desktop
