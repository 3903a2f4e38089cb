/*
 * Pins the exact Russian texts that the formatting functions produce for sizes, speeds, counts,
 * dates, progress, titles and errors. Most tests are pairs: a _data() slot lists inputs with
 * expected strings, and the slot of the same name runs once per row. The rows sit at the edges
 * where a unit, a plural form or the number of decimals changes, and include NaN, negative and
 * empty input. Current time and date are passed in as arguments, so results don't depend on the
 * day of the run.
 */
#include "ui/format.h"

#include "support/testmain.h"

#include <limits>

namespace torrelin {

class UiFormatTest : public QObject {
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void mbps_data();
    void mbps();
    void liveSpeed();
    void plurals_data();
    void plurals();
    void pluralsAgreeThroughTheFirstHundreds();
    void dayMonth_data();
    void dayMonth();
    void ddmmPads();
    void speedAgo_data();
    void speedAgo();
    void progress_data();
    void progress();
    void splitTitle_data();
    void splitTitle();
    void errorCopyPerKind();
};

// The unit and the number of decimals are chosen from the exact value, before rounding. So 1048575
// bytes is still under a MiB and shows as 1024 КБ, and 99.96 GiB is still under 100 and shows as
// 100,0 with its decimal, while exactly 100 GiB shows none.
void UiFormatTest::bytes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");
    constexpr qint64 gib = 1073741824;
    // Zero and negative sizes are given in ГБ, although one byte already falls into the КБ range.
    QTest::newRow("zero") << qint64(0) << "0 ГБ";
    QTest::newRow("negative") << qint64(-5) << "0 ГБ";
    QTest::newRow("one byte") << qint64(1) << "0 КБ";
    QTest::newRow("1023 B rounds to 1 KB") << qint64(1023) << "1 КБ";
    QTest::newRow("just under a MiB") << qint64(1048575) << "1024 КБ";
    QTest::newRow("1 MiB") << qint64(1048576) << "1 МБ";
    QTest::newRow("1.5 MiB rounds away from zero") << qint64(1572864) << "2 МБ";
    QTest::newRow("1 GiB") << gib << "1,0 ГБ";
    QTest::newRow("1.2 GiB") << qint64(1.2 * gib) << "1,2 ГБ";
    QTest::newRow("99.96 GiB carries to 100,0") << qint64(99.96 * gib) << "100,0 ГБ";
    QTest::newRow("100 GiB without decimal") << 100 * gib << "100 ГБ";
    // 2^63 - 1 divided by 2^30 rounds to 2^33, which is 8589934592; the number must neither
    // overflow nor switch to exponent form.
    QTest::newRow("huge") << std::numeric_limits<qint64>::max() << "8589934592 ГБ";
}

void UiFormatTest::bytes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(formatBytes(bytes), expected);
}

// Below 10 there is one decimal, from 10 on none, again decided before rounding: 9.96 gives 10,0
// but 10 gives 10. The live form differs only for values that would show as 0,0, where it prints a
// bare 0.
void UiFormatTest::mbps_data() {
    QTest::addColumn<double>("mbps");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("live");
    QTest::newRow("9.96 carries to 10,0") << 9.96 << "10,0"
                                          << "10,0";
    QTest::newRow("10 exactly") << 10.0 << "10"
                                << "10";
    // 12.5 is an exact tie and has to go up; rounding half to even would give 12.
    QTest::newRow("12.5 rounds up") << 12.5 << "13"
                                    << "13";
    QTest::newRow("9.4") << 9.4 << "9,4"
                         << "9,4";
    QTest::newRow("0.04 live is zero") << 0.04 << "0,0"
                                       << "0";
    QTest::newRow("0.05 live shows") << 0.05 << "0,1"
                                     << "0,1";
    QTest::newRow("zero") << 0.0 << "0,0"
                          << "0";
    // Ordered comparisons with NaN are false, so the branch taken depends on how the threshold is
    // written. Turning a "less than 10" test into "not at least 10", or back, can change this row.
    QTest::newRow("NaN takes the decimal branch") << std::numeric_limits<double>::quiet_NaN() << "nan"
                                                  << "nan";
}

void UiFormatTest::mbps() {
    QFETCH(double, mbps);
    QFETCH(QString, expected);
    QFETCH(QString, live);
    QCOMPARE(formatMbps(mbps), expected);
    QCOMPARE(liveMbps(mbps), live);
}

void UiFormatTest::liveSpeed() {
    // The first number is the download. Each is formatted on its own, so a whole number and one
    // with a decimal may stand side by side.
    QCOMPARE(liveSpeedText({12.3, 0.02}), QStringLiteral("↓ 12 · ↑ 0 Мбит/с"));
    QCOMPARE(liveSpeedText({3.25, 1.5}), QStringLiteral("↓ 3,3 · ↑ 1,5 Мбит/с"));
}

