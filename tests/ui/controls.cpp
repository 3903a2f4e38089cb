/*
 * Drives the app's widgets with synthetic mouse, keyboard and hover events and checks both what
 * they report and what they paint. A state that must change at once is compared right after the
 * event, while an animated one is polled with QTRY_COMPARE until it arrives. Checks of looks draw
 * the widget into an image through onBackground, then sample pixels, count text columns or compare
 * the image with that of a second widget built directly in the wanted state. Each test builds its
 * own widgets, so the fonts loaded in initTestCase are the one thing they share.
 */
#include "ui/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/dock.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/textpaint.h"
#include "ui/widgets/toggles.h"

#include "support/testmain.h"
#include <QLabel>
#include <QPainter>

#include <limits>

namespace torrelin {

namespace {

// The widget drawn over the window background, as it appears in the window.
QImage onBackground(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Colors::background);
    // DrawChildren without DrawWindowBackground keeps the fill above visible wherever the widget
    // paints nothing. The default flags would also paint the widget's own background over it.
    w.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Columns that hold any ink, over the whole height.
int inkColumns(QWidget& w) {
    // The count serves as a measure of how wide the drawn text is: a column counts once, at its
    // first pale pixel, however many more lie below. Only a comparison between two similar widgets
    // is meaningful, not the number itself.
    const QImage image = onBackground(w);
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QRgb p = image.pixel(x, y);
            if (qGreen(p) > 150 && qRed(p) > 150) { // pale text, not the tinted card
                ++columns;
                break;
            }
        }
    }
    return columns;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot named with `_data` fills the
// table for the slot of the same name, which then runs once per row.
class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tapRunsTheActionOnce();
    void withoutActionNothingHappens();
    void releaseOutsideCancels();
    void hoverOnlyWhileEnabled();
    void pressScalesAndReleaseRestores();
    void busyButtonIgnoresTapsAndSpins();
    void keyboardActivates();
    void toggleAsksForTheOppositeValue();
    void progressClamps_data();
    void progressClamps();
    void flagFallsBackToGlobe_data();
    void flagFallsBackToGlobe();
    void rowWithoutSubtitleCentresTitle();
    void outsideTextKeepsItsTags();
    void headlineLeavesOutEmptyLines();
    void keptPicturesFollowTheirLook();
};

void ControlsTest::initTestCase() {
    // Text is measured and painted in the tests below, so the fonts come first. When this check
    // fails, Qt Test runs none of the test slots.
    QVERIFY(Fonts::load());
}

void ControlsTest::tapRunsTheActionOnce() {
    int taps = 0;
    PrimaryButton button(QStringLiteral("Продлить"), QStringLiteral("zap"), [&] { ++taps; });
    button.resize(300, 66);
    button.show();
    QVERIFY(button.isActive());
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(150, 28));
    QCOMPARE(taps, 1);
}

void ControlsTest::withoutActionNothingHappens() {
    GhostButton button(QStringLiteral("Проверить соединение"), QStringLiteral("pulse"));
    button.resize(300, 48);
    button.show();
    // With no action there is no callback to count, so the signal itself is watched: a widget
    // without an action must not emit it either.
    QSignalSpy tapped(&button, &Tappable::tapped);
    QVERIFY(!button.isActive());
    QCOMPARE(button.cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(150, 24));
    QVERIFY(!button.isPressed());
    QCOMPARE(button.currentScale(), 1.0);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(150, 24));
    QCOMPARE(tapped.count(), 0);
    QVERIFY(!button.isHovered());
}

void ControlsTest::releaseOutsideCancels() {
    int taps = 0;
    SquareIconButton button(
        QStringLiteral("x"), [&] { ++taps; }, 32, QStringLiteral("Закрыть"));
    button.show();
    // The press lands in the middle of a 32-pixel square and the release at 60,60 lies beyond it.
    // The action therefore belongs to the release, and only when that falls inside; the pressed
    // state ends in both cases.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(16, 16));
    QVERIFY(button.isPressed());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(60, 60));
    QCOMPARE(taps, 0);
    QVERIFY(!button.isPressed());
    QCOMPARE(button.toolTip(), QStringLiteral("Закрыть"));
}

