// SPDX-License-Identifier: MIT
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>

namespace desktop {

// Where the image view lays a picture: fitted to the view (as it first shows), or at a zoom
// level with a chosen point of the picture at the view's centre. Sizes are in device pixels, the
// picture's at 100 %, so that 100 % shows one picture pixel per screen pixel. The centre is kept
// relative to the picture's size, so that the next picture of a series shows the same spot. A
// zoomed picture larger than the view leaves no margin on that side; a smaller one is centred.
// Plain arithmetic; any thread.
class PictureZoom final
{
public:
    // The levels + and - step through.
    static constexpr std::array<double, 9> levels{0.25, 1.0 / 3, 0.5, 2.0 / 3, 1, 1.5, 2, 4, 8};

    bool isFitted() const { return fitted; }
    // Device pixels per picture pixel.
    double scale(QSizeF picture, QSizeF view) const;
    // The whole picture's place in the view, its corner on whole pixels so that 100 % is sharp.
    QRectF placement(QSizeF picture, QSizeF view) const;
    // What the information line says of the level: "100 %"; empty when fitted.
    QString levelText() const;

    void fit();
    // Zooms to `level`, keeping the picture point under `anchor` (a view position) where it is
    // as far as the picture's edges allow.
    void zoomTo(double level, QPointF anchor, QSizeF picture, QSizeF view);
    // Fitted to 100 % and back.
    void toggle(QPointF anchor, QSizeF picture, QSizeF view);
    // To the next level above (below) the present scale; false, changing nothing, past the last.
    bool stepIn(QPointF anchor, QSizeF picture, QSizeF view);
    bool stepOut(QPointF anchor, QSizeF picture, QSizeF view);
    // Moves a zoomed picture by `offset` view pixels, as far as its edges allow.
    void panBy(QPointF offset, QSizeF picture, QSizeF view);

private:
    // Keeps the centre where the placement puts it, so that a later pan starts from what shows.
    void settle(QSizeF picture, QSizeF view);

    bool fitted = true;
    double level = 1;
    // The picture point at the view's centre, as a share of the picture's width and height.
    QPointF centre{0.5, 0.5};
};

} // namespace desktop
