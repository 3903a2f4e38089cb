#pragma once

#include "ui/widgets/tappable.h"

#include <QList>
#include <QWidget>

#include <chrono>
#include <optional>

namespace torrelin {

class Desktop;

// The strip across the top of the window: brand or title, optional back and settings, and the
// window's own minimise and close buttons. Without a desktop shell the window actions do nothing.
class AppTitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds windowButtonHover{120};
    struct Options {
        Desktop* shell = nullptr;
        std::optional<QString> title;
        Tappable::Action back;
        Tappable::Action settings;
        bool large = true;
        // What the close button hands over to (the controller's close request).
        Tappable::Action close;
    };

    explicit AppTitleBar(Options options, QWidget* parent = nullptr);
    std::optional<QString> title() const { return _o.title; }
    // Minimise and close, which the keyboard reaches last.
    QList<QWidget*> windowButtons() const { return _windowButtons; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    Options _o;
    QWidget* _left = nullptr;
    QWidget* _right = nullptr;
    QList<QWidget*> _windowButtons;
};

} // namespace torrelin
