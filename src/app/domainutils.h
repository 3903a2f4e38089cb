#pragma once

#include <QString>

#include <optional>

namespace torrelin {

// Reduces whatever the user pasted (a URL, "www." names, login and port, a Cyrillic
// domain) to the registrable domain in ASCII, or a plain IPv4 address. Absent when the
// text is not a usable site address.
std::optional<QString> normalizeDomain(const QString& input);

// A stored ASCII domain in its readable form: every "xn--" label decoded; labels that do
// not decode are shown as stored.
QString displayDomain(const QString& domain);

} // namespace torrelin
