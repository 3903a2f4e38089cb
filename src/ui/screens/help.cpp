/*
 * Builds two pages from ready-made widgets: the help tab, with its tiles, first-aid list and
 * report buttons, and the instructions page, with one card per topic. Each page's constructor
 * calls rebuildNow, and fill puts the widgets into the column it is handed. The tile and the
 * numbered line paint themselves, and the line reports a height for its width so that wrapped text
 * gets room. Button actions hold a plain pointer to the controller, which must therefore outlive
 * the screens, and they read changing state such as the support address at the moment of the
 * press.
 */
#include "ui/screens/help.h"

#include "core/base/async.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/textpaint.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace torrelin {

namespace {

namespace Look {
// The offsets in QuickTile::paintContent are laid out by hand for this height: the icon square
// runs from 16 to 54 and the label starts at 62, which leaves 50 pixels for up to two lines.
// Change them together.
constexpr int tileHeight = 112;
constexpr double tileRadius = 18;
constexpr int tileIcon = 38;
constexpr std::chrono::milliseconds tileHover{140};
constexpr int helpCircle = 20;
inline const QColor tileFill = Colors::surface;
inline const QColor tileHoverFill = QColor::fromRgba(0xFF0E1726);
inline const QColor tileBorder = Colors::border;
inline const QColor tileHoverBorder = Colors::withAlpha(Colors::cyan, 0.15);
} // namespace Look

TextStyle tileLabelStyle() {
    return AppText::s(12.5, {.w = 700, .h = 1.25});
}

} // namespace

// --- quick tile ---

