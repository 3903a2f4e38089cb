#pragma once

#include <QString>

#include <optional>

namespace torrelin {

// Punycode (RFC 3492, standard parameters) of one label's code points: the basic
// characters first, "-" only when there were any, then the encoded deltas.
QString punycodeEncode(const QString& label);

// The inverse, for the part of a label after "xn--". Digits are accepted in either case.
// Absent on a character that is not a digit, input that ends inside a number, or a
// value beyond the Unicode range.
std::optional<QString> punycodeDecode(const QString& encoded);

// One label as it goes into DNS: unchanged when all ASCII, else "xn--" and its Punycode.
QString labelToAscii(const QString& label);

} // namespace torrelin
