/*
 * Lays out and paints the parts of a page: a glass card with the tiles and lists built on it,
 * rows, notes and the scrolling body that holds them. Rows and notes have a height that depends on
 * their width, so heightForWidth measures the text, resizeEvent places the side widgets and
 * painting works out the same text width once more. Those three steps must agree, or text is cut
 * off or runs under a side widget. Leading and trailing widgets are reparented to their host but
 * placed by hand, outside any layout.
 */
#include "ui/widgets/cards.h"

#include "ui/widgets/glow.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/textpaint.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace torrelin {

namespace {

// The lit glow sits above the card's children and lets the pointer through.
class LitOverlay : public QWidget {
public:
    LitOverlay(const QColor& color, double radius, QWidget* parent)
        : QWidget(parent), _color(color), _radius(radius) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        _picture.paint(p, r, {}, true, [&](QPainter& p) {
            // paintLit is given the plain rectangle, so the clip is what keeps the light inside
            // the card's rounded corners.
            p.setClipPath(roundedPath(r, _radius));
            paintLit(p, r, _color);
        });
    }

private:
    QColor _color;
    double _radius;
    BackgroundCache _picture;
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Colors::withAlpha(Qt::white, 0.06));
    }
};

// ListRow measures, places and paints with these values, so changing one here keeps the steps in
// line. The 8 pixels before the chevron are written out in both _textWidth and resizeEvent and
// have to change together.
constexpr double rowPadX = 14;
constexpr double rowPadY = 12;
constexpr double rowGap = 12;
constexpr double chevronSize = 16;

} // namespace

GlassCard::GlassCard(int innerSpacing, double radius, const QColor& border, bool lit, const QColor& litColor,
                     QWidget* parent)
    : QWidget(parent), _radius(radius), _border(border) {
    _column = new QVBoxLayout(this);
    // The larger bottom margin keeps children on the card and off the shadow: a spacing of 16
    // gives 28 at the bottom.
    _column->setContentsMargins(innerSpacing, innerSpacing, innerSpacing, innerSpacing + shadowBelow);
    _column->setSpacing(8);
    if (lit) {
        _lit = new LitOverlay(litColor, radius, this);
    }
}

QRectF GlassCard::cardRect() const {
    return QRectF(0, 0, width(), height() - shadowBelow);
}

// The overlay is not part of the layout, so it gets its geometry here. Children added after the
// constructor stack above it, which is why it is raised again on each resize.
void GlassCard::resizeEvent(QResizeEvent* event) {
    if (_lit) {
        _lit->setGeometry(cardRect().toRect());
        _lit->raise();
    }
    QWidget::resizeEvent(event);
}

void GlassCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    // Radius and border are fixed at construction, so size and scale are the whole key.
    _background.paint(p, QRectF(rect()), {}, true, [&](QPainter& p) {
        // The shadow shape reaches 2 pixels below the card, leaving 10 of the strip for its soft
        // edge.
        Glow::draw(p, QStringLiteral("card.shadow"), roundedPath(card.adjusted(10, 10, -10, 2), _radius), 5,
                   QColor::fromRgba(0x8C000000));
        QLinearGradient fill(card.topLeft(), card.bottomLeft());
        fill.setColorAt(0, QColor::fromRgba(0xFF161D29));
        fill.setColorAt(1, QColor::fromRgba(0xFF0E1521));
        const QRectF edge = card.adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(_border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(edge, _radius, _radius);
    });
}