void ControlsTest::hoverOnlyWhileEnabled() {
    GhostButton button(QStringLiteral("Понятно"), {}, [] {});
    button.show();
    // The event is built and sent by hand so that the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&button, &enter);
    QVERIFY(button.isHovered());
    QTRY_COMPARE(button.hoverLevel(), 1.0);
    // Losing the action drops the hover at once, even with the pointer still over it.
    button.setTapAction({});
    QVERIFY(!button.isHovered());
    QCOMPARE(button.hoverLevel(), 0.0);
    // A fresh enter event must not bring the hover back while there is no action, so the widget
    // checks for one on entering and not only when the action is removed.
    QCoreApplication::sendEvent(&button, &enter);
    QVERIFY(!button.isHovered());
    button.setTapAction([] {});
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    QVERIFY(!button.isHovered());
    QTRY_COMPARE(button.hoverLevel(), 0.0);
}

void ControlsTest::pressScalesAndReleaseRestores() {
    SquareIconButton button(
        QStringLiteral("minus"), [] {}, 32);
    button.show();
    // The target scale is a fixed property and can be read at once; the current scale moves
    // towards it over time, which is why the two checks below poll.
    QCOMPARE(button.pressScale(), 0.94);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(16, 16));
    QTRY_COMPARE(button.currentScale(), 0.94);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(16, 16));
    QTRY_COMPARE(button.currentScale(), 1.0);
}

void ControlsTest::busyButtonIgnoresTapsAndSpins() {
    int taps = 0;
    PrimaryButton button(QStringLiteral("Войти"), {}, [&] { ++taps; });
    button.resize(300, 66);
    button.show();
    button.setBusy(true);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(150, 28));
    QCOMPARE(taps, 0);
    // The spinner is a child of the button. Its isVisible also depends on the button being shown,
    // so hiding the button is enough to stop it, with no call to setBusy in between.
    auto* spinner = button.findChild<RingSpinner*>();
    QVERIFY(spinner && spinner->isVisible() && spinner->isSpinning());
    // A hidden window's spinner rests, and turns again once shown.
    button.hide();
    QVERIFY(!spinner->isSpinning());
    button.show();
    QVERIFY(spinner->isSpinning());
    button.setBusy(false);
    QVERIFY(!spinner->isVisible());
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(150, 28));
    // One tap in total shows that the click made while busy was dropped, not held back and
    // delivered once the button became free.
    QCOMPARE(taps, 1);
}

void ControlsTest::keyboardActivates() {
    int taps = 0;
    GhostButton button(QStringLiteral("Понятно"), {}, [&] { ++taps; });
    button.show();
    QTest::keyClick(&button, Qt::Key_Space);
    QTest::keyClick(&button, Qt::Key_Return);
    QCOMPARE(taps, 2);
}

void ControlsTest::toggleAsksForTheOppositeValue() {
    QList<bool> asked;
    ToggleSwitch toggle(false, [&](bool v) { asked << v; });
    toggle.show();
    // The switch reports the value it would like to have and leaves its own unchanged. Starting
    // from false the click asks for true, and only after setValue(true) does the next click ask
    // for false. A second click without that call would ask for true again.
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(23, 14));
    QCOMPARE(asked, QList<bool>{true});
    QVERIFY(!toggle.value()); // the owner decides
    toggle.setValue(true);
    QTRY_COMPARE(toggle.knobPosition(), 1.0);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(23, 14));
    QCOMPARE(asked, (QList<bool>{true, false}));
    ToggleSwitch readOnly(true);
    QVERIFY(!readOnly.isActive());
    // A value given to the constructor places the knob at its end straight away, so this is
    // compared without polling, unlike the move after setValue.
    QCOMPARE(readOnly.knobPosition(), 1.0);
}

void ControlsTest::progressClamps_data() {
    QTest::addColumn<std::optional<double>>("fraction");
    QTest::addColumn<double>("shown");
    QTest::newRow("1.7 is full") << std::optional<double>(1.7) << 1.0;
    QTest::newRow("nothing is empty") << std::optional<double>() << 0.0;
    QTest::newRow("negative is empty") << std::optional<double>(-2) << 0.0;
    // NaN needs a case of its own because comparisons with it are false: std::clamp would hand it
    // back unchanged instead of bringing it into the range.
    QTest::newRow("NaN is empty") << std::optional<double>(std::numeric_limits<double>::quiet_NaN()) << 0.0;
    QTest::newRow("half") << std::optional<double>(0.5) << 0.5;
}

