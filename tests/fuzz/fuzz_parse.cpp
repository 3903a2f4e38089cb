// Subscriptions are outside input: any body and headers must parse or fail with the one
// format error, and what comes out must hold the shape the engine relies on.
// Input: optional "Name: value" header lines, a blank line, then the body; without a blank
// line everything is the body.
#include "core/subscription/subparser.h"

#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torrelin;
    const QString input = fuzz::text(data, size);
    HeaderList headers;
    QString body = input;
    const auto split = input.indexOf(QStringLiteral("\n\n"));
    if (split >= 0) {
        body = input.mid(split + 2);
        for (const auto& line : input.left(split).split(QLatin1Char('\n'))) {
            const auto colon = line.indexOf(QLatin1Char(':'));
            if (colon > 0) {
                headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
            }
        }
    }

    const QDateTime at = QDateTime::fromSecsSinceEpoch(1772357400);
    SubData sub;
    try {
        sub = parseSubscription(body, headers, at);
    } catch (const SubFormatError& error) {
        FUZZ_CHECK(!error.message().isEmpty());
        return 0;
    }

    bool anyUsable = false;
    for (qsizetype i = 0; i < sub.profiles.size(); ++i) {
        const Profile& profile = sub.profiles.at(i);
        FUZZ_CHECK(profile.config().is_object());
        FUZZ_CHECK(i == 0 || profile.index > sub.profiles.at(i - 1).index);
        FUZZ_CHECK(profile.country.has_value() == (profile.kind == ProfileKind::country));
        if (profile.country) {
            FUZZ_CHECK(profile.country->size() == 2 && *profile.country == profile.country->toUpper());
        }
        FUZZ_CHECK(profile.endpoints.isEmpty() == (profile.kind == ProfileKind::notice));
        for (const auto& endpoint : profile.endpoints) {
            FUZZ_CHECK(!endpoint.host.isEmpty() && endpoint.port > 0 && endpoint.port <= 65535);
        }
        anyUsable = anyUsable || isUsable(profile.kind);
        (void)profile.label();
        (void)profile.toString();
        if (isUsable(profile.kind)) {
            const auto found = sub.byRemarks(profile.remarks);
            FUZZ_CHECK(found && found->index <= profile.index);
        }
        // The profile is written to disk as JSON before the core starts.
        (void)profile.config().dump();
    }
    // A notice kind without a status header means the account cannot be served.
    if (sub.notice && !headerValue(headers, QStringLiteral("x-tq-status"))) {
        FUZZ_CHECK(!anyUsable && !sub.notices.isEmpty());
    }
    FUZZ_CHECK(sub.usable().isEmpty() == !anyUsable);
    (void)sub.bypassLimitReached();
    (void)endpointSignature(sub);

    const SubInfo& info = sub.info;
    FUZZ_CHECK(!info.title.isEmpty());
    const int days = info.daysLeft(at);
    FUZZ_CHECK(days >= 0 && days <= 99999);
    FUZZ_CHECK(info.leftBytes() >= 0 && (info.total < 1 || info.leftBytes() <= info.total));
    return 0;
}
