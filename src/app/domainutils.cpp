/*
 * Cuts pasted text down to its host, then keeps either a whole IPv4 address or the last two or
 * three labels of a name, put into ASCII. The cuts depend on their order, since each relies on
 * what the earlier ones removed. `displayDomain` goes the other way, label by label, for showing a
 * stored name. No state is kept between calls.
 */
#include "app/domainutils.h"

#include "core/subscription/punycode.h"

#include <QRegularExpression>
#include <QStringList>

namespace torrelin {

namespace {

// Second-level names under a country code that are registries, not sites.
const QStringList kSecondLevel = {"co",  "com", "net", "org", "gov", "edu",  "ac", "mil", "int", "nom", "ltd",
                                  "plc", "me",  "msk", "spb", "nov", "kiev", "pp", "or",  "ne",  "go"};

// True for an empty string too; `normalizeDomain` has already refused empty labels when it asks.
bool isAllDigits(const QString& label) {
    for (QChar c : label) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<QString> normalizeDomain(const QString& input) {
    static const QRegularExpression _label(
        QStringLiteral("^[\\p{L}\\p{N}]([\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?$"));
    static const QRegularExpression _ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));

    QString value = input.trimmed().toLower();
    if (value.isEmpty()) {
        return std::nullopt;
    }
    if (const qsizetype scheme = value.indexOf(QStringLiteral("://")); scheme >= 0) {
        value = value.mid(scheme + 3);
    }
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'/' || c == u'?' || c == u'#' || c.isSpace()) {
            value.truncate(i);
            break;
        }
    }
    if (const qsizetype at = value.lastIndexOf(u'@'); at >= 0) {
        value = value.mid(at + 1);
    }
    if (const qsizetype colon = value.indexOf(u':'); colon >= 0) {
        value.truncate(colon);
    }
    while (value.endsWith(u'.')) {
        value.chop(1);
    }
    while (value.startsWith(u'.')) {
        value.remove(0, 1);
    }
    if (value.startsWith(QStringLiteral("www."))) {
        value.remove(0, 4);
    }
    if (value.isEmpty()) {
        return std::nullopt;
    }

    if (_ipv4.match(value).hasMatch()) {
        for (const QString& part : value.split(u'.')) {
            if (part.toInt() > 255) {
                return std::nullopt;
            }
        }
        return value;
    }

    QStringList labels = value.split(u'.');
    if (labels.size() < 2) {
        return std::nullopt;
    }
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || !_label.match(label).hasMatch()) {
            return std::nullopt;
        }
    }
    const QString& last = labels.last();
    // Refuses number strings that are not IPv4 addresses, such as "1.2.30".
    if (last.size() < 2 || isAllDigits(last)) {
        return std::nullopt;
    }

    // "news.shop.co.uk" keeps three labels, "shop.co.uk", because "co" is listed and "uk" has two
    // letters; "news.shop.de" keeps two, "shop.de". A bare "co.uk" has no third label to keep and
    // stays as it is.
    const bool countrySecondLevel =
        labels.size() >= 3 && last.size() == 2 && kSecondLevel.contains(labels[labels.size() - 2]);
    labels = labels.mid(labels.size() - (countrySecondLevel ? 3 : 2));
    for (QString& label : labels) {
        label = labelToAscii(label);
    }
    return labels.join(u'.');
}

QString displayDomain(const QString& domain) {
    QStringList labels = domain.split(u'.');
    for (QString& label : labels) {
        if (!label.startsWith(QStringLiteral("xn--"))) {
            continue;
        }
        if (const auto decoded = punycodeDecode(label.mid(4))) {
            label = *decoded;
        }
    }
    return labels.join(u'.');
}

} // namespace torrelin
