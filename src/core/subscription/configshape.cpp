/*
 * Works out where a configuration sends traffic that no narrower rule picks, and whether that exit
 * is a special one. defaultRouteTags takes the first catch-all routing rule and gives its
 * outbound, or what its balancer selects, and falls back to the first outbound.
 * routesDefaultToSpecial then tests those tags by prefix and by the protocol of the outbound they
 * name. Missing or wrongly typed parts are read as empty, and the configuration itself is not
 * changed.
 */
#include "core/subscription/configshape.h"

#include <QHash>

namespace torrelin {

namespace {

QString textAt(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    return jsonText(*it);
}

// A non-empty string value, else empty.
QString stringAt(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return QString::fromStdString(it->get<std::string>());
}

// The shared static array lets a missing list be returned by reference too. A found list belongs
// to `object` and lives no longer than it.
const Json& listAt(const Json& object, const char* key) {
    static const Json empty = Json::array();
    if (!object.is_object()) {
        return empty;
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// Zero and false are not empty, so a rule key holding them still counts as narrowing.
bool isEmptyValue(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           (value.is_array() && value.empty()) || (value.is_object() && value.empty());
}

// Does this rule catch all ordinary TCP traffic? Only keys that narrow what a rule matches
// count; "network" decides last.
bool _isCatchAll(const Json& rule) {
    static const QStringList kNotNarrowing = {"type", "outboundTag", "balancerTag", "ruleTag", "network"};
    for (const auto& [key, value] : rule.items()) {
        const QString name = QString::fromStdString(key);
        if (kNotNarrowing.contains(name) || isEmptyValue(value)) {
            continue;
        }
        // Only these two full ranges, written as text, leave the rule open; the number 443 or the
        // text "443" narrows it.
        if (name == u"port" && value.is_string()) {
            const auto& range = value.get_ref<const std::string&>();
            if (range == "0-65535" || range == "1-65535") {
                continue;
            }
        }
        return false;
    }
    const auto network = rule.find("network");
    if (network == rule.end() || network->is_null()) {
        return true;
    }
    QString text;
    // ["tcp", "udp"] becomes "tcp,udp" and passes the test below; ["udp"] alone does not. An empty
    // array gives an empty text, which means no limit.
    if (network->is_array()) {
        QStringList parts;
        for (const Json& item : *network) {
            parts << jsonText(item);
        }
        text = parts.join(u',');
    } else {
        text = jsonText(*network);
    }
    text = text.toLower();
    return text.isEmpty() || text.contains(u"tcp");
}

// An outbound without a tag adds an empty text instead of being skipped, so the first entry still
// stands for the first outbound object.
QStringList allTags(const Json& config) {
    QStringList tags;
    for (const Json& outbound : listAt(config, "outbounds")) {
        if (outbound.is_object()) {
            tags << textAt(outbound, "tag");
        }
    }
    return tags;
}

// Expands a balancer's selector, whose items are tag prefixes: "proxy" with the tags "proxy",
// "proxy-2" and "direct" gives "proxy" and "proxy-2". The first balancer of that tag decides, and
// the result follows the order of the outbounds.
QStringList balancerTags(const Json& routing, const QString& balancerTag, const QStringList& tags) {
    for (const Json& balancer : listAt(routing, "balancers")) {
        if (!balancer.is_object() || stringAt(balancer, "tag") != balancerTag) {
            continue;
        }
        QStringList prefixes;
        for (const Json& item : listAt(balancer, "selector")) {
            const QString prefix = item.is_null() ? QString() : jsonText(item);
            if (!prefix.isEmpty()) {
                prefixes << prefix;
            }
        }
        QStringList matched;
        for (const QString& tag : tags) {
            for (const QString& prefix : prefixes) {
                if (tag.startsWith(prefix)) {
                    matched << tag;
                    // One matching prefix is enough; going on would add the tag again for a second
                    // one.
                    break;
                }
            }
        }
        return matched.isEmpty() ? prefixes : matched;
    }
    return {};
}

} // namespace

QStringList defaultRouteTags(const Json& config) {
    const QStringList tags = allTags(config);
    // Unmatched traffic takes the first outbound, as the core does.
    QStringList fallback = tags.isEmpty() ? QStringList() : QStringList{tags.first()};
    if (!config.is_object()) {
        return fallback;
    }
    const auto routing = config.find("routing");
    if (routing == config.end() || !routing->is_object()) {
        return fallback;
    }
    const auto rules = routing->find("rules");
    if (rules == routing->end() || !rules->is_array()) {
        return fallback;
    }

    for (const Json& rule : *rules) {
        if (!rule.is_object() || !_isCatchAll(rule)) {
            continue;
        }
        if (const QString outbound = stringAt(rule, "outboundTag"); !outbound.isEmpty()) {
            return {outbound};
        }
        if (const QString balancer = stringAt(rule, "balancerTag"); !balancer.isEmpty()) {
            // Returned even when empty: an unknown balancer does not lead back to the first
            // outbound.
            return balancerTags(*routing, balancer, tags);
        }
    }
    return fallback;
}

bool routesDefaultToSpecial(const Json& config) {
    QHash<QString, QString> protocols;
    for (const Json& outbound : listAt(config, "outbounds")) {
        if (!outbound.is_object()) {
            continue;
        }
        const QString tag = textAt(outbound, "tag");
        // Where outbounds share a tag, the first one's protocol counts.
        if (!protocols.contains(tag)) {
            protocols.insert(tag, textAt(outbound, "protocol").toLower());
        }
    }
    const QStringList defaults = defaultRouteTags(config);
    // With no tags the loop below would find nothing against it and answer true.
    if (defaults.isEmpty()) {
        return false;
    }
    for (const QString& tag : defaults) {
        // A tag that no outbound carries has an empty protocol here, so it passes only by its
        // prefix.
        if (!isSpecialOutboundTag(tag) && protocols.value(tag) != u"freedom") {
            return false;
        }
    }
    return true;
}

bool isSpecialOutboundTag(const QString& tag) {
    return tag.startsWith(u"ru-exit") || tag.startsWith(u"yt-tw");
}

QSet<QString> outboundTags(const Json& config) {
    QSet<QString> tags;
    for (const Json& outbound : listAt(config, "outbounds")) {
        if (!outbound.is_object()) {
            continue;
        }
        if (const auto tag = outbound.find("tag"); tag != outbound.end() && tag->is_string()) {
            tags.insert(QString::fromStdString(tag->get<std::string>()));
        }
    }
    return tags;
}

} // namespace torrelin