void ControlsTest::progressClamps() {
    QFETCH(std::optional<double>, fraction);
    QFETCH(double, shown);
    // The start of 0.25 differs from each expected result in the table, so a setFraction that did
    // nothing would fail in every row.
    ThinProgress bar(0.25);
    bar.resize(200, 3);
    bar.show();
    bar.setFraction(fraction);
    // The target is already limited to 0..1 when setFraction returns; the shown fraction is
    // animated and reaches it later.
    QCOMPARE(bar.targetFraction(), shown);
    QTRY_COMPARE(bar.shownFraction(), shown);
    // What is drawn matches: the fill ends at the fraction of the width.
    const QImage image = onBackground(bar);
    const auto filled = [&](int x) { return qBlue(image.pixel(x, 1)) > 200; };
    // The samples stay 3 pixels away from the end of the fill. For 0.5 of 200 pixels the end is at
    // 100, so 97 must be filled and 103 must not. The two conditions keep the samples inside the
    // image: a full bar would be read at 203 and an empty one at -3.
    if (shown > 0.1)
        QVERIFY(filled(int(200 * shown) - 3));
    if (shown < 0.9)
        QVERIFY(!filled(int(200 * shown) + 3));
}

void ControlsTest::flagFallsBackToGlobe_data() {
    QTest::addColumn<std::optional<QString>>("code");
    QTest::addColumn<bool>("flag");
    QTest::newRow("DE") << std::optional<QString>(QStringLiteral("DE")) << true;
    QTest::newRow("lower case with blanks") << std::optional<QString>(QStringLiteral(" fi ")) << true;
    // Exactly two letters make a code, after trimming and regardless of case. "DEU" fails by its
    // length, while "12" and "/e" have the right length and fail by their characters.
    QTest::newRow("three letters") << std::optional<QString>(QStringLiteral("DEU")) << false;
    QTest::newRow("nothing") << std::optional<QString>() << false;
    QTest::newRow("digits") << std::optional<QString>(QStringLiteral("12")) << false;
    QTest::newRow("path characters") << std::optional<QString>(QStringLiteral("/e")) << false;
}

void ControlsTest::flagFallsBackToGlobe() {
    QFETCH(std::optional<QString>, code);
    QFETCH(bool, flag);
    FlagCircle circle(code, 20);
    QCOMPARE(circle.showsFlag(), flag);
    const QImage image = onBackground(circle);
    // The sample lies in the middle column but near the top, at y 4 of 20. For the globe its blue
    // must be within 19 of 0x2E, that is 27 to 65, and its red below 40. For a flag the colours
    // are not checked, only showsFlag.
    const QRgb centre = image.pixel(10, 4);
    if (!flag)
        QVERIFY(qAbs(qBlue(centre) - 0x2E) < 20 && qRed(centre) < 40);
}

void ControlsTest::rowWithoutSubtitleCentresTitle() {
    ListRow plain(QStringLiteral("Автозапуск"), QString(), new IconTile(QStringLiteral("zap"), 36));
    plain.resize(380, plain.heightForWidth(380));
    // An empty subtitle must take no room: the title's centre falls exactly on half the height.
    // With a subtitle, below, it has to sit more than 4 pixels higher than half.
    QCOMPARE(plain.titleRect().center().y(), plain.height() / 2.0);
    ListRow full(QStringLiteral("Автозапуск"), QStringLiteral("Запускать вместе с Windows"),
                 new IconTile(QStringLiteral("zap"), 36));
    full.resize(380, full.heightForWidth(380));
    QVERIFY(full.titleRect().center().y() < full.height() / 2.0 - 4);
    QVERIFY(!plain.isActive());
}

// Service notices and support messages arrive from outside: tags must show as typed.
void ControlsTest::outsideTextKeepsItsTags() {
    const QString hostile = QStringLiteral("<b>Важно</b> <a href=\"https://x.example\">жми</a>");
    // The same words without the tags. If the tags were interpreted, both cards would show about
    // the same text, so clearly wider ink in the first one proves that they are drawn.
    const QString stripped = QStringLiteral("Важно жми");
    NoteCard note(hostile, QStringLiteral("info"), Colors::cyan, QColor(Qt::white));
    NoteCard plain(stripped, QStringLiteral("info"), Colors::cyan, QColor(Qt::white));
    note.resize(380, note.heightForWidth(380));
    plain.resize(380, plain.heightForWidth(380));
    QCOMPARE(note.text(), hostile);
    QVERIFY2(inkColumns(note) > inkColumns(plain) + 40, "the tags are drawn as text");

    QLabel* label = plainLabel(hostile, AppText::s(14));
    // A QLabel defaults to AutoText, which guesses the format from the content and would treat
    // this string as rich text, so the format has to be set explicitly.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QLabel* reference = plainLabel(stripped, AppText::s(14));
    QVERIFY(label->sizeHint().width() > reference->sizeHint().width() + 40);
    // The labels were created without a parent, so nothing else deletes them.
    delete label;
    delete reference;
}

