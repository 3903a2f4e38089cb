#pragma once

#include "app/controller.h"
#include "ui/theme.h"
#include "ui/widgets/herogeometry.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/tappable.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace torrelin {

// The texts one state shows in the hero.
struct HomeCopy {
    QString chipText;
    std::optional<QString> hintText; // also the power button's accessible label
    QString line1;
    QString line2; // drawn in the palette's marker
    std::optional<QString> bodyText;
};

// `botSetting` is the service's bot handle, the last fallback of the key-reset text.
HomeCopy homeCopy(const ConnState& state, const QString& botSetting);
// The bot the key-reset state names: the handle sent with the change, the subscription's, the
// setting's; without "@".
QString stateBot(const ConnState& state, const QString& botSetting);
// The icon of a network name: "wifi", "monitor", "cell" or "globe".
QString networkIcon(const QString& name);
// The channel of a restricted-network route, without its mode prefixes.
QString channelText(const std::optional<QString>& route);
// "hh:mm:ss" since `since` (zero when absent or in the future); hours may pass 99.
QString elapsedText(const std::optional<QDateTime>& since, const QDateTime& now);

// The measured-speed line under the clock.
struct SpeedLine {
    QString text;
    QColor color;
    QString icon; // empty while measuring (a spinner is shown)
    bool tappable = false;
};
SpeedLine speedLine(const ConnState& state, const QDateTime& now);

// Durations of the home screen's motion.
struct HomeTiming {
    std::chrono::milliseconds palette{450};
    std::chrono::milliseconds onLevel{420};
    std::chrono::milliseconds alertLevel{420};
    std::chrono::milliseconds spinTurn{1500};
    std::chrono::milliseconds clockTick{1000};
    // No motion: every level jumps to its end (pictures and tests of the look).
    static HomeTiming still() {
        HomeTiming t;
        t.palette = t.onLevel = t.alertLevel = std::chrono::milliseconds{0};
        return t;
    }
};

// The power button: the whole 220 px drawing, pressable only in its central square.
class PowerOrb : public Tappable {
    Q_OBJECT

public:
    explicit PowerOrb(QWidget* parent = nullptr);
    void setLook(const OrbPainter& look);
    const OrbPainter& look() const { return _look; }
    // The pressable square in the widget's coordinates.
    QRect tapRect() const;

protected:
    void paintContent(QPainter& painter) override;
    void mousePressEvent(QMouseEvent* event) override;
    // A circle around the pressable centre.
    QPainterPath focusShape() const override;

private:
    OrbPainter _look;
};

// What a home screen is made with besides the controller.
struct HomeOptions {
    HomeTiming timing;
    std::function<QDateTime()> now; // the wall clock when absent
};

// The first tab: the power button on the lit horizon, the state in words, the checklist, the
// clock and speed, the cards and the actions of the state. Everything comes from the
// controller's getters; the screen keeps only its animations.
class HomeScreen : public QWidget {
    Q_OBJECT

public:
    using Options = HomeOptions;

    explicit HomeScreen(AppController& controller, Options options = {}, QWidget* parent = nullptr);
    ~HomeScreen() override;

    PowerOrb* orb() const { return _orb; }
    HeroGeometry geometry() const { return _geometry; }
    StatePalette shownPalette() const;
    // The power button's levels as painted now.
    double onLevel() const;
    double alertLevel() const;
    bool spinning() const;
    // The texts shown now.
    HomeCopy copy() const { return _copy; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void _sync();
    void _rebuild();
    void _layout();
    void _syncSpin();
    QDateTime _now() const;

    AppController& _c;
    Options _o;
    HeroGeometry _geometry;
    HomeCopy _copy;
    std::optional<VpnPhase> _phase;
    StatePalette _from = StatePalette::calm();
    StatePalette _to = StatePalette::calm();
    double _paletteT = 1;
    double _on = 0;
    double _alert = 0;
    double _spin = 0;
    QVariantAnimation _paletteAnim;
    QVariantAnimation _onAnim;
    QVariantAnimation _alertAnim;
    QVariantAnimation _spinAnim;
    PowerOrb* _orb = nullptr;
    QPointer<QWidget> _body;
    QPointer<QWidget> _bottom;
    QPointer<QWidget> _extra;
    int _bodyLines = 0; // the text's line limit before the layout takes lines away
};

} // namespace torrelin
