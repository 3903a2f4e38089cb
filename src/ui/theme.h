#pragma once

#include "core/base/models.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QString>

#include <chrono>
#include <optional>

class QApplication;

namespace torrelin {

// The one dark colour vocabulary; paint code takes every colour from here.
namespace Colors {
inline const QColor background = QColor::fromRgba(0xFF030712);
inline const QColor surface = QColor::fromRgba(0xFF0A111E);
inline const QColor raised = QColor::fromRgba(0xFF0F1828); // dialogs, toasts, tooltips
inline const QColor text = QColor::fromRgba(0xFFF2F8FF);
inline const QColor textSecondary = QColor::fromRgba(0xFF8B95AD);
inline const QColor textMuted = QColor::fromRgba(0xFF566279);
// Muted small labels and marks on glass cards: the muted grey lifted to 3:1 against the card.
inline const QColor textMutedOnCard = QColor::fromRgba(0xFF65718A);
inline const QColor textPale = QColor::fromRgba(0xFFDCEBFF);
inline const QColor cyan = QColor::fromRgba(0xFF00D4FF);
inline const QColor onCyan = QColor::fromRgba(0xFF02131C);
inline const QColor blue = QColor::fromRgba(0xFF5B7FFF);
inline const QColor green = QColor::fromRgba(0xFF34D399);
inline const QColor red = QColor::fromRgba(0xFFFF4D6D);
inline const QColor amber = QColor::fromRgba(0xFFFBBF24);
inline const QColor border = QColor::fromRgba(0x1FFFFFFF); // white at 12 %
inline const QColor hoverOverlay = QColor::fromRgba(0x0AFFFFFF);
inline const QColor selection = QColor::fromRgba(0x5500D4FF);
inline const QColor iconPale = QColor::fromRgba(0xFFCFE9FF);
inline const QColor barrier = QColor::fromRgba(0xB302060E);
inline const QColor blockingBarrier = QColor::fromRgba(0xE602060E); // a dialog that cannot be dismissed
inline const QColor cyanPale = QColor::fromRgba(0xFF9EEBFF);        // typed keys, progress labels, handles
inline const QColor noticeText = QColor::fromRgba(0xFFCFF4FF);      // text of cyan note cards
inline const QColor notesPale = QColor::fromRgba(0xFFB7DCEB);       // release notes on the banner
inline const QColor errorPale = QColor::fromRgba(0xFFFFAAB9);       // error lines under inputs
inline const QColor fieldBackground = QColor::fromRgba(0xFF050B16);
inline const QColor dockBackground = QColor::fromRgba(0xC70C1320);
inline const QColor dockBorder = QColor::fromRgba(0x1AFFFFFF);    // white at 10 %
inline const QColor minimiseHover = QColor::fromRgba(0x14FFFFFF); // white at 8 %
inline const QColor closeHover = QColor::fromRgba(0x33FF4D6D);    // red at 20 %

// `color` at the given opacity (0..1), keeping its hue.
QColor withAlpha(const QColor& color, double opacity);
// Component-wise interpolation, alpha included.
QColor lerp(const QColor& a, const QColor& b, double t);
} // namespace Colors

// Font families, embedded with the program. The monospaced family's real name has a blank.
namespace Fonts {
inline const QString sans = QStringLiteral("Manrope");
inline const QString mono = QStringLiteral("JetBrains Mono");
// Registers the embedded font files once; true when both families are available.
bool load();
} // namespace Fonts

// Makes the embedded fonts and flags reachable (":/fonts", ":/flags"); safe to call often.
void initAssets();

// Three colours a connection state tints the scene with.
struct StatePalette {
    QColor accent;
    QColor secondary;
    QColor soft;

    static StatePalette of(VpnPhase phase);
    static StatePalette calm();
    static StatePalette protectedPalette();
    static StatePalette bypass();
    static StatePalette error();
    static StatePalette warning();
    static StatePalette lerp(const StatePalette& a, const StatePalette& b, double t);

    bool operator==(const StatePalette& other) const {
        return accent.rgba() == other.accent.rgba() && secondary.rgba() == other.secondary.rgba() &&
               soft.rgba() == other.soft.rgba();
    }
};
size_t qHash(const StatePalette& palette, size_t seed = 0) noexcept;

// The palette at a point of a change of state; the home screen drives t with an animation.
struct PaletteTween {
    StatePalette begin;
    StatePalette end;
    StatePalette at(double t) const { return StatePalette::lerp(begin, end, t); }
};

// A text style: family, logical pixel size, weight, colour, optional letter spacing (pixels)
// and line height (a multiple of the size).
struct TextStyle {
    QString family;
    double size = 14;
    int weight = 500;
    QColor color;
    std::optional<double> letterSpacing;
    std::optional<double> lineHeight;

