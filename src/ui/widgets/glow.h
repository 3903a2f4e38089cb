#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QString>

#include <array>

class QPainter;

namespace torrelin {

// Soft glows: a shape filled and blurred with a Gaussian of the given sigma (logical units).
// The blurred mask is made once per shape, device scale and sigma; the tinted image once per
// colour on top of that, so a steady frame only draws cached images.
namespace Glow {

// `key` names the shape (its bounds and the device scale are added to it).
void draw(QPainter& painter, const QString& key, const QPainterPath& shape, double sigma,
          const QColor& color);

// Blurs an 8-bit alpha image in place with three box passes each way (a close Gaussian): for
// each width in turn a pass along the rows, then one down the columns, each pixel the rounded
// mean of the `width` values around it, outside the image counting as transparent.
void blurAlpha(QImage& alpha8, double sigmaPx);
// The three box widths (odd) for a Gaussian of sigma.
std::array<int, 3> boxWidths(double sigma);

// While one lives, tinted images are made and drawn but not kept (masks still are): the
// picture they are drawn into is kept by its caller, so a kept tint would only double it.
class PictureKept {
public:
    PictureKept();
    ~PictureKept();
    PictureKept(const PictureKept&) = delete;
    PictureKept& operator=(const PictureKept&) = delete;

private:
    bool _outer;
};

// Cached images at the moment, for tests of the cache.
int cachedImages();
void clearCache();

} // namespace Glow

} // namespace torrelin
