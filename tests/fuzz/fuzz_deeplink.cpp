// Any web page can open a "torrelin:" link, so its text is outside input to the controller:
// handling one never crashes, never hands the opener anything but a web or Telegram address,
// and never replaces a signed-in account when the user says no. A friend code that is kept is
// a plain code.
// Input: the first byte picks a prefix ("torrelin://import?", "torrelin://open?", none), the
// rest is the text.
#include "support/controllerfakes.h"

#include "fuzzcheck.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torrelin;
    using namespace torrelin::test;
    static int argc = 1;
    static char name[] = "fuzz_deeplink";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_-]{1,32}\\z"));
    static const QString kLink = QStringLiteral("https://sub.torrelin.example/sub/KEEP");
    if (size < 1) {
        return 0;
    }
    static const char* const prefixes[] = {"torrelin://import?", "torrelin://open?", ""};
    const QString link = QString::fromLatin1(prefixes[data[0] % 3]) + fuzz::text(data + 1, size - 1);

    for (const bool signedIn : {true, false}) {
        ControllerRig r(false, signedIn ? VpnPhase::ready : VpnPhase::noAccount);
        if (signedIn) {
            r.engine.link = kLink;
        }
        int asked = 0;
        r.c->links().askImport = [&asked](ImportQuestion question) -> QCoro::Task<bool> {
            ++asked;
            // The question names a host at most, never the key it would import.
            FUZZ_CHECK(question.masked.endsWith(QStringLiteral("***")));
            co_return false;
        };
        try {
            runTask(r.c->links().handle(link), std::chrono::seconds(10), std::chrono::hours(1));
        } catch (const std::exception&) {
            // Handling a link ends on its own; the controller never lets an error out.
            FUZZ_CHECK(false);
        }
        for (const QString& opened : r.desktop.opened) {
            const QUrl url(opened);
            const QString scheme = url.scheme();
            FUZZ_CHECK(scheme == u"tg" ||
                       ((scheme == u"https" || scheme == u"http") && !url.host().isEmpty()));
        }
        if (signedIn) {
            FUZZ_CHECK(r.engine.link == kLink);
            FUZZ_CHECK(r.count(r.engine.calls, QStringLiteral("login")) == 0);
            FUZZ_CHECK(!r.c->account().friendCode());
        } else {
            FUZZ_CHECK(asked == 0);
        }
        if (const auto code = r.c->account().friendCode()) {
            FUZZ_CHECK(plain.match(*code).hasMatch());
        }
    }
    return 0;
}
