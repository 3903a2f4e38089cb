// The support report, written from a snapshot of the engine's state.

#include "core/engine/supportreport.h"

#include "support/testmain.h"

using namespace torrelin;

namespace {

// The baseline that the rows copy and then change. Fields not set here keep the defaults of
// ReportSnapshot, which the first row expects to print as "нет данных", "—" or "авто". The
// Cyrillic model is expected in Latin letters, "Noutbuk X1", while the log line keeps its
// Cyrillic.
ReportSnapshot quiet() {
    ReportSnapshot s;
    s.appVersion = QStringLiteral("1.2.3");
    s.os = QStringLiteral("Windows 11");
    s.model = QStringLiteral("Ноутбук X1");
    s.shortHwid = QStringLiteral("ab12cd34");
    s.phase = VpnPhase::ready;
    s.network = QStringLiteral("Wi-Fi");
    s.logTail = {QStringLiteral("12:00:00 I app: старт")};
    return s;
}

} // namespace

// Lets addColumn and QFETCH carry the struct as a test column. The macro specialises a Qt
// template, so it stands at global scope and takes the fully qualified name.
Q_DECLARE_METATYPE(torrelin::ReportSnapshot)

class SupportReportTest : public QObject {
    Q_OBJECT

private slots:
    void report_data() {
        QTest::addColumn<ReportSnapshot>("snapshot");
        QTest::addColumn<QStringList>("lines");

        // Lines for notices, hint, speed, error and update are left out altogether when there is
        // nothing to show. The last "" stands for the newline that ends the report.
        QTest::newRow("no subscription, nothing to tell")
            << quiet()
            << QStringList{"Torrelin 1.2.3 · Windows 11 · Noutbuk X1",
                           "Устройство: ab12cd34",
                           "Подписка до: нет данных",
                           "Состояние: ready; режим: —; маршрут: —",
                           "Сеть: Wi-Fi; ядро: нет; страна: авто; мимо VPN: 0",
                           "— журнал —",
                           "12:00:00 I app: старт",
                           ""};

        ReportSnapshot busy = quiet();
        // Noon UTC is still 9 March in zones from UTC-12 to just below UTC+12, so 09.03.2027 holds
        // there even if printed in local time.
        busy.expire = QDateTime(QDate(2027, 3, 9), QTime(12, 0), Qt::UTC);
        // The expected text repeats this stored number, so the row does not depend on the day the
        // test runs.
        busy.daysLeft = 83;
        busy.notices = {QStringLiteral("Профилактика"), QStringLiteral("в 3:00")};
        busy.phase = VpnPhase::protected_;
        busy.mode = RouteMode::europe;
        busy.route = QStringLiteral("Германия");
        busy.profileRemarks = QStringLiteral("🇩🇪 Франкфурт");
        busy.profileTransport = QStringLiteral("tcp/reality");
        busy.notice = QStringLiteral("США не отвечают — подключили Германия");
        // Printed with one decimal and a comma: 7.26 becomes "7,3".
        busy.downMbps = 7.26;
        busy.coreFound = true;
        busy.country = QStringLiteral("US");
        busy.directDomains = 3;
        busy.updateVersion = QStringLiteral("1.2.4");
        // With no log the heading still appears, followed directly by the final newline.
        busy.logTail = {};
        QTest::newRow("connected with a notice, an update and no log")
            << busy
            << QStringList{
                   "Torrelin 1.2.3 · Windows 11 · Noutbuk X1",
                   "Устройство: ab12cd34",
                   "Подписка до: 09.03.2027 (осталось 83 дн.)",
                   "Сообщения сервера: Профилактика | в 3:00",
                   "Состояние: protected; режим: europe; маршрут: Германия (🇩🇪 Франкфурт, tcp/reality)",
                   "Подсказка: США не отвечают — подключили Германия",
                   "Скорость: 7,3 Мбит/с",
                   "Сеть: Wi-Fi; ядро: есть; страна: US; мимо VPN: 3",
                   "Доступно обновление: 1.2.4",
                   "— журнал —",
                   ""};

        ReportSnapshot failed = quiet();
        failed.phase = VpnPhase::error;
        // Remarks without a transport print "?" in its place, and the unset route stays "—",
        // giving "— (Обход, ?)".
        failed.profileRemarks = QStringLiteral("Обход");
        // Only the title is set, so the error line ends in "— " with its trailing space, which the
        // exact comparison requires.
        failed.errorTitle = QStringLiteral("Нет интернета");
        failed.errorKind = ErrorKind::offline;
        QTest::newRow("an error without text, a route without endpoint")
            << failed
            << QStringList{"Torrelin 1.2.3 · Windows 11 · Noutbuk X1",
                           "Устройство: ab12cd34",
                           "Подписка до: нет данных",
                           "Состояние: error; режим: —; маршрут: — (Обход, ?)",
                           "Ошибка (offline): Нет интернета — ",
                           "Сеть: Wi-Fi; ядро: нет; страна: авто; мимо VPN: 0",
                           "— журнал —",
                           "12:00:00 I app: старт",
                           ""};
    }
    void report() {
        QFETCH(ReportSnapshot, snapshot);
        QFETCH(QStringList, lines);
        // split keeps empty parts, so a lost or extra newline fails too, and comparing lists lets
        // QCOMPARE point at the first differing line.
        QCOMPARE(supportReport(snapshot).split(QLatin1Char('\n')), lines);
    }
};

TORRELIN_TEST_MAIN(SupportReportTest)
#include "supportreport.moc"
