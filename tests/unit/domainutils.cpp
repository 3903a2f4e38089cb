/*
 * Checks the two directions a site address travels: whatever a user types is normalised to a
 * lower-case ASCII domain for storage, and the stored form is turned back into readable letters
 * for display. Tables cover each direction alone, then a third test chains them and normalises the
 * stored value once more. The rules pinned down are what is cut away, how many labels are kept,
 * which input is refused, and when a label is left undecoded.
 */
#include "app/domainutils.h"

#include "support/testmain.h"

namespace torrelin {

class DomainUtilsTest : public QObject {
    Q_OBJECT

private slots:
    void normalize_data();
    void normalize();
    void display_data();
    void display();
    void cyrillicRoundTrip_data();
    void cyrillicRoundTrip();
};

// Rows up to the IPv4 group show what is stripped and kept; from there on most are refusals,
// marked by an empty expected value.
void DomainUtilsTest::normalize_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected"); // empty: not a site address

    // The login part has a colon of its own, so the port can only be looked for after the "@";
    // cutting at the first colon would leave "user" as the host.
    QTest::newRow("full URL") << "  HTTPS://user:pw@WWW.Example.COM:8080/path/x?q=1#frag "
                              << "example.com";
    QTest::newRow("no scheme, at and port") << "login@mail.Example.org:993"
                                            << "example.org";
    QTest::newRow("cut at whitespace") << "example.com is blocked"
                                       << "example.com";
    QTest::newRow("dots and capitals") << "..EXAMPLE.com.."
                                       << "example.com";
    QTest::newRow("www only once") << "www.www.example.com"
                                   << "example.com";
    QTest::newRow("subdomains") << "a.b.example.com"
                                << "example.com";
    // Under a shared second level such as co.uk three labels are kept, since two would merge
    // unrelated sites into "co.uk".
    QTest::newRow("co.uk") << "mail.example.co.uk"
                           << "example.co.uk";
    QTest::newRow("msk.ru") << "shop.example.msk.ru"
                            << "example.msk.ru";
    QTest::newRow("com.au") << "www.cdn.example.com.au"
                            << "example.com.au";
    QTest::newRow("kiev.ua") << "x.site.kiev.ua"
                             << "site.kiev.ua";
    // "xy" is not treated as a shared second level, so the usual two labels remain and "example"
    // is dropped.
    QTest::newRow("unlisted second level") << "a.example.xy.ru"
                                           << "xy.ru";
    // "org" before a country ending could be a shared level, but before "com" it is an ordinary
    // name and is kept as the site.
    QTest::newRow("three-letter top level") << "mail.example.org.com"
                                            << "org.com";
    QTest::newRow("cyrillic") << "пример.испытание"
                              << "xn--e1afmkfd.xn--80akhbyknj4f";
    // Lower-casing has to come before the ASCII encoding, as capitals would encode differently.
    // "Почта" is dropped as a subdomain.
    QTest::newRow("cyrillic URL, upper case") << "https://www.Почта.Пример.РФ/вход"
                                              << "xn--e1afmkfd.xn--p1ai";
    // Only the Cyrillic label is encoded; the ASCII labels beside it stay as they are.
    QTest::newRow("mixed scripts") << "сайт.kiev.ua"
                                   << "xn--80aswg.kiev.ua";
    QTest::newRow("already ASCII form") << "xn--e1afmkfd.xn--p1ai"
                                        << "xn--e1afmkfd.xn--p1ai";
    // The leading numeric labels do not make this an IP address, and "3example" is a valid label
    // although it starts with a digit.
    QTest::newRow("digits inside") << "1.2.3example.com"
                                   << "3example.com";
    // 63 characters is the longest label DNS allows, so this row and the 64-character one below
    // hold both sides of the limit.
    QTest::newRow("63-character label") << QString(63, u'a') + ".com" << QString(63, u'a') + ".com";

