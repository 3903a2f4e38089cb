#pragma once

// The share-link list the parse benchmark measures. A header of its own so that a unit test
// can check the benchmark measures the input it means to.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace torrelin::bench {

inline const char* const kFlags[] = {"🇩🇪", "🇳🇱", "🇫🇮", "🇸🇪", "🇵🇱", "🇺🇸", "🇬🇧", "🇫🇷"};

// A realistic mix of the four link schemes, with flags, transports and the odd notice line.
// Joined piece by piece: the links hold percent escapes such as "%2F" that arg() would take
// for its own markers.
inline QString linkSubscription(int lines) {
    QStringList out;
    out.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        const QString n = QString::number(i);
        const QString id = QString::number(10000000 + i) + QStringLiteral("-2222-3333-4444-555555555555");
        const QString name = QString::fromUtf8(
            QUrl::toPercentEncoding(QString::fromUtf8(kFlags[i % 8]) + QStringLiteral(" Сервер ") + n));
        const QString host = QStringLiteral("node") + n + QStringLiteral(".example.net");
        switch (i % 5) {
        case 0:
            out.append(QStringLiteral("vless://") + id + QLatin1Char('@') + host +
                       QStringLiteral(":443?encryption=none&security=reality&sni=www.example.com&fp=chrome"
                                      "&pbk=abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG&sid=0123abcd&type=tcp"
                                      "&flow=xtls-rprx-vision#") +
                       name);
            break;
        case 1:
            out.append(QStringLiteral("vless://") + id + QLatin1Char('@') + host +
                       QStringLiteral(":8443?security=tls&type=ws&path=%2Fws%3Fed%3D2048&host=") + host +
                       QStringLiteral("&sni=") + host + QStringLiteral("&alpn=h2,http/1.1#") + name);
            break;
        case 2: {
            const QString json =
                QStringLiteral(R"({"v":"2","ps":"🇩🇪 Vmess )") + n + QStringLiteral(R"(","add":")") + host +
                QStringLiteral(R"(","port":"443","id":")") + id +
                QStringLiteral(R"(","aid":"0","scy":"auto","net":"grpc","type":"none","host":"",)"
                               R"("path":"svc","tls":"tls","sni":")") +
                host + QStringLiteral(R"("})");
            out.append(QStringLiteral("vmess://") + QString::fromLatin1(json.toUtf8().toBase64()));
            break;
        }
        case 3:
            out.append(QStringLiteral("trojan://password") + n + QLatin1Char('@') + host +
                       QStringLiteral(":443?security=tls&type=tcp&sni=") + host + QLatin1Char('#') + name);
            break;
        default:
            out.append(QStringLiteral("ss://") +
                       QString::fromLatin1(
                           QByteArray("chacha20-ietf-poly1305:secret")
                               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
                       QLatin1Char('@') + host + QStringLiteral(":8388#") + name);
            break;
        }
        if (i % 1000 == 999) {
            out.append(QStringLiteral(
                "vless://x@127.0.0.1:1#%D0%A1%D0%BE%D0%BE%D0%B1%D1%89%D0%B5%D0%BD%D0%B8%D0%B5"));
        }
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace torrelin::bench
