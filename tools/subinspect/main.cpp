// subinspect: shows what the app's own parser, classifier, link reader, config patch and
// domain normaliser make of their input. It holds no logic of its own beyond printing.

#include "app/domainutils.h"
#include "core/proxy/configpatch.h"
#include "core/subscription/sharelinks.h"
#include "core/subscription/subclient.h"
#include "core/subscription/subparser.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <string>

using namespace torrelin;

namespace {

// Local ports written into the printed configuration. Being fixed, they keep the output of two
// runs on the same input comparable.
constexpr int kSocksPort = 20808;
constexpr int kHttpPort = 20809;

// Writes UTF-8 whatever the locale is, and passes the length explicitly, so a zero character
// inside the text does not cut it short.
void out(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

// Messages go to stderr so that they never mix with the JSON or text a caller reads from stdout.
void err(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
}

QString dumped(const Json& json) {
    // Two spaces of indent, and letters outside ASCII are left readable. The `replace` handler
    // turns broken UTF-8 into a replacement character; the default handler would throw and nothing
    // would be printed.
    return QString::fromStdString(json.dump(2, ' ', false, Json::error_handler_t::replace)) +
           QLatin1Char('\n');
}

// The JSON library does not know QString, so the text goes through a UTF-8 std::string.
Json text(const QString& value) {
    return value.toStdString();
}

// A missing value becomes null while an empty string stays "", so a reader of the output can tell
// the two apart.
Json optionalText(const std::optional<QString>& value) {
    return value ? text(*value) : Json(nullptr);
}

// Returns nothing only when the input cannot be opened; an empty file gives an empty array, which
// is a valid result here. For `-` it reads standard input to its end.
std::optional<QByteArray> readAll(const QString& path) {
    QFile file;
    // In the second branch the comma sets the file name first and then yields the result of
    // open().
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        return std::nullopt;
    }
    return file.readAll();
}

// One "Name: value" per line; names are kept lower-case like the app keeps them.
HeaderList parseHeaders(const QString& content) {
    HeaderList headers;
    for (const auto& line : content.split(QLatin1Char('\n'))) {
        const auto colon = line.indexOf(QLatin1Char(':'));
        // Skips lines without a colon (-1) and lines that begin with one (0), so blank lines and a
        // status line such as "HTTP/1.1 200 OK" drop out of a saved response.
        if (colon <= 0) {
            continue;
        }
        headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return headers;
}

// Every key is written even when there is no value for it, so scripts can rely on the same shape
// for any subscription.
Json toJson(const SubData& sub) {
    // Made as an array from the start, because a default Json value with nothing added would print
    // as null instead of [].
    Json profiles = Json::array();
    for (const auto& profile : sub.profiles) {
        Json endpoints = Json::array();
        for (const auto& e : profile.endpoints) {
            // A braced list of pairs that each begin with a string becomes a JSON object.
            endpoints.push_back({{"protocol", text(e.protocol)},
                                 {"host", text(e.host)},
                                 {"port", e.port},
                                 {"network", text(e.network)},
                                 {"security", text(e.security)}});
        }
        // The endpoints are moved, not copied; the next turn of the loop starts with a new array.
        profiles.push_back({{"index", profile.index},
                            {"remarks", text(profile.remarks)},
                            {"kind", text(name(profile.kind))},
                            {"country", optionalText(profile.country)},
                            {"endpoints", std::move(endpoints)}});
    }
    Json notices = Json::array();
    for (const auto& notice : sub.notices) {
        notices.push_back(text(notice));
    }
    const SubInfo& info = sub.info;
    // The expiry is given as Unix seconds, so a moment one day after the epoch prints as 86400;
    // readable() shows the same value as an ISO date with the days left.
    return {{"profiles", std::move(profiles)},
            {"notices", std::move(notices)},
            {"notice", sub.notice ? text(name(*sub.notice)) : Json(nullptr)},
            {"info",
             {{"title", text(info.title)},
              {"expire", info.expire ? Json(info.expire->toSecsSinceEpoch()) : Json(nullptr)},
              {"download", info.download},
              {"upload", info.upload},
              {"total", info.total},
              {"supportUrl", optionalText(info.supportUrl)},
              {"announce", optionalText(info.announce)},
              {"plan", optionalText(info.plan)},
              {"quota", optionalText(info.quota)},
              {"bot", optionalText(info.bot)},
              {"hint", optionalText(info.hint)}}}};
}

// The same data as toJson(), laid out for people. The stream writes into `s`, which is returned
// once all lines are in.
QString readable(const SubData& sub) {
    QString s;
    QTextStream ts(&s);
    ts << "profiles: " << sub.profiles.size() << '\n';
    for (const auto& profile : sub.profiles) {
        ts << "  #" << profile.index << ' ' << name(profile.kind);
        if (profile.country) {
            ts << ' ' << *profile.country;
            // The code is printed in any case; the Russian name follows in brackets only if there
            // is one for it.
            if (const auto ru = countryNameRu(profile.country)) {
                ts << " (" << *ru << ')';
            }
        }
        ts << "  " << profile.remarks << '\n';
        for (const auto& endpoint : profile.endpoints) {
            ts << "      " << endpoint.toString() << '\n';
        }
    }
    ts << "notices: " << sub.notices.size() << '\n';
    for (const auto& notice : sub.notices) {
        ts << "  " << notice << '\n';
    }
    ts << "notice kind: " << (sub.notice ? name(*sub.notice) : QStringLiteral("none")) << '\n';
    const SubInfo& info = sub.info;
    // A missing value shows as a dash, while one that is present but empty leaves the line blank
    // after its label.
    const auto opt = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("-"); };
    ts << "title: " << info.title << '\n';
    ts << "expire: "
       << (info.expire
               ? info.expire->toString(Qt::ISODate) + QStringLiteral(" (days left %1)").arg(info.daysLeft())
               : QStringLiteral("-"))
       << '\n';
    ts << "traffic: download " << info.download << ", upload " << info.upload << ", total " << info.total
       << ", left " << info.leftBytes() << '\n';
    ts << "support: " << opt(info.supportUrl) << '\n';
    ts << "announce: " << opt(info.announce) << '\n';
    ts << "plan: " << opt(info.plan) << ", quota: " << opt(info.quota)
       << ", free: " << (info.isFree() ? "yes" : "no") << '\n';
    ts << "bot: " << opt(info.bot) << '\n';
    ts << "hint: " << opt(info.hint) << '\n';
    return s;
}

// {"url":"…"}, {"code":"…"} or null: support staff see why a pasted text is refused.
Json loginJson(const QString& text) {
    Json result(nullptr);
    // Uses the app's own sign-in parser, so a text refused there stays null here.
    if (const auto target = SubscriptionClient::parseLoginInput(text)) {
        result = Json::object();
        // The address is tested first, so at most one of the two keys appears in the result.
        if (target->url) {
            result["url"] = target->url->toStdString();
        } else if (target->code) {
            result["code"] = target->code->toStdString();
        }
    }
    return result;
}

// The core configuration of profile `which`, as the program would start it.
int printConfig(const SubData& sub, const QString& which, const QStringList& directDomains, bool metrics) {
    bool ok = false;
    // If `which` is not a number `ok` stays false, no profile can match, and the loop falls
    // through to the same error as for an unknown index.
    const int index = which.toInt(&ok);
    for (const auto& profile : std::as_const(sub.profiles)) {
        // Compares the profile's own index, the number readable() prints after `#`, and not its
        // position in the list.
        if (ok && profile.index == index) {
            PatchParams params;
            params.directDomains = directDomains;
            // A bare name and not a full path, so the output does not depend on the folder the
            // tool runs in.
            params.errorLogPath = QStringLiteral("xray-main.log");
            params.httpPort = kHttpPort;
            params.metrics = metrics;
            params.metricsHost = BuildSettings::defaults().metricsHost;
            params.socksPort = kSocksPort;
            // Prints the profile's own configuration after the app's patch has been applied to it,
            // with the sites, ports and counters set above.
            out(dumped(patchConfig(profile.config(), params)));
            return 0;
        }
    }
    err(QStringLiteral("subinspect: no profile %1\n").arg(which));
    return 1;
}

// Returns 0 on success, 1 for input that cannot be read, too many files or an unknown profile, and
// 2 when the body is not a subscription the parser accepts.
int run(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("subinspect"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows what Torrelin makes of a subscription."));
    parser.addHelpOption();
    const QCommandLineOption headersOption(QStringLiteral("headers"),
                                           QStringLiteral("Response headers, one \"Name: value\" a line."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print one JSON object."));
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("Print the core configuration for profile N."),
                                          QStringLiteral("N"));
    const QCommandLineOption directOption(
        QStringLiteral("direct"), QStringLiteral("A site that bypasses the tunnel."), QStringLiteral("SITE"));
    const QCommandLineOption metricsOption(QStringLiteral("metrics"),
                                           QStringLiteral("Switch on traffic counters."));
    const QCommandLineOption linkOption(QStringLiteral("link"),
                                        QStringLiteral("Print the configuration of one share link."),
                                        QStringLiteral("TEXT"));
    const QCommandLineOption domainOption(
        QStringLiteral("domain"), QStringLiteral("Print the normalised and the displayed form of a site."),
        QStringLiteral("TEXT"));
    const QCommandLineOption loginOption(
        QStringLiteral("login"),
        QStringLiteral("Print what sign-in makes of a pasted text, as one JSON line."),
        QStringLiteral("TEXT"));
    parser.addOptions({headersOption, jsonOption, configOption, directOption, metricsOption, linkOption,
                       domainOption, loginOption});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Subscription body; - or nothing for stdin."));
    // Ends the process itself on --help and on an unknown option, so the code below sees only
    // valid options.
    parser.process(app);

    // The three lookups come before any file is read, so they never wait on standard input. If
    // several are given, the first in the order link, login, domain wins. A refused text prints
    // null and still exits with 0.
    if (parser.isSet(linkOption)) {
        const auto config = linkToConfig(parser.value(linkOption));
        out(config ? dumped(*config) : QStringLiteral("null\n"));
        return 0;
    }
    if (parser.isSet(loginOption)) {
        // Dumped without an indent, which keeps the answer on one line as the option promises.
        out(QString::fromStdString(loginJson(parser.value(loginOption)).dump()) + QLatin1Char('\n'));
        return 0;
    }
    if (parser.isSet(domainOption)) {
        const auto domain = normalizeDomain(parser.value(domainOption));
        // Both forms go on one line with a tab between them, the normalised one first, so a script
        // can split them.
        out(domain ? *domain + QLatin1Char('\t') + displayDomain(*domain) + QLatin1Char('\n')
                   : QStringLiteral("null\n"));
        return 0;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        err(QStringLiteral("subinspect: at most one input file\n"));
        return 1;
    }
    const QString inputPath = positional.isEmpty() ? QStringLiteral("-") : positional.first();
    const auto body = readAll(inputPath);
    // Only a failed open ends here; an empty body goes on to the parser, which decides what to
    // make of it.
    if (!body) {
        err(QStringLiteral("subinspect: cannot read %1\n").arg(inputPath));
        return 1;
    }
    HeaderList headers;
    if (parser.isSet(headersOption)) {
        // The body has been read by now, and if it came from standard input nothing is left there,
        // so `-` can serve for only one of the two.
        const auto content = readAll(parser.value(headersOption));
        if (!content) {
            err(QStringLiteral("subinspect: cannot read %1\n").arg(parser.value(headersOption)));
            return 1;
        }
        headers = parseHeaders(QString::fromUtf8(*content));
    }

    SubData sub;
    try {
        // The present time is passed in, so whatever the parser derives from it may differ between
        // two runs on the same body.
        sub = parseSubscription(QString::fromUtf8(*body), headers, QDateTime::currentDateTime());
    } catch (const SubFormatError& error) {
        // Only a format error gets exit code 2; any other exception passes through to main() and
        // ends as 1.
        err(error.message() + QLatin1Char('\n'));
        return 2;
    }

    if (parser.isSet(configOption)) {
        // Returns before --json is looked at. --direct may be repeated, and values() collects all
        // its sites; together with --metrics it has an effect only here.
        return printConfig(sub, parser.value(configOption), parser.values(directOption),
                           parser.isSet(metricsOption));
    }

    out(parser.isSet(jsonOption) ? dumped(toJson(sub)) : readable(sub));
    return 0;
}

} // namespace

// A fault inside (a JSON type error, say) is reported as one line and exit code 1, never as an
// abort with a core dump.
int main(int argc, char* argv[]) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // Leaving run() by an exception has already destroyed the application object, so the
        // message is written with plain C output and needs nothing from Qt.
        std::fprintf(stderr, "subinspect: %s\n", e.what());
    } catch (...) {
        // For anything thrown that does not derive from std::exception. Both handlers fall through
        // to the return of 1 below.
        std::fprintf(stderr, "subinspect: unexpected error\n");
    }
    return 1;
}
