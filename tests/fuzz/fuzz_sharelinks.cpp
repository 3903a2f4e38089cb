// Share links come from subscriptions and the clipboard: any text must give a configuration
// the core runner can patch and write, or nothing.
#include "core/proxy/configpatch.h"
#include "core/subscription/configshape.h"
#include "core/subscription/sharelinks.h"

#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torrelin;
    const auto config = linkToConfig(fuzz::text(data, size));
    if (!config)
        return 0;
    FUZZ_CHECK(config->is_object());
    FUZZ_CHECK(!config->at("remarks").get<std::string>().empty());
    const Json& proxy = config->at("outbounds").at(0);
    FUZZ_CHECK(proxy.at("tag") == "proxy");
    FUZZ_CHECK(outboundTags(*config).contains(QStringLiteral("direct")));
    // Writing it out must not throw (every text inside is valid UTF-8).
    (void)config->dump();

    PatchParams params;
    params.directDomains = {QStringLiteral("example.com")};
    params.errorLogPath = QStringLiteral("/tmp/core.err.log");
    params.httpPort = 20809;
    params.metrics = true;
    params.metricsHost = QStringLiteral("tq-metrics.torrelin.invalid");
    params.socksPort = 20808;
    const Json patched = patchConfig(*config, params);
    FUZZ_CHECK(patched.at("inbounds").size() == 2);
    FUZZ_CHECK(patched.at("outbounds") == config->at("outbounds"));
    (void)patched.dump();
    return 0;
}
