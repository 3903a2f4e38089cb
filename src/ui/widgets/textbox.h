#pragma once

#include "ui/theme.h"

#include <QWidget>

namespace torrelin {

// A block of wrapped plain text with an optional line limit (the last line then ends in an
// ellipsis). Its height follows from its width.
class TextBox : public QWidget {
    Q_OBJECT

public:
    TextBox(const QString& text, const TextStyle& style, int maxLines = 0, QWidget* parent = nullptr,
            Qt::Alignment align = Qt::AlignLeft);
    QString text() const { return _text; }
    void setText(const QString& text);
    void setMaxLines(int maxLines);
    int maxLines() const { return _maxLines; }
    const TextStyle& style() const { return _style; }
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;
    // Every character fits in the line limit at the current width.
    bool fits() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    TextStyle _style;
    int _maxLines;
    Qt::Alignment _align;
};

} // namespace torrelin
