#pragma once

#include "core/base/livespeed.h"
#include "core/base/models.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>

// Numbers and dates as the screens show them, in Russian. Every function is pure: whatever
// depends on the present moment takes it as an argument.
namespace torrelin {

// ≥ 10: whole number; below (and NaN): one decimal with a comma.
QString formatMbps(double mbps);
// A live rate: below 0.05 shows "0".
QString liveMbps(double mbps);
// "↓ 12 · ↑ 1,5 Мбит/с"
QString liveSpeedText(const LiveSpeed& speed);
// "1,2 ГБ", "100 ГБ", "5 МБ", "1 КБ"; zero and negative counts give "0 ГБ".
QString formatBytes(qint64 bytes);

// The Russian plural form for n out of the singular, paucal and plural words.
const QString& pluralForm(qint64 n, const QString& one, const QString& few, const QString& many);
QString pluralDays(qint64 n);
QString secondsWord(qint64 n);

// "3 марта", and " 2025" after it when the date's year is not the current one.
QString formatDayMonth(const QDateTime& t, const QDate& today);
// "05.03"
QString ddmm(const QDateTime& t);
// "только что", "5 мин назад", "2 ч назад".
QString speedAgo(const QDateTime& measured, const QDateTime& now);
QString updateProgressLabel(std::optional<double> fraction);

// Balances a title over two headline lines; blank titles give the fallbacks.
std::pair<QString, QString> splitTitle(const std::optional<QString>& title, const QString& fallback1,
                                       const QString& fallback2);

// The four texts of an error state.
struct ErrorCopy {
    QString title;
    QString hint;
    QString body;
    QString line1;
    QString line2;
};
ErrorCopy errorCopy(ErrorKind kind);

} // namespace torrelin
