// The window is fixed at 420 × 746, so the longest texts must fit their boxes at the scalings
// Windows offers (100, 125, 150 %): each is drawn into an image at that scale and no ink may
// fall outside its box, and nothing may be cut with an ellipsis.
#include "ui/format.h"
#include "ui/screens/home.h"
#include "ui/theme.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/textpaint.h"

#include "support/testmain.h"
#include <QPainter>

namespace torrelin {

namespace {

// Comes to 380 in the 420 px window. Most widths below are derived from it.
constexpr double contentWidth = Metrics::windowWidth - 40; // 20 px margins on the home screen

// Counts of image pixels, not logical ones, so the same text gives larger numbers at a higher
// scale.
struct Inked {
    int outside = 0;
    int inside = 0;
};

// Paints with `paint` into a box at `scale` with room around it, and counts ink on each side.
template <typename Paint> Inked ink(const QSizeF& box, double scale, Paint paint, int minAlpha = 24) {
    // Room on every side for ink that spills over; without it the image edge would clip the spill
    // and hide it from the count.
    const int margin = 60;
    // For example, a 380 × 20 box at 1.25 gives an image of 625 × 175 pixels.
    QImage image(int((box.width() + 2 * margin) * scale), int((box.height() + 2 * margin) * scale),
                 QImage::Format_ARGB32_Premultiplied);
    // Makes the painter work in logical units while text is drawn at the full resolution of the
    // scale.
    image.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels, which would be counted as ink.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before the pixels are read.
        QPainter p(&image);
        p.translate(margin, margin);
        paint(p);
    }
    // Half a logical pixel of tolerance on each side. At 100 % this lets the one pixel row or
    // column next to the box pass.
    const QRectF allowed = QRectF(QPointF(margin, margin), box).adjusted(-0.5, -0.5, 0.5, 0.5);
    Inked result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) < minAlpha)
                continue;
            // Takes the pixel's centre back to logical units: at 1.5 pixel 90 lies at 90.5 / 1.5 =
            // 60.33, just inside a box that starts at 60.
            const QPointF logical((x + 0.5) / scale, (y + 0.5) / scale);
            (allowed.contains(logical) ? result.inside : result.outside)++;
        }
    }
    return result;
}

} // namespace

class TextFitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fits_data();
    void fits();
    void headlinesFit_data();
    void headlinesFit();
    void statusChipsFitBesideTheirHint();
};

void TextFitTest::initTestCase() {
    // Every measurement depends on the app's own fonts; with a substitute font the results would
    // say nothing about the real window.
    QVERIFY(Fonts::load());
}

