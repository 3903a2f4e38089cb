// The home screen's view: cards, the bottom block and its buttons for each published state.

#include "ui/views/home.h"

#include "support/testmain.h"

using namespace torrelin;

namespace {

// 1024 × 1024 × 1024 bytes. The 64-bit type matters: ten of these are 10737418240, more than a
// 32-bit integer holds.
constexpr qint64 kGiB = 1073741824;

// Usage is put into download alone, and the other SubInfo fields keep their defaults. A total of 0
// stands for no limit.
SubInfo quota(const char* kind, qint64 total, qint64 used) {
    SubInfo info;
    info.quota = QString::fromLatin1(kind);
    info.total = total;
    info.download = used;
    return info;
}

// One cell per view: "cards | block | buttons", e.g. "notice | routeTiles(Европа · авто) | ".
QString describe(const HomeView& v) {
    // The announcement cell carries its line count, so "announce3" and "announce2" tell a full
    // card from a shortened one. The other cards show only that they are present.
    QStringList cards;
    for (const HomeCard c : v.cards) {
        cards << (c == HomeCard::update   ? QStringLiteral("update")
                  : c == HomeCard::notice ? QStringLiteral("notice")
                                          : QStringLiteral("announce%1").arg(v.announceLines));
    }
    QString block;
    // An absent block is written as "-", so it differs from a value the switch does not list,
    // which would leave the cell empty.
    switch (v.block) {
    case HomeBlock::none:
        block = QStringLiteral("-");
        break;
    case HomeBlock::subscriptionTiles:
        block = QStringLiteral("tiles");
        break;
    case HomeBlock::routeTiles:
        block = QStringLiteral("route(") + v.modeTile + u')';
        break;
    case HomeBlock::buttons:
        block = QStringLiteral("buttons");
        break;
    }
    // A primary button is put in brackets, so a row checks emphasis and order along with the
    // labels.
    QStringList buttons;
    for (const HomeButton& b : v.buttons) {
        buttons << (b.primary ? QStringLiteral("[") + b.label + u']' : b.label);
    }
    // Empty cells keep their separators, which is why a view with no cards and no buttons reads "
    // | tiles | ". The two flags are added only when set, so a row without them also asserts that
    // they are off.
    return cards.join(u'+') + QStringLiteral(" | ") + block + QStringLiteral(" | ") +
           buttons.join(QStringLiteral(", ")) + (v.compact ? QStringLiteral(" | compact") : QString()) +
           (v.extraTiles ? QStringLiteral(" | extra") : QString());
}

} // namespace