QuickTile::QuickTile(const QString& icon, const QString& label, Action action, QWidget* parent)
    : Tappable(parent), _icon(icon), _label(label) {
    setTapAction(std::move(action));
    setHoverDuration(Look::tileHover);
    setPressScale(0.98);
    setFixedHeight(Look::tileHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QSize QuickTile::sizeHint() const {
    return {110, Look::tileHeight};
}

void QuickTile::paintContent(QPainter& p) {
    // One level drives both the border and the fill, so the two colours move in step between their
    // resting and hover values.
    const double h = hoverLevel();
    // The half-pixel inset puts the outline's centre on pixel centres, so a one-pixel stroke stays
    // sharp and is not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Colors::lerp(Look::tileBorder, Look::tileHoverBorder, h), Metrics::borderWidth));
    p.setBrush(Colors::lerp(Look::tileFill, Look::tileHoverFill, h));
    p.drawRoundedRect(box, Look::tileRadius, Look::tileRadius);
    const QRectF icon((width() - Look::tileIcon) / 2.0, 16, Look::tileIcon, Look::tileIcon);
    p.setPen(Qt::NoPen);
    p.setBrush(Colors::withAlpha(Colors::cyan, 0.12));
    p.drawRoundedRect(icon, 11, 11);
    // The glyph gets what is left of the icon square after 9 pixels on each side: 38 - 18 = 20.
    paintIcon(p, _icon, icon.adjusted(9, 9, -9, -9), Colors::cyan, 1.9);
    TextBlock{_label, tileLabelStyle(), double(width() - 16), 2, Qt::AlignHCenter}.paint(p, QPointF(8, 62));
}

// --- numbered line ---

NumberedLine::NumberedLine(int number, const QString& text, const TextStyle& style, int circle,
                           QWidget* parent)
    : QWidget(parent), _number(number), _text(text), _style(style), _circle(circle) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

// Measures the text at the same width paintEvent gives it: the full width less the circle and a
// gap of 12. With a circle of 20 and a width of 340 the text wraps at 308. The floor of 10 keeps
// the measurement meaningful for very narrow widths, and the result is never lower than the
// circle.
int NumberedLine::heightForWidth(int width) const {
    const double text = TextBlock{_text, _style, double(std::max(10, width - _circle - 12))}.height();
    return int(std::ceil(std::max<double>(text, _circle)));
}

QSize NumberedLine::sizeHint() const {
    // Before the first layout the widget may have no usable width, so 340 stands in for it when
    // estimating the height.
    return {300, heightForWidth(width() > 0 ? width() : 340)};
}

void NumberedLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the circle on the first text line, not on the whole block: a line step of 24 with a
    // circle of 20 gives an offset of 2. When the line is lower than the circle the offset stays
    // at 0, so the circle is not cut at the top.
    const double top = std::max(0.0, (_style.lineStep() - _circle) / 2.0);
    const QRectF circle(0, top, _circle, _circle);
    p.setPen(QPen(Colors::withAlpha(Colors::cyan, 0.4), Metrics::borderWidth));
    p.setBrush(Colors::withAlpha(Colors::cyan, 0.14));
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    paintLine(p, circle, AppText::m(Colors::cyan, _circle * 0.55, {.w = 700}), QString::number(_number),
              Qt::AlignCenter);
    TextBlock{_text, _style, double(width() - _circle - 12)}.paint(p, QPointF(_circle + 12, 0));
}

// --- help tab ---

HelpScreen::HelpScreen(AppController& controller, QWidget* parent)
    : ControllerScreen(controller, true, parent) {
    // Called from this constructor because a virtual call made in the base constructor would not
    // reach this class's fill.
    rebuildNow();
}

void HelpScreen::fill(QVBoxLayout* column) {
    AppController* c = &_c;
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    auto* check = new QuickTile(QStringLiteral("pulse"), QStringLiteral("Проверить соединение"),
                                [c] { c->nav().openPage(AppPage::diag); });
    check->setObjectName(QStringLiteral("tile-diag"));
    auto* support = new QuickTile(
        QStringLiteral("headset"),
        _c.support().unread() ? QStringLiteral("Поддержка · новый ответ") : QStringLiteral("Поддержка"), [c] {
            // The label is chosen when the page is filled, but the way to support is chosen on the
            // press, so an account that gains or loses API access in between is still sent to the
            // right place.
            if (c->account().hasApi()) {
                c->nav().openPage(AppPage::support);
            } else {
                c->addresses().open(c->addresses().supportUrl());
            }
        });
    support->setObjectName(QStringLiteral("tile-support"));
    auto* guide = new QuickTile(QStringLiteral("book"), QStringLiteral("Инструкции"),
                                [c] { c->nav().openPage(AppPage::guide); });
    guide->setObjectName(QStringLiteral("tile-guide"));
    tiles->addWidget(check, 1);
    tiles->addWidget(support, 1);
    tiles->addWidget(guide, 1);
    column->addLayout(tiles);

    column->addWidget(sectionHeading(QStringLiteral("Если не работает")));
    auto* card = new GlassCard(16, 18);
    card->column()->setSpacing(12);
    const QStringList steps = {
        QStringLiteral("Нажмите «Проверить соединение» — за 10 секунд найдём, на каком шаге обрыв."),
        QStringLiteral("Скопируйте отчёт и пришлите его в поддержку — так ответим быстрее."),
        QStringLiteral(
            "Если связь ограничена, VPN сам включит режим «Сложная сеть» — ничего делать не нужно."),
    };
    for (int i = 0; i < steps.size(); ++i) {
        // The loop index starts at 0 and the printed number at 1, so the order of the strings
        // above is the order the user sees.
        card->column()->addWidget(new NumberedLine(
            i + 1, steps[i], AppText::s(13.5, {.color = Colors::textPale, .h = 1.4}), Look::helpCircle));
    }
    column->addWidget(card);

    // The copy action keeps a guarded pointer to the screen: it turns null if the screen is
    // destroyed, where a plain pointer would dangle.
    const QPointer<QWidget> self(this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* copy = new GhostButton(
        QStringLiteral("Скопировать отчёт"), QStringLiteral("copy"),
        [self, c] { copyReport(self.data(), *c); }, 48, false, 13.5);
    copy->setObjectName(QStringLiteral("copy-report"));
    auto* logs = new GhostButton(
        QStringLiteral("Открыть папку логов"), QStringLiteral("folder"), [c] { c->reports().openLogDir(); },
        48, false, 13.5);
    logs->setObjectName(QStringLiteral("open-logs"));
    buttons->addWidget(copy, 1);
    buttons->addWidget(logs, 1);
    column->addLayout(buttons);
    column->addSpacing(8);
    column->addWidget(versionFooter(_c.options().build.appVersion));
}

// --- instructions ---

GuideScreen::GuideScreen(AppController& controller, QWidget* parent)
    : ControllerScreen(controller, false, parent) {
    rebuildNow();
}

void GuideScreen::fill(QVBoxLayout* column) {
    const QString bot = _c.options().build.botHandle;
    const QString site = _c.options().build.siteHost;
    // Each entry is a card heading with its lines. Adding a card or a line here is enough, because
    // the loop below derives the widgets and numbers from the list. The bot name and site host
    // come from the build options, so the texts follow the build.
    const QList<std::pair<QString, QStringList>> cards = {
        {QStringLiteral("Как подключиться"),
         {QStringLiteral("Возьмите ссылку-подписку в боте @") + bot +
              QStringLiteral(" или в личном кабинете («Скопировать мою подписку»)."),
          QStringLiteral("Вставьте её на первом экране и нажмите «Войти»."),
          QStringLiteral("Нажмите большую кнопку. Сервер подберётся сам — выбирать ничего не нужно.")}},
        {QStringLiteral("Режим «Сложная сеть»"),
         {QStringLiteral(
              "Если мобильный интернет ограничен и обычные серверы не открываются, приложение само "
              "включает режим «Сложная сеть»."),
          QStringLiteral(
              "Когда связь станет обычной, приложение само вернётся на быстрые серверы в Европе.")}},
        {QStringLiteral("Мимо VPN"),
         {QStringLiteral("Банки, Госуслуги и маркетплейсы уже идут напрямую — ничего настраивать не нужно."),
          QStringLiteral("Свои сайты можно добавить во вкладке «Мимо VPN».")}},
        {QStringLiteral("Компьютер"),
         {QStringLiteral(
              "Крестик не выключает VPN: приложение уходит к часам справа внизу (значок может прятаться "
              "под стрелкой ^)."),
          QStringLiteral("Выйти полностью — правый клик по значку → «Выход»."),
          QStringLiteral("В настройках можно включить запуск вместе с Windows.")}},
        {QStringLiteral("Если что-то не работает"),
         {QStringLiteral("«Помощь» → «Проверить соединение» — за 10 секунд найдём, где обрыв."),
          QStringLiteral(
              "Ошибки и медленную скорость приложение само присылает нам — мы видим проблему и чиним."),
          QStringLiteral("Вопрос — «Помощь» → «Поддержка»: ответим прямо в приложении.")}},
        {QStringLiteral("Другое устройство"),
         {QStringLiteral("Скачайте Torrelin для телефона или компьютера на ") + site +
              QStringLiteral("/app."),
          QStringLiteral("Вставьте ту же ссылку-подписку — устройство добавится в вашу подписку."),
          QStringLiteral("Лишнее устройство можно удалить в личном кабинете, раздел «Устройства».")}},
    };
    for (const auto& [heading, lines] : cards) {
        auto* card = new GlassCard(16, 18);
        card->column()->setSpacing(10);
        card->column()->addWidget(new TextView(heading, AppText::s(15.5, {.w = 800})));
        // Numbering starts again at 1 in each card, as the index belongs to the inner loop.
        for (int i = 0; i < lines.size(); ++i) {
            card->column()->addWidget(new NumberedLine(
                i + 1, lines[i], AppText::s(13.5, {.color = Colors::textPale, .h = 1.4}), 22));
        }
        column->addWidget(card);
    }
    AppController* c = &_c;
    // This button opens the support address directly, without the choice between page and address
    // that the help tab's tile makes.
    auto* write = new GhostButton(QStringLiteral("Написать в поддержку"), QStringLiteral("headset"),
                                  [c] { c->addresses().open(c->addresses().supportUrl()); });
    write->setObjectName(QStringLiteral("guide-support"));
    column->addWidget(write);
}

} // namespace torrelin