// Each row gives a text, its style, the width it has and the most lines it may take. The widths
// repeat the layout arithmetic of the widgets, so a changed padding or icon size there has to be
// carried over by hand.
void TextFitTest::fits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TextStyle>("style");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("lines");

    // 380 - 40 - 21 - 8 leaves 311.
    const double bigButton = contentWidth - 2 * 20 - 21 - 8; // radius inset, icon and gap
    const TextStyle primary = AppText::s(16, {.color = Colors::onCyan, .w = 800, .ls = -0.32});
    const TextStyle ghost = AppText::s(14.5, {.w = 700, .ls = -0.15});
    // Two tiles share the row with a gap of 10, and 28 comes off inside each: 370 / 2 - 28 = 157.
    const double halfTile = (contentWidth - 10) / 2 - 28;

    QTest::newRow("primary: paste a new link") << "Вставить новую ссылку" << primary << bigButton << 1;
    QTest::newRow("primary: captive page") << "Открыть страницу входа" << primary << bigButton << 1;
    QTest::newRow("primary: subscribe") << "Оформить подписку" << primary << bigButton << 1;
    QTest::newRow("ghost: other account") << "Войти в другой аккаунт" << ghost << contentWidth - 40 << 1;
    QTest::newRow("ghost: check the connection") << "Проверить соединение" << ghost << contentWidth - 40 << 1;
    // Four equal items share 420 - 32 - 12 = 376, so each has 94, less 8 for a text width of 86.
    QTest::newRow("dock label") << "Подписка" << AppText::s(10.5, {.w = 700})
                                << (Metrics::windowWidth - 32 - 12) / 4.0 - 8 << 1;
    // Comes to 250 after the margins, the icons, the three 32 px items and their gaps are taken
    // off.
    QTest::newRow("title bar: longest page")
        << "Приложения мимо VPN" << AppText::s(17, {.w = 800})
        << double(Metrics::windowWidth - 16 - 22 - 8 - 3 * 32 - 2 * 6 - 16) << 1;
    QTest::newRow("tile: manual mode") << "Европа · вручную" << AppText::s(15.5, {.w = 800}) << halfTile << 1;
    QTest::newRow("tile: traffic left")
        << "осталось 100,0 ГБ" << AppText::s(15.5, {.w = 800}) << halfTile << 1;
    QTest::newRow("tile label") << "ПОДПИСКА" << AppText::m(Colors::textMuted, 10.5, {.ls = 1.0}) << halfTile
                                << 1;
    QTest::newRow("progress label") << updateProgressLabel(1.0) << AppText::s(13, {.w = 600})
                                    << contentWidth - 32 << 1;
    // Three-digit hours make the time longer than in an ordinary session.
    QTest::newRow("live speed") << QStringLiteral("100:00:00 · ") + liveSpeedText({999.0, 999.0})
                                << AppText::m(Colors::textPale, 14) << contentWidth << 1;

    const TextStyle sub = AppText::sub();
    // The texts come from errorCopy() itself, so a reworded message is checked without touching
    // this table. A new kind has to be added to the list by hand.
    for (const ErrorKind kind :
         {ErrorKind::generic, ErrorKind::offline, ErrorKind::captive, ErrorKind::core, ErrorKind::allDown}) {
        QTest::newRow(qPrintable(QStringLiteral("error body ") + name(kind)))
            << errorCopy(kind).body << sub << contentWidth << 4;
    }
    QTest::newRow("bypass body") << QStringLiteral("Переключились сами, ничего делать не нужно. Когда связь "
                                                   "станет обычной — вернём на Европу.")
                                 << sub << contentWidth << 3;
    QTest::newRow("trial used body")
        << QStringLiteral(
               "На этом устройстве пробный период уже был — аккаунт user@example.com. Войдите в него "
               "или оформите подписку.")
        << sub << contentWidth << 3;
    // bodyText is dereferenced without a check, so only phases for which homeCopy() gives a body
    // may be listed here.
    for (const VpnPhase phase : {VpnPhase::ready, VpnPhase::expired, VpnPhase::deleted, VpnPhase::keyReset,
                                 VpnPhase::deviceLimit, VpnPhase::freeOver}) {
        ConnState state;
        state.phase = phase;
        QTest::newRow(qPrintable(QStringLiteral("home body ") + name(phase)))
            << *homeCopy(state, BuildSettings::defaults().botHandle).bodyText << sub << contentWidth << 3;
    }
    // 380 - 32 - 40 - 10 = 298, on a single line.
    QTest::newRow("checklist step beside its detail")
        << "Связь не глушат — идём в Европу" << AppText::s(14) << contentWidth - 32 - 40 - 10 << 1;
    QTest::newRow("speed line") << "Отличная скорость · 100 Мбит/с · 59 мин назад"
                                << AppText::s(13, {.w = 600}) << contentWidth - 20 << 1;
    // 318 px remain. The offer then loses 104 for the button and 10 for the gap, which leaves 204,
    // while the progress text keeps 306.
    const double bannerText = contentWidth - 12 - 38 - 12;
    QTest::newRow("banner offer beside its button")
        << "Доступна версия 10.10.10" << AppText::s(13.5, {.w = 700}) << bannerText - 104 - 10 << 1;
    QTest::newRow("banner progress") << updateProgressLabel(1.0) << AppText::s(13.5, {.w = 700})
                                     << bannerText - 12 << 1;

    // The sign-in screen and its dialogs.
    QTest::newRow("sign-in text")
        << "Вставьте ссылку-подписку из бота или кабинета — или попробуйте бесплатно "
           "прямо здесь, без Telegram."
        << sub << contentWidth << 3;
    QTest::newRow("key placeholder") << "Ссылка-подписка или код из бота" << AppText::s(13.5)
                                     << contentWidth - 42 - 48 << 1;
    const TextStyle error = AppText::s(12.5, {.h = 1.35});
    QTest::newRow("login error") << "Не похоже на ссылку или код. Скопируйте ссылку-подписку в боте целиком."
                                 << error << contentWidth << 2;
    QTest::newRow("paste error") << "В буфере обмена пусто — скопируйте ссылку в боте" << error
                                 << contentWidth << 2;
    QTest::newRow("friend's gift") << "🎁 Подарок от друга — получить" << ghost << contentWidth - 40 << 1;
    QTest::newRow("bot line") << "Ключ из бота: @TorrelinBot" << AppText::s(13, {.w = 700}) << contentWidth
                              << 1;
    // A dialog 340 wide with 22 on each side leaves 296.
    const double dialogText = 340 - 2 * 22;
    // Taken from the built theme, so the check follows a change of the dialog's text style.
    const TextStyle content = buildAppTheme().dialog.content;
    QTest::newRow("trial dialog")
        << "Аккаунт создастся прямо здесь — Telegram не нужен. Один пробный период на "
           "устройство."
        << content << dialogText << 3;
    QTest::newRow("mandatory update")
        << "Эта версия больше не работает. Нажмите «Обновить» — версия 10.10.10 установится сама, ключ и "
           "настройки сохранятся."
        << AppText::s(13.5, {.h = 1.45}) << dialogText << 4;
}

