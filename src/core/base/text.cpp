/*
 * Shared readers for text that comes from outside: blanks, Base64, percent escapes and URL
 * queries. The decoders that return an optional refuse malformed input as a whole, while the query
 * functions are lenient and keep what they cannot decode. queryValue() searches the list built by
 * queryItems(), which passes each key and value through queryComponent().
 */
#include "core/base/text.h"

#include <QStringDecoder>

namespace torrelin {

namespace {

// Gives -1 for anything but a hex digit, which percentDecoded() uses to detect a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool isBlank(QChar c) {
    return c.isSpace() || c.unicode() == 0xFEFF;
}

QString trimBlanks(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text.at(from))) {
        ++from;
    }
    while (to > from && isBlank(text.at(to - 1))) {
        --to;
    }
    return from == 0 && to == text.size() ? text : text.mid(from, to - from);
}

// Has to stay in step with isBlank(), hence the added FEFF. The doubled backslashes leave escapes
// such as \x{A0} for the regular-expression engine to read.
const QString& blankClass() {
    // What QChar::isSpace calls a space, written out: PCRE2's `\s` stays ASCII without UCP.
    static const QString blanks = QStringLiteral(
        "\\t\\n\\v\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
        "\\x{3000}\\x{FEFF}");
    return blanks;
}

std::optional<QByteArray> decodeBase64Lenient(const QString& text) {
    // Written through a pointer: a subscription body is megabytes, and an append per
    // character was most of this function's time.
    QByteArray compact(text.size() + 3, Qt::Uninitialized);
    char* out = compact.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' ||
            u == u'/' || u == u'=') {
            *out++ = static_cast<char>(u);
        } else if (u == u'-') {
            *out++ = '+';
        } else if (u == u'_') {
            *out++ = '/';
        } else if (!isBlank(c)) {
            return std::nullopt;
        }
    }
    qsizetype size = out - compact.constData();
    // A single leftover character carries 6 bits, less than a byte, so no padding could complete
    // it.
    if (size == 0 || size % 4 == 1) {
        return std::nullopt;
    }
    // Adds at most two signs, which fit in the spare room reserved above: "SGk" becomes "SGk=" and
    // decodes to "Hi". A "=" in the middle passes the filter but makes the strict decoding below
    // fail.
    while (size % 4 != 0) {
        compact[size++] = '=';
    }
    compact.truncate(size);
    auto result = QByteArray::fromBase64Encoding(compact, QByteArray::Base64Encoding |
                                                              QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

std::optional<QString> percentDecoded(const QString& text) {
    if (!text.contains(QLatin1Char('%'))) {
        return text;
    }
    // Escapes stand for bytes, not characters, so all bytes are gathered before UTF-8 is decoded:
    // "%D0%9F" is the single letter "П". The output never outgrows the input, so a buffer of the
    // same size is enough.
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes(utf8.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        if (c != '%') {
            *out++ = c;
            continue;
        }
        if (i + 2 >= utf8.size()) {
            return std::nullopt;
        }
        const int high = hexValue(utf8.at(i + 1));
        const int low = hexValue(utf8.at(i + 2));
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        *out++ = static_cast<char>(high * 16 + low);
        i += 2;
    }
    bytes.truncate(out - bytes.constData());
    // Stateless makes a sequence cut off at the end an error instead of being held back for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

QString queryComponent(QString text) {
    // Must precede the percent decoding, or an escaped plus would turn into a blank too: "a+b%2Bc"
    // gives "a b+c".
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    if (!text.contains(QLatin1Char('%'))) {
        return text;
    }
    return QUrl::fromPercentEncoding(text.toUtf8());
}

QList<std::pair<QString, QString>> queryItems(const QUrl& url) {
    QList<std::pair<QString, QString>> items;
    // Kept encoded so that an escaped "&" or "=" inside a value is not taken for a separator.
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty()) {
        return items;
    }
    // Walked as views: every share link's query passes here.
    const QStringView all(query);
    items.reserve(all.count(QLatin1Char('&')) + 1);
    qsizetype from = 0;
    // For "a=1&&b&c=x%26y" this yields a with "1", b with empty text and c with "x&y"; the empty
    // item is skipped. Only the first "=" splits, so "k=a=b" has the value "a=b".
    while (from <= all.size()) {
        qsizetype to = all.indexOf(QLatin1Char('&'), from);
        if (to < 0) {
            to = all.size();
        }
        const QStringView item = all.sliced(from, to - from);
        from = to + 1;
        if (item.isEmpty()) {
            continue;
        }
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        items.append({queryComponent((eq < 0 ? item : item.first(eq)).toString()),
                      eq < 0 ? QString() : queryComponent(item.sliced(eq + 1).toString())});
    }
    return items;
}

// A key present without a value gives empty text, not absent.
std::optional<QString> queryValue(const QUrl& url, const QString& key) {
    for (const auto& [name, value] : queryItems(url)) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace torrelin