    // An IPv4 address keeps its four parts; the two-label rule would have left "1.10".
    QTest::newRow("ipv4") << "192.168.1.10"
                          << "192.168.1.10";
    QTest::newRow("ipv4 in URL") << "http://10.0.0.1:8080/x"
                                 << "10.0.0.1";
    QTest::newRow("ipv4 out of range") << "999.1.1.1"
                                       << "";
    // 255 is the highest value for a part, so 256 is the first one refused.
    QTest::newRow("ipv4 256") << "1.1.1.256"
                              << "";
    // Numbers alone are not enough: an address needs four parts, and three are not accepted as a
    // domain either.
    QTest::newRow("three numeric parts") << "10.0.0"
                                         << "";
    QTest::newRow("numeric top level") << "example.123"
                                       << "";

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank") << " \t "
                           << "";
    QTest::newRow("www only") << "www."
                              << "";
    QTest::newRow("single label") << "localhost"
                                  << "";
    QTest::newRow("one-letter top level") << "example.c"
                                          << "";
    QTest::newRow("underscore") << "ex_ample.com"
                                << "";
    QTest::newRow("leading hyphen") << "-example.com"
                                    << "";
    QTest::newRow("trailing hyphen") << "example-.com"
                                     << "";
    // Dots at the ends are trimmed, but an empty label inside is refused, even though the last two
    // labels alone would make a valid domain.
    QTest::newRow("empty inner label") << "a..example.com"
                                       << "";
    QTest::newRow("64-character label") << QString(64, u'a') + ".com"
                                        << "";
    QTest::newRow("only a scheme") << "https://"
                                   << "";
    QTest::newRow("only a port") << ":443"
                                 << "";
}

// Presence is compared first, and a mismatch ends the test there. The value is then read only if
// there is one, so refused rows never touch an empty optional.
void DomainUtilsTest::normalize() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const auto result = normalizeDomain(input);
    QCOMPARE(result.has_value(), !expected.isEmpty());
    if (result)
        QCOMPARE(*result, expected);
}

void DomainUtilsTest::display_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("cyrillic") << "xn--e1afmkfd.xn--80akhbyknj4f"
                              << "пример.испытание";
    // Decoding works label by label, so plain labels around an encoded one pass through.
    QTest::newRow("mixed") << "www.xn--80aswg.kiev.ua"
                           << "www.сайт.kiev.ua";
    // Punycode digits are read without regard to case, while the "xn--" prefix must be lower case,
    // as the last row shows.
    QTest::newRow("upper-case digits") << "xn--80AK6AA92E.com"
                                       << "аррӏе.com";
    QTest::newRow("ascii untouched") << "example.com"
                                     << "example.com";
    QTest::newRow("ipv4 untouched") << "10.0.0.1"
                                    << "10.0.0.1";
    // This is the encoded label of the first row with its final "f" missing. A label that cannot
    // be decoded is shown as stored, not partly decoded.
    QTest::newRow("ends inside a number") << "xn--80akhbyknj4.com"
                                          << "xn--80akhbyknj4.com";
    QTest::newRow("not a digit") << "xn--zz!.com"
                                 << "xn--zz!.com";
    // The digits are valid but add up to a code point above the Unicode maximum, so the label
    // stays encoded.
    QTest::newRow("beyond unicode") << "xn--99999999999.com"
                                    << "xn--99999999999.com";
    QTest::newRow("prefix is case-sensitive") << "XN--e1afmkfd.com"
                                              << "XN--e1afmkfd.com";
}

void DomainUtilsTest::display() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(displayDomain(stored), shown);
}

// The shown form need not equal the input: capitals and subdomains are lost on the way into
// storage.
void DomainUtilsTest::cyrillicRoundTrip_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    QTest::newRow("two labels") << "Пример.Испытание"
                                << "пример.испытание";
    QTest::newRow("subdomain dropped") << "https://почта.пример.рф/"
                                       << "пример.рф";
    // "Ё" is lower-cased to "ё" and comes back as such; it is not folded into "е".
    QTest::newRow("yo") << "ЁЛКА.рф"
                        << "ёлка.рф";
    // Punycode also uses a hyphen to separate plain characters from encoded ones, so the decoder
    // must split at the last hyphen to keep the one in the name.
    QTest::newRow("hyphen inside") << "мой-сайт.москва"
                                   << "мой-сайт.москва";
    QTest::newRow("country second level") << "магазин.сайт.msk.ru"
                                          << "сайт.msk.ru";
    QTest::newRow("greek") << "παράδειγμα.δοκιμή"
                           << "παράδειγμα.δοκιμή";
}

void DomainUtilsTest::cyrillicRoundTrip() {
    QFETCH(QString, input);
    QFETCH(QString, shown);
    const auto stored = normalizeDomain(input);
    // Ends the test on a refusal, before the loop below dereferences the optional.
    QVERIFY(stored);
    for (QChar c : *stored)
        QVERIFY2(c.unicode() < 128, qPrintable(*stored));
    QCOMPARE(displayDomain(*stored), shown);
    // What is stored normalises to itself, so a second add is recognised as the same site.
    QCOMPARE(normalizeDomain(*stored), stored);
}

} // namespace torrelin

TORRELIN_TEST_MAIN(torrelin::DomainUtilsTest)
#include "domainutils.moc"
