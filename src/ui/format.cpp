/*
 * Turns rates, byte counts, dates, progress and error kinds into the Russian texts shown on
 * screen. Larger texts are put together from smaller helpers: the live speed line goes through
 * liveMbps, formatMbps and oneDecimal, and the counted words go through pluralForm. The functions
 * keep no state besides constant word lists and one compiled pattern, and dates are converted to
 * local time before their day is taken.
 */
#include "ui/format.h"

#include "core/base/text.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace torrelin {

namespace {

QString oneDecimal(double x) {
    return QString::number(x, 'f', 1).replace(u'.', u',');
}

} // namespace

QString formatMbps(double mbps) {
    if (mbps >= 10) {
        return QString::number(mbps, 'f', 0);
    }
    return oneDecimal(mbps);
}

QString liveMbps(double mbps) {
    // Without this cut-off 0.04 would show as "0,0". Negative rates also end up as "0"; NaN fails
    // the comparison and goes on to formatMbps.
    if (mbps < 0.05) {
        return QStringLiteral("0");
    }
    return formatMbps(mbps);
}

QString liveSpeedText(const LiveSpeed& speed) {
    return QStringLiteral("↓ ") + liveMbps(speed.down) + QStringLiteral(" · ↑ ") + liveMbps(speed.up) +
           QStringLiteral(" Мбит/с");
}

// Units are powers of 1024, tried from the largest down. 1288490189 bytes is 1.2 × 1073741824 and
// gives "1,2 ГБ"; from 100 ГБ up the decimal is dropped. 5242880 bytes gives "5 МБ".
QString formatBytes(qint64 bytes) {
    constexpr qint64 gib = 1073741824;
    constexpr qint64 mib = 1048576;
    if (bytes >= gib) {
        const double v = double(bytes) / double(gib);
        return (v < 100 ? oneDecimal(v) : QString::number(v, 'f', 0)) + QStringLiteral(" ГБ");
    }
    if (bytes >= mib) {
        return QString::number(double(bytes) / double(mib), 'f', 0) + QStringLiteral(" МБ");
    }
    if (bytes > 0) {
        return QString::number(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" КБ");
    }
    return QStringLiteral("0 ГБ");
}

// Returns a reference to one of its arguments, so the words must outlive the use of the result;
// the callers below keep theirs static.
const QString& pluralForm(qint64 n, const QString& one, const QString& few, const QString& many) {
    // A C++ remainder takes the sign of n; adding the modulus and reducing again keeps a in 0..9
    // and b in 0..99.
    const qint64 a = ((n % 10) + 10) % 10;
    const qint64 b = ((n % 100) + 100) % 100;
    // The last digit picks the form, except that 11 to 14 take the plural: 21 gives one and 22
    // few, but 11 and 12 both give many.
    if (a == 1 && b != 11) {
        return one;
    }
    if (a >= 2 && a <= 4 && (b < 12 || b > 14)) {
        return few;
    }
    return many;
}

QString pluralDays(qint64 n) {
    static const QString one = QStringLiteral("день"), few = QStringLiteral("дня"),
                         many = QStringLiteral("дней");
    return QString::number(n) + u' ' + pluralForm(n, one, few, many);
}

QString secondsWord(qint64 n) {
    static const QString one = QStringLiteral("секунду"), few = QStringLiteral("секунды"),
                         many = QStringLiteral("секунд");
    return QString::number(n) + u' ' + pluralForm(n, one, few, many);
}

QString formatDayMonth(const QDateTime& t, const QDate& today) {
    static const QStringList months = {
        QStringLiteral("января"),  QStringLiteral("февраля"), QStringLiteral("марта"),
        QStringLiteral("апреля"),  QStringLiteral("мая"),     QStringLiteral("июня"),
        QStringLiteral("июля"),    QStringLiteral("августа"), QStringLiteral("сентября"),
        QStringLiteral("октября"), QStringLiteral("ноября"),  QStringLiteral("декабря"),
    };
    const QDate d = t.toLocalTime().date();
    // Leaving here for an invalid date also protects the month lookup below, whose index would be
    // -1 for month 0.
    if (!d.isValid()) {
        return {};
    }
    QString text = QString::number(d.day()) + u' ' + months[d.month() - 1];
    if (d.year() != today.year()) {
        text += u' ' + QString::number(d.year());
    }
    return text;
}

QString ddmm(const QDateTime& t) {
    const QDate d = t.toLocalTime().date();
    return QStringLiteral("%1.%2").arg(d.day(), 2, 10, QChar(u'0')).arg(d.month(), 2, 10, QChar(u'0'));
}

