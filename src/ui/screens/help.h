#pragma once

#include "ui/screens/screenkit.h"
#include "ui/widgets/tappable.h"

#include <QVariantAnimation>

namespace torrelin {

// A tall tile with an icon and a centred two-line label; it lifts on hover.
class QuickTile : public Tappable {
    Q_OBJECT

public:
    QuickTile(const QString& icon, const QString& label, Action action, QWidget* parent = nullptr);
    QString label() const { return _label; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter) override;

private:
    QString _icon;
    QString _label;
};

// One numbered line: the number in a small cyan circle, then the text.
class NumberedLine : public QWidget {
    Q_OBJECT

public:
    NumberedLine(int number, const QString& text, const TextStyle& style, int circle,
                 QWidget* parent = nullptr);
    QString text() const { return _text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int _number;
    QString _text;
    TextStyle _style;
    int _circle;
};

// The help tab: quick ways to the check, support and instructions, and what to do first.
class HelpScreen : public ControllerScreen {
    Q_OBJECT

public:
    explicit HelpScreen(AppController& controller, QWidget* parent = nullptr);

protected:
    void fill(QVBoxLayout* column) override;
};

// The instructions page.
class GuideScreen : public ControllerScreen {
    Q_OBJECT

public:
    explicit GuideScreen(AppController& controller, QWidget* parent = nullptr);

protected:
    void fill(QVBoxLayout* column) override;
};

} // namespace torrelin