IconTile::IconTile(const QString& icon, int size, bool bright, const std::optional<QColor>& iconColor,
                   QWidget* parent)
    : QWidget(parent), _icon(icon), _size(size), _bright(bright), _iconColor(iconColor) {
    setFixedSize(size, size);
    // The pointer passes through the tile, so a press on it reaches the widget that holds it, such
    // as a tappable row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Corner and icon scale with the tile: a size of 40 gives a radius of 12 and an icon of 20.
    const double radius = 0.3 * _size;
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    if (_bright) {
        // The tile has no margin for a glow, so the glow shape is drawn in by 4 pixels to leave it
        // room.
        Glow::draw(p, QStringLiteral("icontile.glow"), roundedPath(r.adjusted(4, 4, -4, -4), radius), 3,
                   Colors::withAlpha(Colors::cyan, 0.5));
        fill.setColorAt(0, QColor::fromRgba(0xFFF2FDFF));
        fill.setColorAt(1, QColor::fromRgba(0xFF9EEBFF));
        p.setPen(QPen(Colors::withAlpha(Qt::white, 0.6), 1));
    } else {
        fill.setColorAt(0, QColor::fromRgba(0xFF1B2538));
        fill.setColorAt(1, QColor::fromRgba(0xFF0B121E));
        p.setPen(QPen(Colors::withAlpha(Qt::white, 0.08), 1));
    }
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    // A colour given by the caller wins; otherwise the icon is dark on a bright tile and pale on a
    // dark one.
    const QColor iconColor =
        _iconColor.value_or(_bright ? QColor::fromRgba(0xFF03202D) : QColor::fromRgba(0xFFCFE9FF));
    const double icon = 0.5 * _size;
    paintIcon(p, _icon, QRectF(r.center().x() - icon / 2, r.center().y() - icon / 2, icon, icon), iconColor,
              1.8);
}

TextStyle InfoTile::labelStyle() {
    return AppText::m(Colors::textMutedOnCard, 10.5, {.ls = 1.0});
}

TextStyle InfoTile::valueStyle() {
    return AppText::s(15.5, {.w = 800});
}

InfoTile::InfoTile(const QString& label, const QString& value, QWidget* leading, QWidget* parent)
    : GlassCard(14, 18, Colors::border, false, Colors::cyan, parent), _label(label), _value(value),
      _leading(leading) {
    // Top padding, label line, gap, value line and bottom padding make 70, and the shadow strip
    // brings it to 82. _valueRect() and paintEvent repeat these numbers and must follow any
    // change.
    setFixedHeight(14 + 14 + 6 + 22 + 14 + shadowBelow);
    if (leading) {
        leading->setParent(this);
    }
}

// The value line starts at y 34, to the right of the leading widget if there is one. With a
// leading widget 20 wide in a tile 200 wide, x is 42 and 144 remain for the text. If that widget
// has been deleted, the QPointer is null and the value moves back to 14.
QRectF InfoTile::_valueRect() const {
    double x = 14;
    if (_leading) {
        x += _leading->width() + 8;
    }
    return QRectF(x, 14 + 14 + 6, width() - x - 14, 22);
}

void InfoTile::resizeEvent(QResizeEvent* event) {
    if (_leading) {
        const QRectF v = _valueRect();
        // Centres the widget on the value line, not on the card: the line's middle is at 45, so a
        // widget 20 tall sits at 35.
        _leading->move(14, int(v.center().y() - _leading->height() / 2.0));
    }
    GlassCard::resizeEvent(event);
}

void InfoTile::paintEvent(QPaintEvent* event) {
    // The base class must paint first, as its card would cover the text. Its painter has ended by
    // the time it returns, which matters because a widget can have only one active painter.
    GlassCard::paintEvent(event);
    QPainter p(this);
    paintLine(p, QRectF(14, 14, width() - 28, 14), labelStyle(), _label.toUpper());
    paintLine(p, _valueRect(), valueStyle(), _value);
}

