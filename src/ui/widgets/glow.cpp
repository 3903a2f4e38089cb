/*
 * Paints blurred glows in two cached stages. A draw looks up the shape's blurred alpha mask,
 * building it on a miss, then the coloured image made from that mask, and stretches the result
 * over the shape's logical area. The mask key leaves out colour, so a colour change repeats only
 * the cheap tinting. Both caches and the flag that stops tints being stored are shared by the
 * whole process without locks.
 */
#include "ui/widgets/glow.h"

#include <QCache>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace torrelin::Glow {

namespace {

// Large blurs are made at a lower resolution: a blur this wide hides the upscaling.
constexpr double maxSigmaPx = 6.0;
// Entries are charged by their image bytes, so each cache holds up to 16 MiB and drops its least
// recently used images beyond that.
constexpr qsizetype maskBudget = qsizetype{16} * 1024 * 1024;
constexpr qsizetype tintBudget = qsizetype{16} * 1024 * 1024;

struct Mask {
    QImage image;
    QRectF rect; // logical area the image covers
};

QCache<QString, Mask>& masks() {
    static QCache<QString, Mask> cache(maskBudget);
    return cache;
}

QCache<QString, QImage>& tints() {
    static QCache<QString, QImage> cache(tintBudget);
    return cache;
}

// Painting happens on the GUI thread only.
bool pictureKept = false;

// One box pass over `n` values spaced by `stride`; outside counts as transparent.
void boxPass(uchar* data, int n, qsizetype stride, int radius, std::vector<int>& scratch) {
    if (radius <= 0 || n <= 0) {
        return;
    }
    // The pass writes over its own input, so the window sum must read from this copy.
    scratch.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        scratch[size_t(i)] = data[i * stride];
    }
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i <= radius && i < n; ++i) {
        sum += scratch[size_t(i)];
    }
    for (int i = 0; i < n; ++i) {
        // Dividing by the full width even at the borders makes edges fade; adding half the width
        // rounds to nearest.
        data[i * stride] = uchar((sum + width / 2) / width);
        const int add = i + radius + 1;
        const int drop = i - radius;
        if (add < n) {
            sum += scratch[size_t(add)];
        }
        if (drop >= 0) {
            sum -= scratch[size_t(drop)];
        }
    }
}

// Length of the transformed x unit vector, so rotation does not change it. The lower bound keeps
// the scale above zero.
double deviceScale(const QPainter& painter) {
    const QTransform t = painter.deviceTransform();
    return std::max(1e-3, std::hypot(t.m11(), t.m12()));
}

// Values equal to two decimals share a cache entry.
QString numberKey(double v) {
    return QString::number(v, 'f', 2);
}

} // namespace

// Mixes two neighbouring odd widths so that their combined variance comes near sigma squared. For
// sigma 6, ideal is 12.04, wl 11, wu 13 and m rounds from 1.5 to 2, giving 11, 11, 13. For sigma
// 0.5 all three are 1, which leaves the image unchanged.
std::array<int, 3> boxWidths(double sigma) {
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) {
        --wl;
    }
    const int wu = wl + 2;
    const double mIdeal = (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    const int m = int(std::lround(mIdeal));
    std::array<int, 3> sizes{};
    for (int i = 0; i < 3; ++i) {
        sizes[size_t(i)] = i < m ? wl : wu;
    }
    return sizes;
}

void blurAlpha(QImage& image, double sigmaPx) {
    if (sigmaPx <= 0 || image.isNull()) {
        return;
    }
    const auto boxes = boxWidths(sigmaPx);
    std::vector<int> scratch;
    const int w = image.width();
    const int h = image.height();
    // Rows may be padded, so vertical steps use the byte stride, not the width.
    const qsizetype bpl = image.bytesPerLine();
    uchar* bits = image.bits();
    for (int box : boxes) {
        const int r = (box - 1) / 2;
        for (int y = 0; y < h; ++y) {
            boxPass(bits + y * bpl, w, 1, r, scratch);
        }
        for (int x = 0; x < w; ++x) {
            boxPass(bits + x, h, bpl, r, scratch);
        }
    }
}