// Two checks in turn: the text must wrap into its allowed lines, and then the drawn pixels must
// stay in the box. The second catches glyphs that reach beyond their measured size.
void TextFitTest::fits() {
    QFETCH(QString, text);
    QFETCH(TextStyle, style);
    QFETCH(double, width);
    QFETCH(int, lines);
    const TextBlock block{text, style, width, lines};
    QVERIFY2(block.fits(), qPrintable(QStringLiteral("needs more than %1 lines").arg(lines)));
    for (const double scale : {1.0, 1.25, 1.5}) {
        // The box is as high as the full line limit, even when the text takes fewer lines.
        const Inked inked = ink(QSizeF(width, lines * style.lineStep()), scale,
                                [&](QPainter& p) { block.paint(p, QPointF(0, 0)); });
        // A blank image has no ink outside either, so without this check a text that was not drawn
        // at all would pass.
        QVERIFY(inked.inside > 0);
        QVERIFY2(inked.outside == 0,
                 qPrintable(QStringLiteral("%1 px outside at %2×").arg(inked.outside).arg(scale)));
    }
}

// The first line is drawn plain and the second with the marker, which leaves the second less room.
void TextFitTest::headlinesFit_data() {
    QTest::addColumn<QString>("line1");
    QTest::addColumn<QString>("line2");
    QTest::newRow("bypass") << "Связь ограничена —"
                            << "режим «Сложная сеть»";
    QTest::newRow("ready") << "Один тап —"
                           << "и ты в сети";
    QTest::newRow("free over") << "Бесплатные ГБ"
                               << "закончились";
    QTest::newRow("connecting") << "Ищем"
                                << "лучший маршрут";
    QTest::newRow("core") << "VPN"
                          << "не запускается";
    QTest::newRow("captive") << "Wi-Fi просит"
                             << "войти";
}

// Both lines may shrink a little to stay on one line, but never below nine tenths of the
// headline size, and no solid ink (text or bar; the soft glow may spill) leaves the box.
void TextFitTest::headlinesFit() {
    QFETCH(QString, line1);
    QFETCH(QString, line2);
    const TextStyle headline = AppText::headline();
    const double minSize = 0.9 * headline.size;
    QVERIFY(shrinkToFit(headline, line1, contentWidth).size >= minSize);
    const double markerText = contentWidth - Marker::margin - 0.4 * headline.size;
    QVERIFY2(shrinkToFit(headline, line2, markerText).size >= minSize,
             qPrintable(QString::number(shrinkToFit(headline, line2, markerText).size)));
    for (const double scale : {1.0, 1.25, 1.5}) {
        // Adds up the first line at 1.08 of the headline size, the marker's bar and its margin.
        const double height = headline.size * 1.08 + Marker::barHeight(headline.size) + Marker::margin;
        // Created anew for each scale, so a bar drawn at one scale cannot be reused at another.
        BackgroundCache bar;
        // The threshold is 200 of 255 here, not the default 24, which leaves the translucent glow
        // out of both counts.
        const Inked inked = ink(
            QSizeF(contentWidth, height), scale,
            [&](QPainter& p) {
                paintLine(p, QRectF(0, 0, contentWidth, headline.size * 1.08),
                          shrinkToFit(headline, line1, contentWidth), line1);
                Marker::paintMarker(p, QPointF(0, headline.size * 1.08 + 2), contentWidth - Marker::margin,
                                    line2, StatePalette::calm(), headline.size, bar);
            },
            200);
        QVERIFY(inked.inside > 0);
        QVERIFY2(inked.outside == 0,
                 qPrintable(QStringLiteral("%1 px outside at %2×").arg(inked.outside).arg(scale)));
    }
}

// Compares measured widths only; nothing is painted, so the scalings play no part here.
void TextFitTest::statusChipsFitBesideTheirHint() {
    // The chip and the upper-case hint share one row of the content width.
    const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("Готов к подключению"), QStringLiteral("Нажмите на кнопку")},
        {QStringLiteral("Подключаемся"), QStringLiteral("Нажмите, чтобы отменить")},
        {QStringLiteral("Нет соединения"), QStringLiteral("Нажмите, чтобы повторить")},
        {QStringLiteral("Сложная сеть"), QStringLiteral("Нажмите, чтобы отключить")},
    };
    for (const auto& [chip, hint] : rows) {
        StatusChip widget(chip, StatePalette::calm());
        // Measured in upper case, as the hint is shown, since capitals take more room than the
        // text in the table.
        const double hintWidth = lineWidth(AppText::m(Colors::text, 11), hint.toUpper());
        // The chip's preferred width, a gap of 10 and the hint together must stay within 380. On
        // failure the message names the pair.
        QVERIFY2(widget.sizeHint().width() + 10 + hintWidth <= contentWidth, qPrintable(chip + u' ' + hint));
    }
}

} // namespace torrelin

TORRELIN_GUI_TEST_MAIN(torrelin::TextFitTest)
#include "textfit.moc"
