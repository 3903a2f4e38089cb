#pragma once

#include <QByteArray>
#include <QString>

namespace torrelin::test {

// A v2ray "geoip.dat" holding one list, "PRIVATE", with the private and loopback ranges:
// enough for a real core to resolve "geoip:private". Debian's core ships no data files.
QByteArray minimalGeoip();

// Writes it as "geoip.dat" into `directory`; false when the file cannot be written.
bool writeMinimalGeoip(const QString& directory);

} // namespace torrelin::test
