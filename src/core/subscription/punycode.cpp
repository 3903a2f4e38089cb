/*
 * Converts single DNS labels between Unicode and Punycode. Encoder and decoder step through the
 * same state, a code point n, a delta and a bias, from the same constants and with the same
 * threshold and adapt, so changing the arithmetic of one direction alone leaves the other unable
 * to read it. Characters beyond ASCII are handled in ascending code point order, each as one
 * variable-length number. labelToAscii decides whether a label needs encoding; the decoder expects
 * the prefix to be gone already.
 */
#include "core/subscription/punycode.h"

#include <QList>

#include <cstdint>

namespace torrelin {

namespace {

constexpr std::int64_t kBase = 36;
constexpr std::int64_t kTMin = 1;
constexpr std::int64_t kTMax = 26;
constexpr std::int64_t kSkew = 38;
constexpr std::int64_t kDamp = 700;
constexpr std::int64_t kInitialBias = 72;
constexpr std::int64_t kInitialN = 128;
constexpr std::int64_t kMaxCodePoint = 0x10FFFF;

// Derives the bias for the next number from the size of the last one. With delta 745, six points
// and firstTime set, delta shrinks to 1 and the result is 36 * 1 / 39, so 0.
std::int64_t adapt(std::int64_t delta, std::int64_t numPoints, bool firstTime) {
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    std::int64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char digitChar(std::int64_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::optional<std::int64_t> digitValue(char32_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0' + 26;
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a';
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    return std::nullopt;
}

// The clamp keeps the result from 1 to 26, so kBase minus it stays a valid divisor. With bias 20,
// k = 36 gives 16.
std::int64_t threshold(std::int64_t k, std::int64_t bias) {
    if (k <= bias) {
        return kTMin;
    }
    if (k >= bias + kTMax) {
        return kTMax;
    }
    return k - bias;
}

} // namespace

QString punycodeEncode(const QString& label) {
    const QList<uint> points = label.toUcs4();
    QString out;
    for (uint c : points) {
        if (c < kInitialN) {
            out += QChar(static_cast<char16_t>(c));
        }
    }
    const std::int64_t basic = out.size();
    std::int64_t handled = basic;
    if (basic > 0) {
        out += u'-';
    }

    // Widths are 64-bit so that no label the program can hold overflows.
    std::int64_t n = kInitialN;
    std::int64_t delta = 0;
    std::int64_t bias = kInitialBias;
    const auto total = static_cast<std::int64_t>(points.size());
    while (handled < total) {
        std::int64_t m = kMaxCodePoint + 1;
        for (uint c : points) {
            if (c >= static_cast<uint>(n) && c < m) {
                m = c;
            }
        }
        // Skips all insertion positions of the code points between n and m. For "bücher" this adds
        // (252 - 128) * 6 = 744; the b before the ü makes it 745, written as "kva".
        delta += (m - n) * (handled + 1);
        n = m;
        for (uint c : points) {
            if (c < n) {
                ++delta;
            } else if (c == n) {
                std::int64_t q = delta;
                for (std::int64_t k = kBase;; k += kBase) {
                    const std::int64_t t = threshold(k, bias);
                    if (q < t) {
                        break;
                    }
                    out += QLatin1Char(digitChar(t + (q - t) % (kBase - t)));
                    q = (q - t) / (kBase - t);
                }
                out += QLatin1Char(digitChar(q));
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

std::optional<QString> punycodeDecode(const QString& encoded) {
    const QList<uint> input = encoded.toUcs4();
    QList<char32_t> output;
    qsizetype start = 0;
    // The last dash separates, because the literal characters may hold dashes and the digits
    // cannot. A lone leading dash stays in the input and fails as a digit.
    const qsizetype lastDash = input.lastIndexOf(uint('-'));
    if (lastDash > 0) {
        for (qsizetype j = 0; j < lastDash; ++j) {
            if (input[j] >= kInitialN) {
                return std::nullopt;
            }
            output.append(input[j]);
        }
        start = lastDash + 1;
    }

    std::int64_t n = kInitialN;
    std::int64_t i = 0;
    std::int64_t bias = kInitialBias;
    qsizetype pos = start;
    while (pos < input.size()) {
        const std::int64_t oldI = i;
        std::int64_t w = 1;
        for (std::int64_t k = kBase;; k += kBase) {
            if (pos >= input.size()) {
                return std::nullopt; // ends inside a number
            }
            const auto digit = digitValue(input[pos++]);
            if (!digit) {
                return std::nullopt;
            }
            i += *digit * w;
            // Beyond this no code point can come out; stop before the arithmetic overflows.
            if (i > (kMaxCodePoint + 1) * (output.size() + 1)) {
                return std::nullopt;
            }
            const std::int64_t t = threshold(k, bias);
            if (*digit < t) {
                break;
            }
            // A digit that continues the number is at least 1, so i grows with w and the bound
            // above limits both.
            w *= kBase - t;
        }
        const std::int64_t length = output.size() + 1;
        // After an insertion i is at least 1, so oldI is zero just for the first number, matching
        // handled == basic in the encoder.
        bias = adapt(i - oldI, length, oldI == 0);
        // i holds both code point and position: 745 with length 6 raises n by 124 to 252 and
        // leaves position 1, turning "bcher" into "bücher".
        n += i / length;
        i %= length;
        if (n > kMaxCodePoint || (n >= 0xD800 && n <= 0xDFFF)) {
            return std::nullopt;
        }
        output.insert(static_cast<qsizetype>(i), static_cast<char32_t>(n));
        ++i;
    }
    return QString::fromUcs4(output.constData(), output.size());
}

QString labelToAscii(const QString& label) {
    for (const QChar c : label) {
        if (c.unicode() >= 128) {
            return QStringLiteral("xn--") + punycodeEncode(label);
        }
    }
    return label;
}

} // namespace torrelin
