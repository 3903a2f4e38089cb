#pragma once

#include "ui/theme.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/tappable.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;
class QScrollArea;

namespace torrelin {

// A dark glass card; its shadow falls into `shadowBelow` pixels under the card. Children go
// into layout(), inset by the inner spacing.
class GlassCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int shadowBelow = 12;

    explicit GlassCard(int innerSpacing = 16, double radius = 18, const QColor& border = Colors::border,
                       bool lit = false, const QColor& litColor = Colors::cyan, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return _column; }
    QRectF cardRect() const;
    double radius() const { return _radius; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    double _radius;
    QColor _border;
    QVBoxLayout* _column;
    QWidget* _lit = nullptr;
    BackgroundCache _background;
};

// A rounded square holding one icon.
class IconTile : public QWidget {
    Q_OBJECT

public:
    IconTile(const QString& icon, int size = 40, bool bright = false,
             const std::optional<QColor>& iconColor = std::nullopt, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _icon;
    int _size;
    bool _bright;
    std::optional<QColor> _iconColor;
};

// A label over a value, on a glass card.
class InfoTile : public GlassCard {
    Q_OBJECT

public:
    InfoTile(const QString& label, const QString& value, QWidget* leading = nullptr,
             QWidget* parent = nullptr);
    QString value() const { return _value; }
    static TextStyle labelStyle();
    static TextStyle valueStyle();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QRectF _valueRect() const;
    QString _label;
    QString _value;
    QPointer<QWidget> _leading;
};

// One row of a list: leading element, title and optional subtitle, trailing element, chevron.
class ListRow : public Tappable {
    Q_OBJECT

public:
    ListRow(const QString& title, const QString& subtitle = {}, QWidget* leading = nullptr,
            QWidget* trailing = nullptr, Action action = {}, bool chevron = false,
            const QColor& titleColor = Colors::text, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;
    // Where title and subtitle are drawn, for layout checks.
    QRectF titleRect() const;
    QRectF textRect() const;

protected:
    void paintContent(QPainter& painter) override;
    void resizeEvent(QResizeEvent*) override;

private:
    double _textWidth(int width) const;
    double _textHeight(int width) const;
    QString _title;
    QString _subtitle;
    QPointer<QWidget> _leading;
    QPointer<QWidget> _trailing;
    bool _chevron;
    QColor _titleColor;
};

// A glass card of rows separated by thin dividers.
class ListCard : public GlassCard {
    Q_OBJECT

public:
    explicit ListCard(const QList<ListRow*>& rows = {}, QWidget* parent = nullptr);
    void addRow(ListRow* row);

private:
    int _rows = 0;
};

// A tinted note with an icon; outside text is shown exactly as given.
class NoteCard : public QWidget {
    Q_OBJECT

public:
    NoteCard(const QString& text, const QString& icon, const QColor& accent,
             const std::optional<QColor>& textColor = std::nullopt, QWidget* trailing = nullptr,
             int maxLines = 0, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;
    QString text() const { return _text; }
    static TextStyle textStyle(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    double _textWidth(int width) const;
    QString _text;
    QString _icon;
    QColor _accent;
    QColor _textColor;
    QPointer<QWidget> _trailing;
    int _maxLines;
    BackgroundCache _background;
};

// The page glow behind a scrolling column, below the title bar.
class PageBody : public QWidget {
    Q_OBJECT

public:
    static constexpr int titleBarSpace = 46;

    explicit PageBody(const QColor& glowColor = Colors::cyan, int bottomSpacing = 92,
                      QWidget* parent = nullptr);
    void addWidget(QWidget* child);
    void addSpacing(int pixels);
    QVBoxLayout* column() const { return _column; }
    QScrollArea* scrollArea() const { return _scroll; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _glow;
    QScrollArea* _scroll;
    QVBoxLayout* _column;
};

} // namespace torrelin
