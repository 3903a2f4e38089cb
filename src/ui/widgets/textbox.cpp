/*
 * Shows wrapped text whose height depends on its width. No layout is kept: measuring, the fit test
 * and painting each build a fresh TextBlock from the same fields, so they break lines alike at the
 * same width. The setters store the new value, then ask for a new layout and a repaint.
 */
#include "ui/widgets/textbox.h"

#include "ui/widgets/textpaint.h"

#include <QPainter>

#include <cmath>

namespace torrelin {

TextBox::TextBox(const QString& text, const TextStyle& style, int maxLines, QWidget* parent,
                 Qt::Alignment align)
    : QWidget(parent), _text(text), _style(style), _maxLines(maxLines), _align(align) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextBox::setText(const QString& text) {
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TextBox::setMaxLines(int maxLines) {
    _maxLines = maxLines;
    updateGeometry();
    update();
}

int TextBox::heightForWidth(int width) const {
    // Rounded up: 40.2 becomes 41, so the last line keeps its full height.
    return int(std::ceil(TextBlock{_text, _style, double(width), _maxLines, _align}.height()));
}

QSize TextBox::sizeHint() const {
    const int w = width() > 0 ? width() : Metrics::windowWidth - 40;
    return {w, heightForWidth(w)};
}

bool TextBox::fits() const {
    return TextBlock{_text, _style, double(width()), _maxLines, _align}.fits();
}

void TextBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    TextBlock{_text, _style, double(width()), _maxLines, _align}.paint(p, QPointF(0, 0));
}

} // namespace torrelin
