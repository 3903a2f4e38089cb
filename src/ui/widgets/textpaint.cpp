#include "ui/widgets/textpaint.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace torrelin {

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

void paintLine(QPainter& painter, const QRectF& rect, const TextStyle& style, const QString& text,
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