ListRow::ListRow(const QString& title, const QString& subtitle, QWidget* leading, QWidget* trailing,
                 Action action, bool chevron, const QColor& titleColor, QWidget* parent)
    : Tappable(parent), _title(title), _subtitle(subtitle), _leading(leading), _trailing(trailing),
      _chevron(chevron), _titleColor(titleColor) {
    setPressScale(0.99);
    setTapAction(std::move(action));
    setAccessibleName(title);
    if (leading) {
        leading->setParent(this);
    }
    if (trailing) {
        trailing->setParent(this);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes off what the side elements need. A row 380 wide with a leading widget of 40 and a chevron
// leaves 380 - 28 - 52 - 24 = 276. The floor of 10 keeps a very narrow row from asking for a zero
// or negative text width.
double ListRow::_textWidth(int width) const {
    double w = width - 2 * rowPadX;
    if (_leading) {
        w -= _leading->width() + rowGap;
    }
    if (_trailing) {
        w -= _trailing->width() + rowGap;
    }
    if (_chevron) {
        w -= chevronSize + 8;
    }
    return std::max(10.0, w);
}

// The 2 pixels between title and subtitle and the limit of 2 must match paintContent, or the
// painted subtitle would not fit the measured height.
double ListRow::_textHeight(int width) const {
    double h = AppText::rowTitle(_titleColor).lineStep();
    if (!_subtitle.isEmpty()) {
        h += 2 + TextBlock{_subtitle, AppText::rowSub(), _textWidth(width), 2}.height();
    }
    return h;
}

// The tallest of text, leading and trailing widget decides, with 12 pixels above and below. Text
// of 38 beside a widget of 40 gives 64. Rounding up keeps a fraction of a pixel from being cut
// off.
int ListRow::heightForWidth(int width) const {
    double h = _textHeight(width);
    if (_leading) {
        h = std::max<double>(h, _leading->height());
    }
    if (_trailing) {
        h = std::max<double>(h, _trailing->height());
    }
    return int(std::ceil(h + 2 * rowPadY));
}

QSize ListRow::sizeHint() const {
    // 380 is only a nominal width for the hint; the height for the real width comes from
    // heightForWidth().
    return {380, heightForWidth(380)};
}

// Title and subtitle are centred as one block: in a row 64 tall, a block of 38 starts at y 13.
QRectF ListRow::textRect() const {
    double x = rowPadX;
    if (_leading) {
        x += _leading->width() + rowGap;
    }
    const double h = _textHeight(width());
    return QRectF(x, (height() - h) / 2, _textWidth(width()), h);
}

QRectF ListRow::titleRect() const {
    const QRectF t = textRect();
    return QRectF(t.x(), t.y(), t.width(), AppText::rowTitle(_titleColor).lineStep());
}

void ListRow::resizeEvent(QResizeEvent* event) {
    if (_leading) {
        _leading->move(int(rowPadX), (height() - _leading->height()) / 2);
    }
    if (_trailing) {
        // The trailing widget ends where the chevron's share begins: at 342 in a row 380 wide with
        // a chevron, at 366 without.
        double right = width() - rowPadX - (_chevron ? chevronSize + 8 : 0);
        _trailing->move(int(right - _trailing->width()), (height() - _trailing->height()) / 2);
    }
    Tappable::resizeEvent(event);
}

void ListRow::paintContent(QPainter& p) {
    const QRectF title = titleRect();
    paintLine(p, title, AppText::rowTitle(_titleColor), _title);
    if (!_subtitle.isEmpty()) {
        TextBlock{_subtitle, AppText::rowSub(), title.width(), 2}.paint(
            p, QPointF(title.x(), title.bottom() + 2));
    }
    if (_chevron) {
        paintIcon(
            p, QStringLiteral("chev"),
            QRectF(width() - rowPadX - chevronSize, (height() - chevronSize) / 2.0, chevronSize, chevronSize),
            Colors::textMutedOnCard, 2.0);
    }
}

ListCard::ListCard(const QList<ListRow*>& rows, QWidget* parent)
    : GlassCard(0, 18, Colors::border, false, Colors::cyan, parent) {
    // Together with the zero inner spacing this lets rows and dividers touch and span the whole
    // card; the rows bring their own padding.
    column()->setSpacing(0);
    for (ListRow* row : rows) {
        addRow(row);
    }
}

void ListCard::addRow(ListRow* row) {
    // A divider goes in front of each row but the first, so three rows get two dividers and none
    // trails at the end.
    if (_rows++ > 0) {
        column()->addWidget(new Divider(this));
    }
    column()->addWidget(row);
}

TextStyle NoteCard::textStyle(const QColor& color) {
    return AppText::s(12.5, {.color = color, .h = 1.4});
}

// Without a text colour the accent is blended 70% towards white, which keeps the text tinted but
// lighter than the icon.
NoteCard::NoteCard(const QString& text, const QString& icon, const QColor& accent,
                   const std::optional<QColor>& textColor, QWidget* trailing, int maxLines, QWidget* parent)
    : QWidget(parent), _text(text), _icon(icon), _accent(accent),
      _textColor(textColor.value_or(Colors::lerp(accent, Qt::white, 0.7))), _trailing(trailing),
      _maxLines(maxLines) {
    if (trailing) {
        trailing->setParent(this);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

double NoteCard::_textWidth(int width) const {
    // Left margin, icon, gap and right margin take 50, so a note 380 wide has 330 for text.
    // paintEvent uses the same numbers for the icon and text positions.
    double w = width - 12 - 16 - 10 - 12;
    if (_trailing) {
        w -= _trailing->width() + 8;
    }
    return std::max(10.0, w);
}

int NoteCard::heightForWidth(int width) const {
    const double text = TextBlock{_text, textStyle(_textColor), _textWidth(width), _maxLines}.height();
    // The icon's 16 is the least content height, so with 12 above and below a note is at least 40
    // tall.
    return int(std::ceil(std::max(16.0, text) + 24));
}

QSize NoteCard::sizeHint() const {
    return {380, heightForWidth(380)};
}

void NoteCard::resizeEvent(QResizeEvent* event) {
    if (_trailing) {
        // Pinned to the top right corner, so it stays beside the first line however long the text
        // gets.
        _trailing->move(width() - 10 - _trailing->width(), 8);
    }
    QWidget::resizeEvent(event);
}

void NoteCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The accent is fixed at construction, so size and scale are the whole key.
    _background.paint(p, QRectF(rect()), {}, true, [&](QPainter& p) {
        p.setPen(QPen(Colors::withAlpha(_accent, 0.25), 1));
        p.setBrush(Colors::withAlpha(_accent, 0.07));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
    });
    const TextStyle style = textStyle(_textColor);
    const double firstLine = style.lineStep();
    // The icon is centred on the first text line, not on the whole block; a line step of 18 moves
    // it down by 1.
    paintIcon(p, _icon, QRectF(12, 12 + (firstLine - 16) / 2, 16, 16), _accent, 2.0);
    TextBlock{_text, style, _textWidth(width()), _maxLines}.paint(p, QPointF(12 + 16 + 10, 12));
}

PageBody::PageBody(const QColor& glowColor, int bottomSpacing, QWidget* parent) : QWidget(parent) {
    _glow = new PageGlow(glowColor, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, titleBarSpace, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The glow lies behind the scroll area, so the area, its viewport and the content widget all
    // have to leave their backgrounds unpainted.
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(18, 6, 18, bottomSpacing);
    _column->setSpacing(12);
    // This stretch takes up the spare height and holds a short page's widgets at the top. It must
    // remain the last item, since addWidget and addSpacing insert just before it.
    _column->addStretch(1);
    // Qt expects the content's layout to be in place before setWidget, which also hands the
    // content over to the scroll area.
    _scroll->setWidget(content);
    outer->addWidget(_scroll);
    _glow->lower();
}

void PageBody::resizeEvent(QResizeEvent* event) {
    // The glow covers the whole page, including the strip that the layout's top margin keeps free
    // for the title bar.
    _glow->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void PageBody::addWidget(QWidget* child) {
    // The last index belongs to the stretch: with two widgets present the count is 3, so the new
    // one goes in at 2.
    _column->insertWidget(_column->count() - 1, child);
}

void PageBody::addSpacing(int pixels) {
    _column->insertSpacing(_column->count() - 1, pixels);
}

} // namespace torrelin
