// Whatever an update host answers: decoding and checking a manifest never crashes, and what
// passes always names one of our hosts over HTTPS, a plain version and a lower-case digest.
#include "core/service/updater.h"

#include "fuzzcheck.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Nothing is ever started here.
class NoInstallers : public torrelin::platform::Installers {
public:
    torrelin::platform::OsStatus startInstaller(const std::filesystem::path&, const std::vector<std::string>&,
                                                const std::filesystem::path&) override {
        return torrelin::platform::OsError{};
    }
    bool canStartInstallers() const override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torrelin;
    static NoInstallers installers;
    static const Updater updater = [] {
        UpdaterSettings settings;
        settings.siteHost = QStringLiteral("torrelin.example");
        settings.subHost = QStringLiteral("sub.torrelin.example");
        settings.appVersion = QStringLiteral("0.3.15");
        return Updater(installers, settings);
    }();
    static const QRegularExpression fileSafe(QStringLiteral("\\A[0-9A-Za-z.+\\-]+\\z"));
    static const QRegularExpression digest(QStringLiteral("\\A[0-9a-f]{64}\\z"));

    const QString text = fuzz::text(data, size);
    const QByteArray utf8 = text.toUtf8();
    const Json json = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (json.is_discarded()) {
        (void)Updater::compareVersions(text, QStringLiteral("0.3.15"));
        return 0;
    }
    const auto [info, reason] = updater.parseUpdateManifest(json);
    FUZZ_CHECK(info.has_value() == reason.isEmpty());
    if (info) {
        const QUrl url(info->url, QUrl::TolerantMode);
        FUZZ_CHECK(updater.updateUrlAllowed(url));
        FUZZ_CHECK(url.scheme() == QLatin1String("https") && url.userInfo().isEmpty());
        FUZZ_CHECK(url.host() == QLatin1String("torrelin.example") ||
                   url.host() == QLatin1String("sub.torrelin.example"));
        // The version names a file in the download folder: nothing that could leave it.
        FUZZ_CHECK(fileSafe.match(info->version).hasMatch());
        FUZZ_CHECK(digest.match(info->sha256).hasMatch());
        FUZZ_CHECK(info->size >= 0 && info->size <= Updater::kMaxInstallerSize);
        FUZZ_CHECK(info->notes.size() <= 2000);
        const int order = updater.compareVersions(info->version);
        const int back = Updater::compareVersions(QStringLiteral("0.3.15"), info->version);
        FUZZ_CHECK((order > 0) == (back < 0) && (order == 0) == (back == 0));
    }
    (void)updater.resumeWanted(json, QDateTime::currentDateTimeUtc());
    return 0;
}