class HomeViewTest : public QObject {
    Q_OBJECT

private slots:
    void view_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("announce");
        QTest::addColumn<QString>("shown");
        // Fixes the column order in one place and converts the literals from UTF-8, as many of
        // them hold Cyrillic.
        const auto row = [](const char* name, VpnPhase phase, ErrorKind kind, bool update, const char* notice,
                            bool announce, const char* shown) {
            QTest::newRow(name) << phase << kind << update << QString::fromUtf8(notice) << announce
                                << QString::fromUtf8(shown);
        };
        const auto g = ErrorKind::generic;
        row("ready, nothing to say", VpnPhase::ready, g, false, "", false, " | tiles | ");
        // Alone, the announcement gets three lines; beside the update banner or above an error's
        // button it is cut to two.
        row("ready with an announcement", VpnPhase::ready, g, false, "", true, "announce3 | - | ");
        row("ready, update and announcement", VpnPhase::ready, g, true, "", true,
            "update+announce2 | - |  | compact");
        // The extra tiles need a connected screen with no cards: the next row adds a notice and
        // loses them, though the route tiles stay.
        row("protected, quiet", VpnPhase::protected_, g, false, "", false,
            " | route(Европа · авто) |  | extra");
        row("protected with only a notice keeps its tiles", VpnPhase::protected_, g, false, " Заметка ",
            false, "notice | route(Европа · авто) | ");
        row("bypass with only a notice loses them", VpnPhase::bypass, g, false, "Заметка", false,
            "notice | - | ");
        // The notice is set in the state but not shown, because it appears only once a connection
        // is up.
        row("the notice waits while not connected", VpnPhase::ready, g, false, "Заметка", false,
            " | tiles | ");
        // Two cards are the limit. The update comes first, then the notice, and the announcement
        // is left out.
        row("update, notice and announcement: two fit", VpnPhase::protected_, g, true, "Заметка", true,
            "update+notice | - |  | compact");
        row("connecting has no block", VpnPhase::connecting, g, false, "", false, " | - | ");
        // While connecting the limit is one card, and the update takes it.
        row("connecting takes one card", VpnPhase::connecting, g, true, "", true, "update | - | ");
        row("offline error hides the announcement", VpnPhase::error, ErrorKind::offline, false, "", true,
            " | buttons | Проверить соединение");
        row("captive", VpnPhase::error, ErrorKind::captive, false, "", false,
            " | buttons | [Открыть страницу входа], Проверить соединение");
        // The banner costs the second button: only the primary one remains, and the view turns
        // compact.
        row("captive under the update banner is compact", VpnPhase::error, ErrorKind::captive, true, "",
            false, "update | buttons | [Открыть страницу входа] | compact");
        row("broken core", VpnPhase::error, ErrorKind::core, false, "", true,
            " | buttons | [Переустановить], Скопировать отчёт");
        // This error still shows the announcement, unlike the offline and core errors, whose rows
        // set it too and expect no card.
        row("all routes down with an announcement", VpnPhase::error, ErrorKind::allDown, false, "", true,
            "announce2 | buttons | [Повторить] | compact");
        row("generic error", VpnPhase::error, g, false, "", false, " | buttons | Проверить соединение");
        row("expired", VpnPhase::expired, g, false, "", false, " | buttons | [Продлить]");
        row("deleted", VpnPhase::deleted, g, false, "", false, " | buttons | [Открыть кабинет]");
        row("device limit", VpnPhase::deviceLimit, g, false, "", false, " | buttons | [Открыть кабинет]");
        row("free traffic over", VpnPhase::freeOver, g, false, "", false, " | buttons | [Оформить подписку]");
        row("key reset", VpnPhase::keyReset, g, false, "", false,
            " | buttons | [Вставить новую ссылку], Открыть бота");
        row("trial used", VpnPhase::trialUsed, g, false, "", false,
            " | buttons | [Оформить подписку], Войти в другой аккаунт");
    }
    void view() {
        QFETCH(VpnPhase, phase);
        QFETCH(ErrorKind, kind);
        QFETCH(bool, update);
        QFETCH(QString, notice);
        QFETCH(bool, announce);
        QFETCH(QString, shown);
        ConnState state;
        state.phase = phase;
        state.errorKind = kind;
        if (update) {
            // A default UpdateInfo is enough, as the rows depend on the update being there and not
            // on what it contains.
            state.update = UpdateInfo{};
        }
        // An empty string in the table means no notice, so the field is left unset instead of
        // being given an empty text.
        if (!notice.isEmpty()) {
            state.notice = notice;
        }
        // The last argument is false throughout this table, which gives the "авто" tile;
        // chosenCountryIsNamedManual passes true and gets "вручную".
        QCOMPARE(describe(homeView(state, announce, false)), shown);
    }

    void chosenCountryIsNamedManual() {
        ConnState state;
        state.phase = VpnPhase::protected_;
        QCOMPARE(homeView(state, false, true).modeTile, QStringLiteral("Европа · вручную"));
    }

    // The tile shows the mode's name until little of a hard quota is left, then switches to the
    // remainder.
    void bypassMode_data() {
        QTest::addColumn<std::optional<SubInfo>>("info");
        QTest::addColumn<QString>("mode");
        QTest::newRow("no subscription facts") << std::optional<SubInfo>() << "Сложная сеть";
        // 10 − 8 leaves 2 GiB, exactly a fifth of the total, so the threshold is inclusive. The
        // amount is counted in units of 2^30 bytes and printed with a decimal comma.
        QTest::newRow("hard quota, a fifth left")
            << std::optional(quota("hard", 10 * kGiB, 8 * kGiB)) << "осталось 2,0 ГБ";
        // One byte less used leaves 2 GiB and one byte, just over the fifth, and the name is kept.
        QTest::newRow("hard quota, just over a fifth left")
            << std::optional(quota("hard", 10 * kGiB, 8 * kGiB - 1)) << "Сложная сеть";
        // Use can exceed the total. The remainder is held at 0 here, where plain subtraction would
        // give −1.
        QTest::newRow("hard quota used up")
            << std::optional(quota("hard", 10 * kGiB, 11 * kGiB)) << "осталось 0 ГБ";
        // Only a tenth is left, well under the threshold, but the kind of quota rules the
        // countdown out.
        QTest::newRow("soft quota never counts down")
            << std::optional(quota("soft", 10 * kGiB, 9 * kGiB)) << "Сложная сеть";
        // Zero left of zero would also satisfy "a fifth or less", so a total of 0 has to be
        // recognised before the comparison.
        QTest::newRow("no limit") << std::optional(quota("hard", 0, 0)) << "Сложная сеть";
    }
    // Checks the text twice, directly and through the home view's mode tile, so the screen cannot
    // drift from the helper.
    void bypassMode() {
        QFETCH(std::optional<SubInfo>, info);
        QFETCH(QString, mode);
        QCOMPARE(bypassModeText(info), mode);
        ConnState state;
        state.phase = VpnPhase::bypass;
        state.info = info;
        QCOMPARE(homeView(state, false, false).modeTile, mode);
    }
};

TORRELIN_TEST_MAIN(HomeViewTest)
#include "homeview.moc"