QString speedAgo(const QDateTime& measured, const QDateTime& now) {
    const qint64 minutes = measured.msecsTo(now) / 60000; // truncates towards zero
    // A measurement time later than now gives zero or negative minutes, so it also reads as just
    // measured.
    if (minutes < 1) {
        return QStringLiteral("только что");
    }
    // Hours are cut down, not rounded: 59 minutes stays in minutes, while 60 and 119 both show 1
    // hour.
    if (minutes > 59) {
        return QString::number(minutes / 60) + QStringLiteral(" ч назад");
    }
    return QString::number(minutes) + QStringLiteral(" мин назад");
}

QString updateProgressLabel(std::optional<double> fraction) {
    // An unknown fraction counts as 0 and values outside 0..1 stop at the ends. NaN passes through
    // the clamp because its comparisons are false, so it is replaced before lround, which has no
    // defined result for it.
    const double p = std::clamp(fraction.value_or(0.0) * 100.0, 0.0, 100.0);
    return QStringLiteral("Скачиваем обновление · ") + QString::number(std::lround(std::isnan(p) ? 0.0 : p)) +
           QStringLiteral(" %");
}

std::pair<QString, QString> splitTitle(const std::optional<QString>& title, const QString& fallback1,
                                       const QString& fallback2) {
    const QString text = trimBlanks(title.value_or(QString()));
    if (text.isEmpty()) {
        return {fallback1, fallback2};
    }
    // The Unicode option lets \s match blanks beyond ASCII, such as the no-break space; U+FEFF is
    // listed separately because it is not classed as white space.
    static const QRegularExpression blanks(QStringLiteral("[\\s\\x{FEFF}]+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    // A single word goes on the second line and leaves the first empty.
    if (words.size() == 1) {
        return {QString(), words.first()};
    }
    qsizetype bestCost = 1073741824;
    qsizetype bestSplit = 1;
    // Tries each break between words; the cost is the length of the longer line. For "Вход в сеть"
    // a break after "Вход" costs 6, so "в сеть" forms the second line.
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString head = words.mid(0, i).join(u' ');
        const QString tail = words.mid(i).join(u' ');
        qsizetype cost = std::max(head.size(), tail.size());
        const QString& last = words[i - 1];
        // A first line ending in a short lower-case word, typically a preposition, is penalised so
        // heavily that it wins only if the other breaks are too. In "Вход в сеть" the break after
        // "в" costs 1006 instead of 6.
        if (last.size() <= 2 && last == last.toLower()) {
            cost += 1000;
        }
        // On a tie the later break wins, giving the first line more words: "aaa bbb ccc" costs 7
        // either way and becomes "aaa bbb" and "ccc".
        if (cost <= bestCost) {
            bestCost = cost;
            bestSplit = i;
        }
    }
    return {words.mid(0, bestSplit).join(u' '), words.mid(bestSplit).join(u' ')};
}

ErrorCopy errorCopy(ErrorKind kind) {
    // Shared by the states a tap can retry; the offline state has its own hint, as it waits for
    // the network.
    const QString retry = QStringLiteral("Нажмите, чтобы повторить");
    switch (kind) {
    case ErrorKind::offline:
        return {QStringLiteral("Нет интернета"), QStringLiteral("Ждём сеть"),
                QStringLiteral("Компьютер не в сети. Как только интернет вернётся — подключимся сами."),
                QStringLiteral("Нет"), QStringLiteral("интернета")};
    case ErrorKind::captive:
        return {
            QStringLiteral("Вход в Wi-Fi"), retry,
            QStringLiteral("Сеть пускает в интернет только после входа на её странице — так бывает в метро, "
                           "кафе и отелях."),
            QStringLiteral("Wi-Fi просит"), QStringLiteral("войти")};
    case ErrorKind::core:
        return {QStringLiteral("Сбой запуска"), retry,
                QStringLiteral("Похоже, антивирус удалил или заблокировал файлы приложения. Переустановите "
                               "Torrelin — это займёт минуту."),
                QStringLiteral("VPN"), QStringLiteral("не запускается")};
    case ErrorKind::allDown:
        return {
            QStringLiteral("Нет соединения"), retry,
            QStringLiteral("Перепробовали все маршруты — ни один не ответил. Скоро попробуем ещё раз сами."),
            QStringLiteral("Серверы"), QStringLiteral("не отвечают")};
    // Leaves the switch for the general text below, which also serves a value that matches no
    // case.
    case ErrorKind::generic:
        break;
    }
    return {QStringLiteral("Нет соединения"), retry,
            QStringLiteral("Похоже, пропал интернет. Проверим связь и попробуем другой маршрут."),
            QStringLiteral("Не удалось"), QStringLiteral("подключиться")};
}

} // namespace torrelin
