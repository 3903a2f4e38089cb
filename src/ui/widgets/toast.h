#pragma once

#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace torrelin {

// A floating message near the bottom edge that hides itself after a while.
class Toast : public QWidget {
    Q_OBJECT
public:
    // Floats `bottomInset` above the parent's bottom edge, unless that would cover `avoid` (the
    // control the toast answers, in the parent's coordinates): then just above it, or below it
    // where there is no room above.
    Toast(const QString& text, std::chrono::milliseconds shownFor, QWidget* parent, int bottomInset,
          const QRect& avoid = {});
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    QTimer _timer;
};

} // namespace torrelin
