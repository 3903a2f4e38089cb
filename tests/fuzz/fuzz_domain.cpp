// Whatever the user pastes into the bypass list: normalising never crashes and gives plain
// ASCII; showing a stored name never crashes; Punycode decodes what it encodes.
#include "app/domainutils.h"
#include "core/subscription/punycode.h"

#include "fuzzcheck.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torrelin;
    const QString input = fuzz::text(data, size);

    if (const auto domain = normalizeDomain(input)) {
        FUZZ_CHECK(!domain->isEmpty());
        FUZZ_CHECK(fuzz::isAscii(*domain));
        FUZZ_CHECK(!domain->split(u'.').contains(QString()));
        (void)displayDomain(*domain);
    }
    (void)displayDomain(input);

    // Labels of the input itself, as a user's domain would be cut.
    for (const QString& label : input.split(u'.')) {
        const QString encoded = punycodeEncode(label);
        FUZZ_CHECK(fuzz::isAscii(encoded));
        FUZZ_CHECK(punycodeDecode(encoded) == label);
    }
    return 0;
}