// Russian has three forms, chosen by the last two digits: 1, 21 and 101 take the first, 2 to 4 and
// 22 the second, and the rest the third, including 11 to 14 and 111. Seconds are in the
// accusative, hence "1 секунду".
void UiFormatTest::plurals_data() {
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("seconds");
    QTest::newRow("0") << qint64(0) << "0 дней"
                       << "0 секунд";
    QTest::newRow("1") << qint64(1) << "1 день"
                       << "1 секунду";
    QTest::newRow("2") << qint64(2) << "2 дня"
                       << "2 секунды";
    QTest::newRow("4") << qint64(4) << "4 дня"
                       << "4 секунды";
    QTest::newRow("5") << qint64(5) << "5 дней"
                       << "5 секунд";
    QTest::newRow("11") << qint64(11) << "11 дней"
                        << "11 секунд";
    QTest::newRow("12") << qint64(12) << "12 дней"
                        << "12 секунд";
    QTest::newRow("14") << qint64(14) << "14 дней"
                        << "14 секунд";
    QTest::newRow("21") << qint64(21) << "21 день"
                        << "21 секунду";
    QTest::newRow("22") << qint64(22) << "22 дня"
                        << "22 секунды";
    QTest::newRow("101") << qint64(101) << "101 день"
                         << "101 секунду";
    QTest::newRow("111") << qint64(111) << "111 дней"
                         << "111 секунд";
    QTest::newRow("112") << qint64(112) << "112 дней"
                         << "112 секунд";
    // In C++ the remainder keeps the sign: -1 % 10 is -1, which is neither 1 nor 2 to 4, so the
    // third form is left.
    QTest::newRow("-1 uses the remainder's sign-free form") << qint64(-1) << "-1 дней"
                                                            << "-1 секунд";
}

void UiFormatTest::plurals() {
    QFETCH(qint64, n);
    QFETCH(QString, days);
    QFETCH(QString, seconds);
    QCOMPARE(pluralDays(n), days);
    QCOMPARE(secondsWord(n), seconds);
}

// The rule by the last two digits, walked over every count up to 111 against forms written
// out by hand for each ending.
void UiFormatTest::pluralsAgreeThroughTheFirstHundreds() {
    for (qint64 n = 0; n <= 111; ++n) {
        // The tens digit singles out the teens: 111 gives tens 1 and takes "дней", while 101 gives
        // tens 0 with the same last digit and takes "день".
        const qint64 tens = (n / 10) % 10;
        const qint64 last = n % 10;
        QString word = QStringLiteral("дней");
        if (tens != 1 && last == 1)
            word = QStringLiteral("день");
        else if (tens != 1 && last >= 2 && last <= 4)
            word = QStringLiteral("дня");
        QCOMPARE(pluralDays(n), QString::number(n) + u' ' + word);
    }
}

// The year appears only when it differs from that of today, whether earlier or later. Distance
// doesn't matter: March 2026 seen from December 2026 still has none.
void UiFormatTest::dayMonth_data() {
    QTest::addColumn<QDateTime>("t");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("expected");
    const QDate today(2026, 12, 15);
    QTest::newRow("this year") << QDateTime(QDate(2026, 3, 3), QTime(12, 0)) << today << "3 марта";
    QTest::newRow("another year") << QDateTime(QDate(2027, 3, 3), QTime(12, 0)) << today << "3 марта 2027";
    QTest::newRow("last year") << QDateTime(QDate(2025, 1, 31), QTime(0, 0)) << today << "31 января 2025";
    QTest::newRow("december") << QDateTime(QDate(2026, 12, 1), QTime(0, 0)) << today << "1 декабря";
    QTest::newRow("may") << QDateTime(QDate(2026, 5, 9), QTime(0, 0)) << today << "9 мая";
}

void UiFormatTest::dayMonth() {
    QFETCH(QDateTime, t);
    QFETCH(QDate, today);
    QFETCH(QString, expected);
    QCOMPARE(formatDayMonth(t, today), expected);
}

void UiFormatTest::ddmmPads() {
    QCOMPARE(ddmm(QDateTime(QDate(2026, 3, 5), QTime(10, 0))), QStringLiteral("05.03"));
    QCOMPARE(ddmm(QDateTime(QDate(2026, 12, 31), QTime(10, 0))), QStringLiteral("31.12"));
}

// Ages are cut down, not rounded: 59 min 59 s stays at 59 minutes, and 10740 seconds is 2 hours. A
// time in the future, as after a clock change, reads as just now.
void UiFormatTest::speedAgo_data() {
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("expected");
    QTest::newRow("59 s") << qint64(59) << "только что";
    QTest::newRow("60 s") << qint64(60) << "1 мин назад";
    QTest::newRow("59 min") << qint64(59 * 60) << "59 мин назад";
    QTest::newRow("59 min 59 s") << qint64(59 * 60 + 59) << "59 мин назад";
    QTest::newRow("60 min") << qint64(3600) << "1 ч назад";
    QTest::newRow("2 h 59 min") << qint64(3 * 3600 - 60) << "2 ч назад";
    QTest::newRow("in the future") << qint64(-600) << "только что";
}

void UiFormatTest::speedAgo() {
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, expected);
    const QDateTime now(QDate(2026, 12, 15), QTime(12, 0));
    // The slot has the same name as the function under test and hides it inside the class, so the
    // namespace must be spelled out; splitTitle() needs the same.
    QCOMPARE(torrelin::speedAgo(now.addSecs(-secondsAgo), now), expected);
}

