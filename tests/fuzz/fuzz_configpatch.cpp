// A subscription's full configuration and the user's bypass entries meet in patchConfig:
// whatever JSON and entries arrive, the result has exactly the two local inbounds and the
// entries sort into well-formed rules. The first byte picks the metrics flag; the JSON runs
// up to the first NUL byte, the entries (one a line) follow it.
#include "core/proxy/configpatch.h"
#include "core/subscription/configshape.h"

#include "fuzzcheck.h"

#include <QRegularExpression>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torrelin;
    if (size == 0)
        return 0;
    const bool metrics = data[0] & 1;
    const std::uint8_t* begin = data + 1;
    const std::uint8_t* end = data + size;
    const std::uint8_t* nul = std::find(begin, end, std::uint8_t(0));

    Json config = Json::parse(begin, nul, nullptr, false);
    if (config.is_discarded())
        config = Json::object();
    const QStringList entries =
        nul == end ? QStringList() : fuzz::text(nul + 1, std::size_t(end - nul - 1)).split(u'\n');

    // Shape analysis reads the same configurations.
    (void)defaultRouteTags(config);
    (void)routesDefaultToSpecial(config);
    (void)outboundTags(config);

    PatchParams params;
    params.directDomains = entries;
    params.errorLogPath = QStringLiteral("/tmp/core.err.log");
    params.httpPort = 20809;
    params.metrics = metrics;
    params.metricsHost = QStringLiteral("tq-metrics.torrelin.invalid");
    params.socksPort = 20808;
    const Json patched = patchConfig(config, params);
    FUZZ_CHECK(!patched.contains("remarks"));
    const Json& inbounds = patched.at("inbounds");
    FUZZ_CHECK(inbounds.size() == 2);
    FUZZ_CHECK(inbounds.at(0).at("port") == 20808 && inbounds.at(1).at("port") == 20809);
    FUZZ_CHECK(inbounds.at(0).at("listen") == "127.0.0.1" && inbounds.at(1).at("listen") == "127.0.0.1");
    if (metrics)
        FUZZ_CHECK(patched.at("routing").at("rules").at(0).at("outboundTag") == "tq-metrics");
    (void)patched.dump();

    static const QRegularExpression domainRule(QStringLiteral("^(domain|full|regexp|keyword|geosite):"));
    const DirectRules rules = normalizeDirect(entries);
    for (const QString& rule : rules.domains)
        FUZZ_CHECK(domainRule.match(rule).hasMatch());
    for (const QString& address : rules.addresses)
        FUZZ_CHECK(fuzz::isAscii(address) && !address.isEmpty());
    QStringList unique = rules.domains;
    FUZZ_CHECK(unique.removeDuplicates() == 0);
    return 0;
}