    QFont font() const;
    // Distance between baselines for laid-out lines.
    double lineStep() const;
    TextStyle withColor(const QColor& c) const {
        auto s = *this;
        s.color = c;
        return s;
    }
    TextStyle withSize(double px) const {
        auto s = *this;
        s.size = px;
        return s;
    }
};

// Named options of `AppText.s` and `AppText.m`.
struct TextOptions {
    std::optional<QColor> color = std::nullopt;
    int w = 500;
    std::optional<double> ls = std::nullopt;
    std::optional<double> h = std::nullopt;
};

namespace AppText {
TextStyle s(double size, const TextOptions& options = {});
TextStyle m(const QColor& color, double size, const TextOptions& options = {});
TextStyle sub();
TextStyle pageTitle();
TextStyle headline(const std::optional<QColor>& color = std::nullopt);
TextStyle kicker(const std::optional<QColor>& color = std::nullopt);
TextStyle rowTitle(const QColor& color);
TextStyle rowSub();
} // namespace AppText

// Named animation curves: the usual cubic Béziers.
namespace Curves {
QEasingCurve easeOut();
QEasingCurve easeIn();
QEasingCurve easeOutCubic();
} // namespace Curves

// Sizes and durations shared by more than one control.
namespace Metrics {
inline constexpr int windowWidth = 420;
inline constexpr int windowHeight = 746;
inline constexpr int titleBarHeight = 46;
inline constexpr double borderWidth = 1.0;
inline constexpr int toastRadius = 14;
inline constexpr int toastSideInset = 18;
inline constexpr int toastBottomInset = 92;
inline constexpr int dialogRadius = 22;
inline constexpr int tooltipRadius = 8;
inline constexpr std::chrono::milliseconds tooltipDelay{500};
inline constexpr std::chrono::milliseconds themeChange{200};
} // namespace Metrics

// Sizes of the screens' own pieces: the root's title bar, dock and dialogs, the home screen's
// cards and checklist, the onboarding field.
namespace Pieces {
constexpr int dockInset = 16;
constexpr int dockRadius = 22;
constexpr int dockGap = 4;
constexpr int dockIconSize = 20;
constexpr double dockIconStroke = 1.8;
constexpr double dockLabelSize = 10.5;
constexpr double dockPressScale = 0.96;
constexpr int windowButton = 32;
constexpr int windowButtonRadius = 10;
constexpr int windowButtonIcon = 16;
constexpr int backIcon = 22;
constexpr int brandShield = 22;
constexpr int brandGap = 9;
constexpr double brandSize = 16;
constexpr double brandSpacing = -0.48;
constexpr double smallTitleSize = 17;
constexpr int sidePadding = 16;
constexpr int spinnerSize = 30;
constexpr double spinnerStroke = 2.6;
constexpr double pageSlide = 0.04;
constexpr int dialogWidth = 340;
constexpr int dialogPadding = 22;
constexpr int dialogButtonHeight = 44;

constexpr int screenMargin = 20;  // side margins of the home and onboarding bodies
constexpr int dockReserve = 92;   // room the dock keeps at the bottom of the home screen
constexpr int orbTapSquare = 150; // the power button's pressable centre
constexpr double orbPressScale = 0.97;
constexpr int cardRadius = 16;
constexpr int cardGap = 8;
constexpr int bannerHeight = 66;
constexpr int bannerPadding = 12;
constexpr int bannerTile = 38;
constexpr int bannerButtonWidth = 104;
constexpr int bannerButtonHeight = 34;
constexpr int stepMark = 22;
constexpr int stepRowGap = 10;
constexpr double stepTitleSize = 14;
constexpr double stepDetailSize = 12;
constexpr int tileGap = 10;
constexpr int flagSize = 20;
constexpr int keyFieldHeight = 48;
constexpr int keyFieldRadius = 14;
constexpr int pasteButton = 36;
} // namespace Pieces

// Styles of the floating pieces the root screen builds.
struct ToastStyle {
    QColor background = Colors::raised;
    QColor border = Colors::border;
    int radius = Metrics::toastRadius;
    TextStyle text;
    int sideInset = Metrics::toastSideInset;
    int bottomInset = Metrics::toastBottomInset;
};

struct DialogStyle {
    QColor background = Colors::raised;
    QColor border = Colors::border;
    int radius = Metrics::dialogRadius;
    TextStyle title;
    TextStyle content;
    QColor barrier = Colors::barrier;
};

struct TooltipStyle {
    QColor background = Colors::raised;
    QColor border = Colors::border;
    int radius = Metrics::tooltipRadius;
    TextStyle text;
    std::chrono::milliseconds delay = Metrics::tooltipDelay;
};

struct AppTheme {
    QString family = Fonts::sans;
    QColor text = Colors::text;
    QColor background = Colors::background;
    QColor primary = Colors::cyan;
    QColor onPrimary = Colors::onCyan;
    QColor secondary = Colors::blue;
    QColor onSecondary = Colors::text;
    QColor error = Colors::red;
    QColor onError = Colors::text;
    QColor surface = Colors::surface;
    QColor onSurface = Colors::text;
    QColor hoverOverlay = Colors::hoverOverlay;
    QColor cursor = Colors::cyan;
    QColor selection = Colors::selection;
    QColor progress = Colors::cyan;
    ToastStyle toast;
    DialogStyle dialog;
    TooltipStyle tooltip;

    // Palette, default font, tool-tip look and delay for the whole application.
    void apply(QApplication& app) const;
};

AppTheme buildAppTheme();

// The theme applied to the running application, once: palette, style, default font, embedded
// fonts, tool tips and the text fields' menu. The program's entry calls it, and every window
// of the interface (root, fatal screen) calls it when built, so the screenshot tool, tests and
// the program all draw under the same application-wide look.
void prepareInterface();

} // namespace torrelin
