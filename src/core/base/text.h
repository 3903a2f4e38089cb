#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace torrelin {

// Outside text (pasted links, query values, names from subscriptions) is read with a few rules
// that every reader shares, so a link means the same thing wherever it is read.

// A blank is any Unicode space or the byte-order mark: text copied from a messenger carries
// non-breaking and narrow spaces, and a BOM at its start.
bool isBlank(QChar c);
// The text without blanks at either end.
QString trimBlanks(const QString& text);
// A regular-expression class body (without the brackets) that matches every blank, for
// patterns whose `\s` would only match ASCII.
const QString& blankClass();

// Base64 as services write it: either alphabet, padding optional, blanks anywhere ignored.
// Absent for any other character, for nothing to decode, or a length of 1 modulo 4.
std::optional<QByteArray> decodeBase64Lenient(const QString& text);

// Strict percent-decoding: absent for a broken escape or bytes that are not UTF-8.
std::optional<QString> percentDecoded(const QString& text);
// One query key or value: "+" is a blank, then percent escapes are decoded (a broken escape
// stays as it is).
QString queryComponent(QString text);
// Every key and value of the URL's query, decoded, in order.
QList<std::pair<QString, QString>> queryItems(const QUrl& url);
// The value of the first query item named `key`, absent without one.
std::optional<QString> queryValue(const QUrl& url, const QString& key);

} // namespace torrelin
