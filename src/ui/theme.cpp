/*
 * Defines how the interface looks and puts that on the application. prepareInterface() is the way
 * in: it finds the running QApplication, marks it as themed, and has buildAppTheme() and
 * AppTheme::apply() do the work. apply() loads the embedded fonts first, which in turn needs the
 * resources registered by initAssets(). The colour, palette, text style and curve functions only
 * make values and keep no state. The one-time steps remember their outcome in static locals or on
 * the application object.
 */
#include "ui/theme.h"

#include "ui/widgets/textmenu.h"

#include <QApplication>
#include <QDirIterator>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QResource>
#include <QToolTip>

#include <algorithm>

// The resource initialiser is a global symbol; calling it keeps the linker from dropping the
// embedded assets out of the static library.
static void initUiResources() {
    // The macro declares the function it calls, so inside a namespace it would look for a
    // different symbol. initAssets() therefore goes through this wrapper at global scope.
    Q_INIT_RESOURCE(ui);
}

namespace torrelin {

namespace Colors {

// The opacity replaces the colour's own alpha and is not multiplied with it: a half-transparent
// colour given 0.12 ends at 0.12. Values outside 0 to 1 are clamped.
QColor withAlpha(const QColor& color, double opacity) {
    QColor c = color;
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

// Mixes each channel on a straight line, alpha included: a channel going from 0.2 to 0.6 stands at
// 0.3 when t is 0.25. t is expected within 0 to 1, as nothing clamps it here.
QColor lerp(const QColor& a, const QColor& b, double t) {
    const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

} // namespace Colors

void initAssets() {
    // The static exists for its initialiser, which the language runs once even if several threads
    // arrive together.
    static const bool done = [] {
        initUiResources();
        return true;
    }();
    Q_UNUSED(done);
}

namespace Fonts {

bool load() {
    // The fonts are registered on the first call, and later calls return the same answer, a failed
    // one included.
    static const bool loaded = [] {
        initAssets();
        // Stored uncompressed and handed over in place: reading them as files would put a
        // copy of every face on the heap, and the parts of a face never drawn stay unread.
        QDirIterator it(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf")});
        while (it.hasNext()) {
            const QResource face(it.next());
            if (face.compressionAlgorithm() == QResource::NoCompression) {
                // fromRawData() makes no copy, so the bytes must stay in place while the font is
                // in use; resources built into the program do.
                QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                    reinterpret_cast<const char*>(face.data()), qsizetype(face.size())));
            } else {
                // Compressed data cannot be used where it lies, so Qt reads such a face through
                // its resource path.
                QFontDatabase::addApplicationFont(face.fileName());
            }
        }
        // Success is judged by the family names the rest of the theme asks for, not by the files:
        // a face that registers under another name counts as missing.
        const auto families = QFontDatabase::families();
        return families.contains(sans) && families.contains(mono);
    }();
    return loaded;
}

} // namespace Fonts

// The colours are given in the order accent, secondary, soft, which lerp() also follows.
StatePalette StatePalette::calm() {
    return {QColor::fromRgba(0xFF00D4FF), QColor::fromRgba(0xFF5B7FFF), QColor::fromRgba(0xFF9EEBFF)};
}
StatePalette StatePalette::protectedPalette() {
    return {QColor::fromRgba(0xFF34D399), QColor::fromRgba(0xFF00D4FF), QColor::fromRgba(0xFFA0F5D7)};
}
StatePalette StatePalette::bypass() {
    return {QColor::fromRgba(0xFF5B7FFF), QColor::fromRgba(0xFF00D4FF), QColor::fromRgba(0xFFB4C8FF)};
}
StatePalette StatePalette::error() {
    return {QColor::fromRgba(0xFFFF4D6D), QColor::fromRgba(0xFFFF7A59), QColor::fromRgba(0xFFFFAAB9)};
}
StatePalette StatePalette::warning() {
    return {QColor::fromRgba(0xFFFBBF24), QColor::fromRgba(0xFFF59E0B), QColor::fromRgba(0xFFFDE08C)};
}

StatePalette StatePalette::of(VpnPhase phase) {
    // Without a default branch, a compiler that warns about unhandled enumerators can point here
    // when a phase is added. The return at the end covers values outside the enumeration.
    switch (phase) {
    case VpnPhase::noAccount:
    case VpnPhase::ready:
    case VpnPhase::connecting:
        return calm();
    case VpnPhase::protected_:
        return protectedPalette();
    case VpnPhase::bypass:
        return bypass();
    case VpnPhase::error:
    case VpnPhase::deleted:
    case VpnPhase::keyReset:
        return error();
    case VpnPhase::expired:
    case VpnPhase::freeOver:
    case VpnPhase::trialUsed:
    case VpnPhase::deviceLimit:
        return warning();
    }
    return calm();
}

StatePalette StatePalette::lerp(const StatePalette& a, const StatePalette& b, double t) {
    return {Colors::lerp(a.accent, b.accent, t), Colors::lerp(a.secondary, b.secondary, t),
            Colors::lerp(a.soft, b.soft, t)};
}

// rgba() packs eight bits per channel, so colours that differ by less than one such step share a
// hash. That costs a collision at most, since the hash does not decide equality.
size_t qHash(const StatePalette& palette, size_t seed) noexcept {
    return qHashMulti(seed, palette.accent.rgba(), palette.secondary.rgba(), palette.soft.rgba());
}

QFont TextStyle::font() const {
    QFont f(family);
    // Qt takes whole pixel sizes; half sizes of the design round up.
    f.setPixelSize(std::max(1, qRound(size)));
    f.setWeight(QFont::Weight(weight));
    f.setHintingPreference(QFont::PreferNoHinting);
    if (letterSpacing) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    }
    return f;
}

double TextStyle::lineStep() const {
    if (lineHeight) {
        return size * *lineHeight;
    }
    return QFontMetricsF(font()).lineSpacing();
}

namespace AppText {

TextStyle s(double size, const TextOptions& o) {
    return {Fonts::sans, size, o.w, o.color.value_or(Colors::text), o.ls, o.h};
}

// The colour comes from the first parameter; a colour set in the options is not read.
TextStyle m(const QColor& color, double size, const TextOptions& o) {
    return {Fonts::mono, size, o.w, color, o.ls, o.h};
}

TextStyle sub() {
    return {Fonts::sans, 14.5, 500, Colors::textSecondary, std::nullopt, 1.45};
}

TextStyle pageTitle() {
    return {Fonts::sans, 24, 800, Colors::text, -0.96, 1.1};
}

TextStyle headline(const std::optional<QColor>& color) {
    return {Fonts::sans, 33, 800, color.value_or(Colors::text), -1.485, 1.08};
}

TextStyle kicker(const std::optional<QColor>& color) {
    return {Fonts::mono, 10.5, 500, color.value_or(Colors::textMuted), 1.47, std::nullopt};
}

TextStyle rowTitle(const QColor& color) {
    return {Fonts::sans, 14.5, 700, color, -0.2, 1.25};
}

TextStyle rowSub() {
    return {Fonts::sans, 12, 500, Colors::textSecondary, std::nullopt, 1.3};
}

} // namespace AppText

namespace Curves {

// A segment starts where the last one ended, here at (0, 0), and the third point closes the curve
// at (1, 1). The first two are the control points: this curve slows towards its end, while
// easeIn() starts slowly.
QEasingCurve easeOut() {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment({0.0, 0.0}, {0.58, 1.0}, {1.0, 1.0});
    return c;
}

QEasingCurve easeIn() {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment({0.42, 0.0}, {1.0, 1.0}, {1.0, 1.0});
    return c;
}

QEasingCurve easeOutCubic() {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment({0.215, 0.61}, {0.355, 1.0}, {1.0, 1.0});
    return c;
}

} // namespace Curves

namespace {

// Tool tips come up after the theme's delay rather than the platform style's.
class ThemeStyle : public QProxyStyle {
public:
    explicit ThemeStyle(int tooltipDelayMs) : _delay(tooltipDelayMs) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // This one hint is answered here; the rest go on to the style underneath, so the widgets
        // keep their usual behaviour.
        if (hint == SH_ToolTip_WakeUpDelay) {
            return _delay;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    int _delay;
};

// Alpha is written as 0 to 255 like the other channels, so opaque white becomes
// rgba(255,255,255,255).
QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

// Only the text styles are set here; the other fields keep what AppTheme's default construction
// gives them.
AppTheme buildAppTheme() {
    AppTheme theme;
    theme.toast.text = AppText::s(13.5, {.w = 600});
    theme.dialog.title = AppText::s(18, {.w = 800, .ls = -0.4});
    theme.dialog.content = AppText::s(13.5, {.color = Colors::textSecondary, .h = 1.45});
    theme.tooltip.text = AppText::s(12, {.w = 600});
    return theme;
}

// Fonts come first, so that the families named by the text styles are known when they are used.
// The style sheet takes its values in number order: %1 to %3 are the tooltip's colours, %4 the
// radius and %5 to %7 the menu colours, so a new placeholder has to keep that order.
void AppTheme::apply(QApplication& app) const {
    Fonts::load();
    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, surface);
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::BrightText, onError);
    p.setColor(QPalette::Highlight, selection);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::ToolTipBase, tooltip.background);
    p.setColor(QPalette::ToolTipText, tooltip.text.color);
    p.setColor(QPalette::PlaceholderText, Colors::textMuted);
    p.setColor(QPalette::Link, primary);
    app.setPalette(p);