void draw(QPainter& painter, const QString& key, const QPainterPath& shape, double sigma,
          const QColor& color) {
    if (shape.isEmpty() || color.alpha() == 0) {
        return;
    }
    const double dev = deviceScale(painter);
    const QRectF bounds = shape.boundingRect();
    // Room for the blur to spread: at sigma 6 the three radii 5, 5 and 6 reach 16 pixels, within
    // the 18 given here.
    const double margin = 3.0 * sigma;
    const QRectF area = bounds.adjusted(-margin, -margin, margin, margin);
    // The outline itself is not in the key, so different shapes with equal bounds need different
    // names.
    const QString maskKey = key + u'|' + numberKey(bounds.x()) + u',' + numberKey(bounds.y()) + u',' +
                            numberKey(bounds.width()) + u',' + numberKey(bounds.height()) + u'|' +
                            numberKey(dev) + u'|' + numberKey(sigma);

    Mask* mask = masks().object(maskKey);
    if (!mask) {
        // With sigma 12 and device scale 2 this is 0.5, so the blur runs at 6 pixels.
        const double scale = sigma > 0 ? std::min(dev, maxSigmaPx / sigma) : dev;
        const QSize size(std::max(1, int(std::ceil(area.width() * scale))),
                         std::max(1, int(std::ceil(area.height() * scale))));
        QImage image(size, QImage::Format_Alpha8);
        image.fill(0);
        {
            // The scope ends this painter before the blur edits the pixels directly.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            p.translate(-area.topLeft());
            p.fillPath(shape, Qt::white);
        }
        blurAlpha(image, sigma * scale);
        mask = new Mask{image, area};
        masks().insert(maskKey, mask, std::max<qsizetype>(1, image.sizeInBytes()));
    }

    const QString tintKey = maskKey + u'|' + QString::number(color.rgba(), 16);
    QImage* tinted = tints().object(tintKey);
    std::unique_ptr<QImage> once;
    if (!tinted) {
        const QImage& a = mask->image;
        auto* out = new QImage(a.size(), QImage::Format_ARGB32_Premultiplied);
        const QRgb c = color.rgba();
        const int cr = qRed(c), cg = qGreen(c), cb = qBlue(c), ca = qAlpha(c);
        // The tinted pixel of each mask value, worked out once rather than per pixel.
        std::array<QRgb, 256> tint{};
        for (int v = 0; v < 256; ++v) {
            const int alpha = v * ca / 255;
            // Channels are premultiplied as the format requires: mask 128 with colour alpha 128
            // gives alpha 64, and a red of 255 becomes 64.
            tint[size_t(v)] = qRgba(cr * alpha / 255, cg * alpha / 255, cb * alpha / 255, alpha);
        }
        const int w = a.width();
        for (int y = 0; y < a.height(); ++y) {
            const uchar* src = a.constScanLine(y);
            auto* dst = reinterpret_cast<QRgb*>(out->scanLine(y));
            for (int x = 0; x < w; ++x) {
                dst[x] = tint[src[x]];
            }
        }
        tinted = out;
        if (pictureKept) {
            // Frees the unstored tint on return, after it has been drawn.
            once.reset(out);
        } else {
            tints().insert(tintKey, out, std::max<qsizetype>(1, out->sizeInBytes()));
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(mask->rect, *tinted);
    painter.restore();
}

// Only the outermost instance clears the flag, so nested ones do not end it early.
PictureKept::PictureKept() : _outer(!pictureKept) {
    pictureKept = true;
}

PictureKept::~PictureKept() {
    if (_outer) {
        pictureKept = false;
    }
}

int cachedImages() {
    return int(masks().count() + tints().count());
}

void clearCache() {
    masks().clear();
    tints().clear();
}

} // namespace torrelin::Glow
