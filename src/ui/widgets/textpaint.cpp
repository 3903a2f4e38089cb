#include "ui/widgets/textpaint.h"

#include "ui/widgets/painters.h"

#include <QCache>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace torrelin {

bool keepOutlinedLines = true;

namespace {

struct Laid {
    QList<QString> lines;
    bool cut = false;
};

// Breaks the text into lines of at most `width`; beyond `maxLines` the last line is elided.
Laid layOut(const TextBlock& b) {
    Laid laid;
    const QFont font = b.style.font();
    const QFontMetricsF fm(font);
    const QStringList paragraphs = b.text.split(u'\n');
    for (const QString& para : paragraphs) {
        QTextLayout layout(para, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(b.width);
            laid.lines << para.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (para.isEmpty()) {
            laid.lines << QString();
        }
    }
    if (b.maxLines > 0 && laid.lines.size() > b.maxLines) {
        QString rest = laid.lines.mid(b.maxLines - 1).join(u' ');
        laid.lines = laid.lines.mid(0, b.maxLines - 1);
        laid.lines << fm.elidedText(rest.simplified(), Qt::ElideRight, b.width);
        laid.cut = true;
    }
    for (auto& l : laid.lines) {
        while (l.endsWith(u' ')) {
            l.chop(1);
        }
    }
    return laid;
}

// The baseline in a line box: with a line height the glyph box is scaled to the line box
// (ascent and descent keep their proportion), otherwise the glyphs are centred in it.
double baselineIn(double top, double box, const QFontMetricsF& fm, const TextStyle& style) {
    const double glyphs = fm.ascent() + fm.descent();
    if (style.lineHeight && glyphs > 0) {
        const double line = style.size * *style.lineHeight;
        return top + (box - line) / 2 + fm.ascent() * line / glyphs;
    }
    return top + (box - glyphs) / 2 + fm.ascent();
}

} // namespace

double TextBlock::height() const {
    return double(layOut(*this).lines.size()) * style.lineStep();
}

double TextBlock::naturalWidth() const {
    const QFontMetricsF fm(style.font());
    double w = 0;
    for (const QString& l : layOut(*this).lines) {
        w = std::max(w, fm.horizontalAdvance(l));
    }
    return w;
}

bool TextBlock::fits() const {
    const Laid laid = layOut(*this);
    if (laid.cut) {
        return false;
    }
    const QFontMetricsF fm(style.font());
    for (const QString& l : laid.lines) {
        if (fm.horizontalAdvance(l) > width + 0.01) {
            return false;
        }
    }
    return true;
}

void TextBlock::paint(QPainter& painter, QPointF topLeft) const {
    const QFont font = style.font();
    const QFontMetricsF fm(font);
    const double step = style.lineStep();
    painter.save();
    painter.setFont(font);
    painter.setPen(style.color);
    double y = topLeft.y();
    for (const QString& l : layOut(*this).lines) {
        const double w = fm.horizontalAdvance(l);
        double x = topLeft.x();
        if (align & Qt::AlignHCenter) {
            x += (width - w) / 2;
        } else if (align & Qt::AlignRight) {
            x += width - w;
        }
        painter.drawText(QPointF(x, baselineIn(y, step, fm, style)), l);
        y += step;
    }
    painter.restore();
}

namespace {

void paintLineLive(QPainter& painter, const QRectF& rect, const TextStyle& style, const QString& text,
                   Qt::Alignment align) {
    const QFont font = style.font();
    const QFontMetricsF fm(font);
    // A text measured to exactly the box's width fits; eliding rounds widths its own way and
    // would cut it. Measuring shapes the whole text, so a text that fits is measured once.
    const double full = fm.horizontalAdvance(text);
    const bool fits = full <= rect.width() + 0.5;
    const QString shown = fits ? text : fm.elidedText(text, Qt::ElideRight, rect.width());
    painter.save();
    painter.setFont(font);
    painter.setPen(style.color);
    const double w = fits ? full : fm.horizontalAdvance(shown);
    double x = rect.x();
    if (align & Qt::AlignHCenter) {
        x += (rect.width() - w) / 2;
    } else if (align & Qt::AlignRight) {
        x += rect.width() - w;
    }
    double baseline = baselineIn(rect.top(), rect.height(), fm, style);
    if (align & Qt::AlignTop) {
        baseline = baselineIn(rect.top(), style.lineStep(), fm, style);
    }
    painter.drawText(QPointF(x, baseline), shown);
    painter.restore();
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect inkOf(const QImage& image) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// A line whose glyphs Qt fills as outlines, drawn once into a picture at device pixels and
// afterwards copied. The picture is drawn at the same fraction of a device pixel as the line
// itself, so the copy shows the very same pixels.
void paintLineKept(QPainter& painter, const QRectF& rect, const TextStyle& style, const QString& text,
                   Qt::Alignment align) {
    const QTransform t = painter.deviceTransform();
    const double scale = t.m11();
    const QPointF at = t.map(rect.topLeft());
    const QPoint whole(int(std::floor(at.x())), int(std::floor(at.y())));
    const QPointF phase = at - QPointF(whole);
    const QString key =
        QStringLiteral("%1|%2|%3|%4|%5|%6|%7x%8|%9")
            .arg(style.family)
            .arg(style.size)
            .arg(style.weight)
            .arg(style.color.rgba(), 0, 16)
            .arg(style.letterSpacing.value_or(-1))
            .arg(style.lineHeight.value_or(-1))
            .arg(rect.width())
            .arg(rect.height())
            .arg(int(align)) +
        QStringLiteral("|%1|%2,%3|").arg(scale).arg(phase.x(), 0, 'f', 3).arg(phase.y(), 0, 'f', 3) + text;
    // The picture and where its top left lies from the box's whole device pixel.
    struct Kept {
        QImage picture;
        QPoint from;
    };
    static QCache<QString, Kept> kept(qsizetype{6} * 1024 * 1024); // cost in bytes
    const Kept* line = kept.object(key);
    Kept fresh;
    if (!line) {
        // Drawn with an em of room on every side for glyphs beyond the box, then cut to the ink.
        const int room = int(std::ceil(std::max(style.size, style.lineStep()) * scale));
        QImage canvas(int(std::ceil(phase.x() + rect.width() * scale)) + 2 * room,
                      int(std::ceil(phase.y() + rect.height() * scale)) + 2 * room,
                      QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        p.setRenderHints(painter.renderHints());
        p.translate(phase + QPointF(room, room));
        p.scale(scale, scale);
        p.translate(-rect.topLeft());
        paintLineLive(p, rect, style, text, align);
        p.end();
        const QRect ink = inkOf(canvas);
        fresh.picture = canvas.copy(ink);
        fresh.from = ink.topLeft() - QPoint(room, room);
        // Kept when it fits the budget; drawn from the local copy either way.
        kept.insert(key, new Kept(fresh), std::max<qsizetype>(1, fresh.picture.sizeInBytes()));
        line = &fresh;
    }
    if (!line->picture.isNull()) {
        copyToDevicePixel(painter, whole + line->from, line->picture);
    }
}

} // namespace

bool drawnAsOutlines(const QPainter& painter, const TextStyle& style) {
    // Qt's raster engine keeps glyphs up to 64 device pixels in its cache and fills larger
    // ones as outlines on every draw.
    constexpr double largestCached = 64;
    const double pixels = std::max(1, qRound(style.size));
    return pixels * pixels * std::abs(painter.deviceTransform().determinant()) >=
           largestCached * largestCached;
}

void paintLine(QPainter& painter, const QRectF& rect, const TextStyle& style, const QString& text,
               Qt::Alignment align) {
    const QTransform t = painter.deviceTransform();
    const bool plain = t.type() <= QTransform::TxScale && t.m11() == t.m22() && t.m11() > 0;
    if (keepOutlinedLines && plain && painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
        drawnAsOutlines(painter, style)) {
        paintLineKept(painter, rect, style, text, align);
        return;
    }
    paintLineLive(painter, rect, style, text, align);
}

double lineWidth(const TextStyle& style, const QString& text) {
    return QFontMetricsF(style.font()).horizontalAdvance(text);
}

TextStyle shrinkToFit(const TextStyle& style, const QString& text, double width, double minSize) {
    TextStyle s = style;
    while (s.size > minSize && lineWidth(s, text) > width) {
        s.size -= 0.5;
    }
    return s;
}

QLabel* plainLabel(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(style.font());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.color);
    label->setPalette(p);
    return label;
}

} // namespace torrelin