    TextStyle body = AppText::s(14);
    app.setFont(body.font());
    // The application takes ownership of the style and deletes it.
    app.setStyle(new ThemeStyle(int(tooltip.delay.count())));
    // Tool tips keep a font and palette of their own, so the application's settings are not enough
    // for them.
    QToolTip::setFont(tooltip.text.font());
    QToolTip::setPalette(p);
    // Menus (a text field's edit menu, the tray's) wear the tooltip's raised look.
    app.setStyleSheet(
        QStringLiteral("QToolTip { background-color: %1; color: %2; border: 1px solid %3; "
                       "border-radius: %4px; padding: 4px 8px; }"
                       "QMenu { background-color: %1; color: %5; border: 1px solid %3; border-radius: %4px; "
                       "padding: 5px; }"
                       "QMenu::item { padding: 6px 22px 6px 12px; border-radius: 6px; }"
                       "QMenu::item:selected { background-color: %6; }"
                       "QMenu::item:disabled { color: %7; }"
                       "QMenu::separator { height: 1px; background: %3; margin: 4px 6px; }")
            .arg(cssColor(tooltip.background), cssColor(tooltip.text.color), cssColor(tooltip.border))
            .arg(tooltip.radius)
            .arg(cssColor(text), cssColor(Colors::withAlpha(primary, 0.16)), cssColor(Colors::textMuted)));
    // The toolkit's own edit menu is English; every text field gets the Russian one.
    static QPointer<TextMenuFilter> menus;
    // Applying the theme again must not install a second filter. The application owns this one, so
    // the pointer turns null with it and a later application gets a new filter.
    if (!menus) {
        menus = new TextMenuFilter(&app);
        app.installEventFilter(menus);
    }
}

void prepareInterface() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The cast gives null when there is no application or only one without widgets. The mark sits
    // on the application object and not in a static, so a new application is themed again.
    if (!app || app->property("torrelinTheme").toBool()) {
        return;
    }
    // Set before the work starts, so a call arriving while the theme is being applied returns at
    // once.
    app->setProperty("torrelinTheme", true);
    buildAppTheme().apply(*app);
}

} // namespace torrelin
