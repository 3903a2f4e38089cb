/*
 * Reads a subscription answer, which may be JSON configurations, a list of share links, or base64
 * of either, and combines it with the response headers into a SubData. parseSubscription picks the
 * form and passes the text to parseFullConfigs or parseLinkList, which yield classified profiles;
 * lines or profiles that only carry a message become notices. A status header decides the overall
 * notice first, and the notice texts are consulted only when no usable profile is left. Entries
 * that cannot be used are skipped one by one, while an unreadable answer throws SubFormatError.
 * The functions keep no state between calls beyond constant tables.
 */
#include "core/subscription/subparser.h"

#include "core/base/text.h"
#include "core/subscription/sharelinks.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <vector>

namespace torrelin {

namespace {

const QString kNotJsonNorBase64 = QStringLiteral("ответ не JSON и не base64");
const QString kNoProfiles = QStringLiteral("в ответе нет поддерживаемых профилей");

// Real core configurations nest a handful of levels; anything far deeper is hostile and
// would only cost stack in every later copy of the profile.
constexpr int kMaxConfigDepth = 128;
// A link this short cannot nest a configuration deeply enough to matter, so it skips the walk.
constexpr qsizetype kShortLink = 1024;

// Looks at the first character only, so the text must be trimmed beforehand. Broken JSON that
// starts this way fails in parseFullConfigs and is not tried as links.
bool startsJson(const QString& trimmed) {
    return trimmed.startsWith(QLatin1Char('[')) || trimmed.startsWith(QLatin1Char('{'));
}

// Walks the tree with its own stack, so deep input cannot exhaust the call stack. The root is
// level 1 and only arrays and objects count: with a limit of 2, [[1]] passes and [[[1]]] does not,
// nor does [[[]]].
bool deeperThan(const Json& root, int limit) {
    std::vector<std::pair<const Json*, int>> stack{{&root, 1}};
    while (!stack.empty()) {
        // Copied, not referenced: pop_back destroys the entry, and emplace_back below may move the
        // storage.
        const auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured()) {
            continue;
        }
        if (depth > limit) {
            return true;
        }
        for (const auto& child : *value) {
            stack.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

// The scheme pattern [a-z0-9+-] matched without regard to case, the way PCRE2 folds it in
// UTF mode: the Kelvin sign and the long s fold into it too.
bool isSchemeChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'+' ||
           u == u'-' || u == 0x212A || u == 0x017F;
}

// Both views point into the scanned line, which must outlive them.
struct LinkParts {
    QStringView address; // between "://" and the first "#"
    QStringView name;    // after the first "#", empty without one
};

// "scheme://address#name", scanned by hand: it runs once per line of lists with many
// thousand lines. A line holds no line feed, the only character the pattern's "." refuses.
std::optional<LinkParts> splitLink(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && isSchemeChar(line.at(i))) {
        ++i;
    }
    if (i == 0 || !line.sliced(i).startsWith(u"://")) {
        return std::nullopt;
    }
    const QStringView after = line.sliced(i + 3);
    const qsizetype hash = after.indexOf(u'#');
    if (hash < 0) {
        return LinkParts{after, {}};
    }
    return LinkParts{after.first(hash), after.sliced(hash + 1)};
}

// "@127.0.0.1:1" followed by "?", "/" or the end. Found from each "@": every line passes
// here, and a substring search per form cost more than reading the line.
bool isNoticeAddress(QStringView rest) {
    constexpr QStringView kHost = u"@127.0.0.1:1";
    for (qsizetype at = rest.indexOf(u'@'); at >= 0; at = rest.indexOf(u'@', at + 1)) {
        const QStringView from = rest.sliced(at);
        if (from.startsWith(kHost)) {
            // The character after the port is checked so that port 1 is not confused with 10 or
            // 1080.
            if (from.size() == kHost.size() || from[kHost.size()] == u'?' || from[kHost.size()] == u'/') {
                return true;
            }
        }
    }
    return false;
}

std::optional<QString> presentHeader(const HeaderMap& headers, const QString& name) {
    const auto it = headers.constFind(name);
    // A blank header counts as absent, but a present one is returned untrimmed. The lookup is
    // exact, and parseSubscription stores its keys in lower case, so `name` must be lower case
    // too.
    if (it == headers.constEnd() || it->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return *it;
}

QList<Profile> ofKind(const QList<Profile>& profiles, ProfileKind kind) {
    QList<Profile> out;
    for (const auto& profile : profiles) {
        if (profile.kind == kind) {
            out.append(profile);
        }
    }
    return out;
}

} // namespace

QList<Profile> SubData::usable() const {
    QList<Profile> out;
    for (const auto& profile : profiles) {
        if (isUsable(profile.kind)) {
            out.append(profile);
        }
    }
    return out;
}

// The first one in list order wins.
std::optional<Profile> SubData::autoProfile() const {
    for (const auto& profile : profiles) {
        if (profile.kind == ProfileKind::auto_) {
            return profile;
        }
    }
    return std::nullopt;
}

QList<Profile> SubData::countries() const {
    return ofKind(profiles, ProfileKind::country);
}
QList<Profile> SubData::bypass() const {
    return ofKind(profiles, ProfileKind::bypass);
}
QList<Profile> SubData::others() const {
    return ofKind(profiles, ProfileKind::other);
}

// Tests each notice by itself and does not look at `notice`, so it can be true while working
// profiles exist and no overall notice is set.
bool SubData::bypassLimitReached() const {
    return std::any_of(notices.begin(), notices.end(), passesBypassLimitTest);
}

// The name must match exactly. An unusable profile with the same name is passed over, and among
// usable duplicates the first is taken.
std::optional<Profile> SubData::byRemarks(const QString& remarks) const {
    for (const auto& profile : profiles) {
        if (profile.remarks == remarks && isUsable(profile.kind)) {
            return profile;
        }
    }
    return std::nullopt;
}

SubData parseSubscription(const QString& body, const HeaderList& headers, const QDateTime& time) {
    HeaderMap map;
    for (const auto& [key, value] : headers) {
        // The first of repeated headers counts, as everywhere else a kept header is read.
        const QString lowerKey = key.toLower();
        if (!map.contains(lowerKey)) {
            map.insert(lowerKey, value);
        }
    }

    SubData sub;
    sub.info = parseSubInfo(map);
    sub.fetchedAt = time;

    QString text = body.trimmed();
    if (startsJson(text)) {
        sub.profiles = parseFullConfigs(text);
        // Here a notice stays in `profiles` as well as being listed in `notices`. In a link list
        // it goes to `notices` alone.
        for (const auto& profile : std::as_const(sub.profiles)) {
            if (profile.kind == ProfileKind::notice && !profile.remarks.isEmpty()) {
                sub.notices.append(profile.remarks);
            }
        }
    } else {
        // Base64 has no ":", so text without "://" can only be an encoded answer.
        if (!text.contains(QLatin1String("://"))) {
            const auto decoded = tryDecodeBase64(text);
            if (!decoded) {
                throw SubFormatError(kNotJsonNorBase64);
            }
            if (startsJson(decoded->trimmed())) {
                // Goes at most one level down: the decoded text starts as JSON, so the second call
                // takes the first branch.
                return parseSubscription(*decoded, headers, time);
            }
            text = *decoded;
        }
        auto links = parseLinkList(text);
        // A list of notices alone is a valid answer; that is how a subscription without servers
        // can still explain itself.
        if (links.notices.isEmpty() && links.profiles.isEmpty()) {
            throw SubFormatError(kNoProfiles);
        }
        sub.notices = std::move(links.notices);
        sub.profiles = std::move(links.profiles);
    }

    // The header outranks the wording of the notices. A missing or unknown status leaves the
    // decision to the texts below.
    const auto status = map.constFind(QStringLiteral("x-tq-status"));
    sub.notice = noticeFromStatus(status == map.constEnd() ? std::nullopt : std::optional<QString>(*status));
    // With a usable profile present, notices stay plain messages: a "лимит обхода" line beside a
    // working server does not set `notice`.
    if (!sub.notice && !sub.notices.isEmpty() &&
        std::none_of(sub.profiles.begin(), sub.profiles.end(),
                     [](const Profile& p) { return isUsable(p.kind); })) {
        sub.notice = classifyNotices(sub.notices);
    }
    return sub;
}

// Absent means that the base64 itself was unreadable. Bytes that are not valid UTF-8 do not fail,
// but turn into replacement characters.
std::optional<QString> tryDecodeBase64(const QString& text) {
    const auto bytes = decodeBase64Lenient(text);
    if (!bytes) {
        return std::nullopt;
    }
    return QString::fromUtf8(*bytes);
}

QList<Profile> parseFullConfigs(const QString& text) {
    Json document;
    try {
        const QByteArray utf8 = text.toUtf8();
        document = Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception& error) {
        // Rethrown as the parser's own error type, which fetch handles as a bad answer; a JSON
        // exception would be reported there as a network failure.
        throw SubFormatError(QString::fromUtf8(error.what()));
    }
    QList<Profile> profiles;
    // The document is ours to take apart, so each entry is moved into its profile.
    const auto add = [&profiles](Json& element, int index) {
        // Entries that are not objects, or nest too deeply, are dropped without failing the rest.
        // The depth is measured before the move, because `element` is no longer usable after it.
        if (element.is_object() && !deeperThan(element, kMaxConfigDepth)) {
            profiles.append(classifyProfile(std::move(element), index));
        }
    };
    if (document.is_array()) {
        profiles.reserve(qsizetype(document.size()));
        int index = 0;
        for (auto& element : document) {
            // The index advances for skipped entries too, so it is the position in the document:
            // in [{…}, 5, {…}] the profiles get 0 and 2.
            add(element, index++);
        }
    } else if (document.is_object()) {
        add(document, 0);
    }
    // Works on the whole list, so it has to wait until all profiles are collected.
    return markSpecialByExitHost(std::move(profiles));
}

LinkList parseLinkList(const QString& text) {
    LinkList out;
    // Line breaks of every system: LF, CRLF and a lone CR. The empty line a CRLF leaves
    // between its two characters is skipped like any other.
    QList<QStringView> lines;
    // The collected lines are views into `text`; nothing is copied until a line is trimmed.
    const QStringView all(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] == u'\n' || all[i] == u'\r') {
            lines.append(all.sliced(start, i - start));
            start = i + 1;
        }
    }
    // The last line has no break after it. If the text ends with a break, this adds an empty view,
    // which is skipped below.
    lines.append(all.sliced(start));
    out.profiles.reserve(lines.size());
    for (const auto& rawLine : lines) {
        const QString line = rawLine.trimmed().toString();
        if (line.isEmpty()) {
            continue;
        }
        const auto parts = splitLink(line);
        if (!parts) {
            continue;
        }
        // Comes before linkSummary, so a notice never turns into a profile and its scheme need not
        // be a supported one.
        if (isNoticeAddress(parts->address)) {
            const QString rawName = parts->name.toString();
            // A name that cannot be percent-decoded is shown as it was written. A notice without a
            // name says nothing and is dropped.
            const QString name = percentDecoded(rawName).value_or(rawName).trimmed();
            if (!name.isEmpty()) {
                out.notices.append(name);
            }
            continue;
        }
        if (const auto read = linkSummary(line)) {
            // The outbound sits two levels inside its configuration; only JSON carried in the
            // link can make it deep, and only then is the outbound built to measure it.
            if (read->nested && line.size() > kShortLink) {
                const auto outbound = linkToOutbound(line);
                // The configuration is level 1, its outbound list level 2 and the outbound level
                // 3. An outbound of 126 levels therefore reaches exactly the 128 allowed.
                if (!outbound || deeperThan(outbound->outbound, kMaxConfigDepth - 2)) {
                    continue;
                }
            }
            // Unlike in parseFullConfigs, the index counts accepted profiles, so notices and
            // skipped lines leave no gaps.
            out.profiles.append(classifyLink(line, *read, int(out.profiles.size())));
        }
    }
    return out;
}