void UiFormatTest::progress_data() {
    QTest::addColumn<std::optional<double>>("fraction");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing") << std::optional<double>() << "Скачиваем обновление · 0 %";
    QTest::newRow("half") << std::optional<double>(0.5) << "Скачиваем обновление · 50 %";
    // 0.425 times 100 comes to 42.5 in double arithmetic, and the tie goes up to 43.
    QTest::newRow("rounds") << std::optional<double>(0.425) << "Скачиваем обновление · 43 %";
    QTest::newRow("over one") << std::optional<double>(1.2) << "Скачиваем обновление · 100 %";
    QTest::newRow("negative") << std::optional<double>(-0.3) << "Скачиваем обновление · 0 %";
    // NaN passes through limits made of plain comparisons, and converting it to an integer is
    // undefined, so it needs handling of its own.
    QTest::newRow("NaN") << std::optional<double>(std::numeric_limits<double>::quiet_NaN())
                         << "Скачиваем обновление · 0 %";
}

void UiFormatTest::progress() {
    QFETCH(std::optional<double>, fraction);
    QFETCH(QString, expected);
    QCOMPARE(updateProgressLabel(fraction), expected);
}

void UiFormatTest::splitTitle_data() {
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<QString>("line1");
    QTest::addColumn<QString>("line2");
    QTest::newRow("dangling preposition")
        << std::optional<QString>(QStringLiteral("Подключитесь за минуту")) << "Подключитесь"
        << "за минуту";
    QTest::newRow("blanks only") << std::optional<QString>(QStringLiteral("  \t\n ")) << "A"
                                 << "B";
    // U+FEFF isn't a space to QChar::isSpace(), so ordinary trimming would leave it as an
    // invisible title.
    QTest::newRow("byte-order mark only") << std::optional<QString>(QStringLiteral("\uFEFF ")) << "A"
                                          << "B";
    QTest::newRow("nothing") << std::optional<QString>() << "A"
                             << "B";
    // A single word goes on the second line and leaves the first empty.
    QTest::newRow("one word") << std::optional<QString>(QStringLiteral("  Ошибка ")) << ""
                              << "Ошибка";
    // "ab" / "cd ef" and "ab cd" / "ef" are equally uneven (2 to 5 and 5 to 2), so the order of
    // trying the splits shows in the result.
    QTest::newRow("tie goes to the later split")
        << std::optional<QString>(QStringLiteral("ab cd ef")) << "ab cd"
        << "ef";
    // By length alone "Сервер не" / "отвечает" (9 to 8) would win over 6 to 11; it is passed over
    // because a short lower-case word must not end the first line.
    QTest::newRow("runs of blanks collapse")
        << std::optional<QString>(QStringLiteral("Сервер   не\tотвечает")) << "Сервер"
        << "не отвечает";
    // Both splits are equally uneven, 3 to 6 and 6 to 3, so the later one wins. Were "ОК" treated
    // as a preposition, the first line would be "Это".
    QTest::newRow("capital short word is no preposition")
        << std::optional<QString>(QStringLiteral("Это ОК ура")) << "Это ОК"
        << "ура";
}

void UiFormatTest::splitTitle() {
    QFETCH(std::optional<QString>, title);
    QFETCH(QString, line1);
    QFETCH(QString, line2);
    const auto [a, b] = torrelin::splitTitle(title, QStringLiteral("A"), QStringLiteral("B"));
    QCOMPARE(a, line1);
    QCOMPARE(b, line2);
}

// Samples some fields of each kind used here, not the whole text. The slash between the two lines
// makes a word that slips from one line to the other show up.
void UiFormatTest::errorCopyPerKind() {
    const ErrorCopy generic = errorCopy(ErrorKind::generic);
    QCOMPARE(generic.title, QStringLiteral("Нет соединения"));
    QCOMPARE(generic.line1 + u'/' + generic.line2, QStringLiteral("Не удалось/подключиться"));
    const ErrorCopy offline = errorCopy(ErrorKind::offline);
    QCOMPARE(offline.hint, QStringLiteral("Ждём сеть"));
    QCOMPARE(offline.line1 + u'/' + offline.line2, QStringLiteral("Нет/интернета"));
    QCOMPARE(errorCopy(ErrorKind::captive).title, QStringLiteral("Вход в Wi-Fi"));
    QCOMPARE(errorCopy(ErrorKind::core).line2, QStringLiteral("не запускается"));
    const ErrorCopy allDown = errorCopy(ErrorKind::allDown);
    QCOMPARE(allDown.title, QStringLiteral("Нет соединения"));
    QVERIFY(allDown.body.startsWith(QStringLiteral("Перепробовали все маршруты")));
    QCOMPARE(allDown.hint, QStringLiteral("Нажмите, чтобы повторить"));
}

} // namespace torrelin

// The macro stands outside the namespace, so the class name is qualified.
TORRELIN_TEST_MAIN(torrelin::UiFormatTest)
#include "uiformat.moc"
