#include "support/geoip.h"

#include <QDir>
#include <QHostAddress>
#include <QSaveFile>

#include <initializer_list>
#include <utility>

namespace torrelin::test {

namespace {

// Protobuf by hand: a handful of fields, so a tiny writer is clearer than a dependency.
void appendVarint(QByteArray& out, quint64 value) {
    // Seven bits go out per byte, lowest group first, with the high bit set while more follow: 300
    // becomes AC 02, and 0 still yields one byte.
    while (value >= 0x80) {
        out.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

QByteArray bytesField(quint32 number, const QByteArray& bytes) {
    QByteArray out;
    // The field number sits above a three-bit wire type, so field 1 gives the tag 0x0A and field 2
    // gives 0x12.
    appendVarint(out, number << 3 | 2); // length-delimited
    appendVarint(out, quint64(bytes.size()));
    out.append(bytes);
    return out;
}

QByteArray varintField(quint32 number, quint64 value) {
    QByteArray out;
    appendVarint(out, number << 3 | 0);
    appendVarint(out, value);
    return out;
}

QByteArray cidr(const char* address, quint32 prefix) {
    const QHostAddress host(QString::fromLatin1(address));
    QByteArray ip;
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = host.toIPv4Address();
        for (int shift = 24; shift >= 0; shift -= 8)
            ip.append(char((v4 >> shift) & 0xFF));
    } else {
        const Q_IPV6ADDR v6 = host.toIPv6Address();
        ip = QByteArray(reinterpret_cast<const char*>(v6.c), 16);
    }
    return bytesField(1, ip) + varintField(2, prefix); // CIDR.ip, CIDR.prefix
}

} // namespace

QByteArray minimalGeoip() {
    const std::initializer_list<std::pair<const char*, quint32>> ranges = {
        {"0.0.0.0", 8},     {"10.0.0.0", 8},     {"100.64.0.0", 10}, {"127.0.0.0", 8}, {"169.254.0.0", 16},
        {"172.16.0.0", 12}, {"192.168.0.0", 16}, {"::1", 128},       {"fc00::", 7},    {"fe80::", 10}};
    QByteArray geoip = bytesField(1, "PRIVATE"); // GeoIP.country_code
    for (const auto& [address, prefix] : ranges)
        geoip += bytesField(2, cidr(address, prefix)); // GeoIP.cidr
    return bytesField(1, geoip);                       // GeoIPList.entry
}

bool writeMinimalGeoip(const QString& directory) {
    // Replaced whole, never rewritten in place: a core that another run starts beside the
    // same file meanwhile reads the old one or this one, not a truncated file.
    QSaveFile file(QDir(directory).filePath("geoip.dat"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = minimalGeoip();
    return file.write(data) == data.size() && file.commit();
}

} // namespace torrelin::test