// The two words of the second form may stand apart and in either order, so "В сложной сети
// исчерпан лимит" passes as well.
bool passesBypassLimitTest(const QString& text) {
    const QString lower = text.toLower();
    return lower.contains(QStringLiteral("лимит обхода")) ||
           (lower.contains(QStringLiteral("лимит")) && lower.contains(QStringLiteral("сложной сети")));
}

NoticeKind classifyNotices(const QStringList& notices) {
    // All notices are searched as one text, so the order of the tests decides and not the order of
    // the notices: "Лимит устройств" followed by "Подписка истекла" gives `expired`. The line feed
    // keeps a phrase from forming across two notices. Search words must be lower case.
    const QString all = notices.join(QLatin1Char('\n')).toLower();
    const auto has = [&all](const char* word) { return all.contains(QString::fromUtf8(word)); };
    if (has("удалено")) {
        return NoticeKind::deleted;
    }
    // Both spellings are listed because lower-casing does not turn "ё" into "е".
    if (has("подписка истекла") || has("истёк") || has("истек") || has("неактивен")) {
        return NoticeKind::expired;
    }
    if (has("бесплатные") && has("закончил")) {
        return NoticeKind::freeOver;
    }
    if (has("лимит устройств")) {
        return NoticeKind::limit;
    }
    if (has("ограничён") || has("ограничен")) {
        return NoticeKind::banned;
    }
    if (has("переехали") || has("бот закрыт")) {
        return NoticeKind::moved;
    }
    if (has("нет доступных серверов")) {
        return NoticeKind::noServers;
    }
    if (passesBypassLimitTest(all)) {
        return NoticeKind::bypassLimit;
    }
    // trialUsed, keyReset and noDevice are not recognised from texts; here they come from the
    // status header alone.
    return NoticeKind::other;
}