void ControlsTest::headlineLeavesOutEmptyLines() {
    const StatePalette palette = StatePalette::calm();
    Headline both(QStringLiteral("Один тап —"), QStringLiteral("и ты в сети"), palette);
    Headline second(QString(), QStringLiteral("Ошибка"), palette);
    Headline first(QStringLiteral("Ошибка"), QString(), palette);
    QVERIFY(second.height() < both.height());
    // Both headlines hold the same word, one as the first line and one as the second, so the
    // difference in height comes from the line's style: the second line is the taller one.
    QVERIFY(first.height() < second.height());
    QVERIFY(first.height() > 0);
}

void ControlsTest::keptPicturesFollowTheirLook() {
    // A button repainted in a new palette looks like one made in it.
    PrimaryButton recoloured(QStringLiteral("Войти"), {}, [] {});
    recoloured.resize(300, 66);
    // The image is thrown away; the call is made for the painting. A picture kept from the old
    // look can only be caught out if the widget has painted before its look changes.
    onBackground(recoloured);
    recoloured.setPalette(StatePalette::error());
    PrimaryButton fresh(
        QStringLiteral("Войти"), {}, [] {}, StatePalette::error());
    fresh.resize(300, 66);
    QCOMPARE(onBackground(recoloured), onBackground(fresh));

    // The hovered look is its own picture, and leaving brings the resting one back.
    GhostButton ghost(QStringLiteral("Понятно"), {}, [] {});
    ghost.resize(300, 48);
    ghost.show();
    const QImage resting = onBackground(ghost);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&ghost, &enter);
    QTRY_COMPARE(ghost.hoverLevel(), 1.0);
    QVERIFY(onBackground(ghost) != resting);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&ghost, &leave);
    // The comparison below is exact, so the fade must have ended; a picture taken halfway would
    // differ from the resting one.
    QTRY_COMPARE(ghost.hoverLevel(), 0.0);
    QCOMPARE(onBackground(ghost), resting);

    // A chip told a new colour takes it, even at the same size.
    StatusChip chip(QStringLiteral("Защищено"), StatePalette::protectedPalette());
    chip.resize(chip.sizeHint());
    onBackground(chip);
    chip.set(QStringLiteral("Защищено"), StatePalette::error());
    StatusChip made(QStringLiteral("Защищено"), StatePalette::error());
    made.resize(made.sizeHint());
    QCOMPARE(onBackground(chip), onBackground(made));

    // A dock moved to another tab and palette looks like one made with them.
    const auto dockOf = [](AppTab tab, const StatePalette& palette) {
        auto dock = std::make_unique<BottomDock>(
            tab, [](AppTab) {}, palette);
        // The dock counts as shown and behaves so, but no window appears on the screen.
        dock->setAttribute(Qt::WA_DontShowOnScreen);
        dock->resize(400, BottomDock::height);
        dock->show();
        return dock;
    };
    const auto moved = dockOf(AppTab::home, StatePalette::protectedPalette());
    const QImage before = onBackground(*moved);
    moved->set(AppTab::subs, StatePalette::calm());
    // The old picture must really differ from the new one, otherwise a dock that ignored set could
    // not be told apart by its image.
    QVERIFY(onBackground(*moved) != before);
    QCOMPARE(onBackground(*moved), onBackground(*dockOf(AppTab::subs, StatePalette::calm())));

    // The page glow keeps its top as a picture: a new colour redraws it, and the whole page
    // matches the glow drawn directly.
    const auto glowOf = [](const QColor& color) {
        auto glow = std::make_unique<PageGlow>(color);
        glow->resize(360, 700);
        return glow;
    };
    const auto glow = glowOf(Colors::cyan);
    onBackground(*glow);
    glow->setColor(Colors::green);
    // Size, format and fill match what onBackground produces, so the two images can be compared
    // pixel for pixel.
    QImage direct(glow->size(), QImage::Format_ARGB32_Premultiplied);
    direct.fill(Colors::background);
    {
        // The inner block ends the painter before the image is read: a QPainter finishes its work
        // on the image when it is destroyed.
        QPainter p(&direct);
        paintPageGlow(p, QRectF(glow->rect()), Colors::green);
    }
    QCOMPARE(onBackground(*glow), direct);
    QCOMPARE(onBackground(*glowOf(Colors::green)), direct);
}

} // namespace torrelin

// The macro supplies the program's main for this one class. The class is declared in a .cpp file,
// so its moc output has to be included after it.
TORRELIN_GUI_TEST_MAIN(torrelin::ControlsTest)
#include "controls.moc"