std::optional<NoticeKind> noticeFromStatus(const std::optional<QString>& status) {
    if (!status) {
        return std::nullopt;
    }
    static const QHash<QString, NoticeKind> kinds = {
        {QStringLiteral("device_deleted"), NoticeKind::deleted},
        {QStringLiteral("expired"), NoticeKind::expired},
        {QStringLiteral("free_over"), NoticeKind::freeOver},
        {QStringLiteral("device_limit"), NoticeKind::limit},
        {QStringLiteral("banned"), NoticeKind::banned},
        {QStringLiteral("moved"), NoticeKind::moved},
        {QStringLiteral("no_nodes"), NoticeKind::noServers},
        {QStringLiteral("trial_used"), NoticeKind::trialUsed},
        {QStringLiteral("key_reset"), NoticeKind::keyReset},
        {QStringLiteral("no_device"), NoticeKind::noDevice},
        {QStringLiteral("devices_cleared"), NoticeKind::noDevice},
    };
    // Only surrounding blanks are forgiven: the case must match, so "Expired" counts as unknown
    // and gives no kind.
    const auto it = kinds.constFind(status->trimmed());
    if (it == kinds.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QString decodeHeaderText(const QString& text) {
    QString trimmed = text.trimmed();
    // The prefix is matched in any case and is 7 characters long: "base64:SGk=" gives "Hi". A
    // marked value that does not decode gives an empty string, not the raw text.
    if (trimmed.startsWith(QLatin1String("base64:"), Qt::CaseInsensitive)) {
        return tryDecodeBase64(trimmed.mid(7)).value_or(QString());
    }
    return trimmed;
}

SubInfo parseSubInfo(const HeaderMap& headers) {
    SubInfo info;
    if (const auto title = presentHeader(headers, QStringLiteral("profile-title"))) {
        const QString decoded = decodeHeaderText(*title);
        // A title that decodes to nothing is left unset, so it looks the same as a missing header.
        if (!decoded.isEmpty()) {
            info.title = decoded;
        }
    }
    if (const auto userinfo = presentHeader(headers, QStringLiteral("subscription-userinfo"))) {
        // Reads pairs such as "upload=10; download=20; total=100; expire=0". A part without
        // exactly one "=" is skipped, which covers the empty piece after a closing ";". Unknown
        // keys are ignored.
        for (const auto& part : userinfo->split(QLatin1Char(';'))) {
            const auto pieces = part.split(QLatin1Char('='));
            if (pieces.size() != 2) {
                continue;
            }
            const QString key = pieces.at(0).trimmed().toLower();
            bool ok = false;
            qint64 value = pieces.at(1).trimmed().toLongLong(&ok);
            if (!ok) {
                value = 0;
            }
            if (key == QLatin1String("upload")) {
                info.upload = value;
            } else if (key == QLatin1String("download")) {
                info.download = value;
            } else if (key == QLatin1String("total")) {
                info.total = value;
            } else if (key == QLatin1String("expire")) {
                // Zero, a negative number and unreadable text all leave `expire` unset, so they do
                // not become a date in 1970.
                if (value > 0) {
                    const QDateTime at = QDateTime::fromSecsSinceEpoch(value);
                    if (at.isValid()) {
                        info.expire = at;
                    }
                }
            }
        }
    }
    if (const auto announce = presentHeader(headers, QStringLiteral("announce"))) {
        // One that does not decode is an empty announcement, which no screen shows.
        info.announce = decodeHeaderText(*announce);
    }
    if (const auto hint = presentHeader(headers, QStringLiteral("x-tq-hint"))) {
        // Carries no "base64:" mark, so decoding is simply tried and the raw text serves when it
        // fails.
        info.hint = tryDecodeBase64(*hint).value_or(*hint);
    }
    info.supportUrl = presentHeader(headers, QStringLiteral("support-url"));
    info.plan = presentHeader(headers, QStringLiteral("x-tq-plan"));
    info.quota = presentHeader(headers, QStringLiteral("x-tq-quota"));
    info.bot = presentHeader(headers, QStringLiteral("x-tq-bot"));
    return info;
}

// Depends on the set of servers alone, not on their order or repeats: b:443, a:443, b:443 gives
// "a:443,b:443". An absent subscription and one without endpoints both give an empty string.
QString endpointSignature(const std::optional<SubData>& sub) {
    if (!sub) {
        return {};
    }
    QSet<QString> seen;
    for (const auto& profile : sub->profiles) {
        for (const auto& endpoint : profile.endpoints) {
            seen.insert(endpoint.hostPort());
        }
    }
    QStringList sorted(seen.begin(), seen.end());
    // QSet has no fixed order, so without sorting equal sets could give different strings.
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(QLatin1Char(','));
}

} // namespace torrelin
