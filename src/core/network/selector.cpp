/*
 * Picks subscription profiles to connect through and remembers the last good pick. Profiles are
 * narrowed by mode and country, ordered by plain TCP connect time, and measured through real
 * tunnels, each run by a temporary core on its own pair of local ports. Measurements share those
 * pairs through _inUse and _badSlots, so a reserved slot has to be released before it can serve
 * again. The pick is stored per mode in best.json and returned only while it is fresh and still
 * among the candidates.
 */
#include "core/network/selector.h"

#include "core/network/probe.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <memory>
#include <vector>

namespace torrelin {

namespace {

const QString kBestFile = QStringLiteral("best.json");

} // namespace

Selector::Selector(Storage storage, XrayRunner& runner, const Probe& probe)
    : _storage(std::move(storage)), _runner(runner), _probe(probe) {}

// Each slot owns an even SOCKS port and the odd HTTP port after it. Slots 0 to 7 start at 21808 to
// 21822; from slot 8 on the second formula applies, so slot 8 starts at 33808 and slot 15 at
// 33822. The step of 2 keeps neighbouring pairs from overlapping.
quint16 Selector::probeBase(int slot) {
    return static_cast<quint16>(slot < 8 ? 21808 + 2 * slot : 33792 + 2 * slot);
}

// The country is ignored in bypass mode and otherwise compared in upper case, so "de" finds
// profiles marked "DE". A country without profiles falls back to the full list instead of giving
// an empty one.
QList<Profile> Selector::candidates(const SubData& sub, RouteMode mode,
                                    const std::optional<QString>& country) {
    if (mode == RouteMode::bypass) {
        return sub.bypass();
    }
    if (country && !country->isEmpty()) {
        const QString code = country->toUpper();
        QList<Profile> chosen;
        for (const Profile& profile : sub.countries()) {
            if (profile.country == code) {
                chosen.append(profile);
            }
        }
        if (!chosen.isEmpty()) {
            return chosen;
        }
        log.w(QStringLiteral("select"),
              QStringLiteral("выбранной страны ") + *country + QStringLiteral(" нет в подписке — беру все"));
    }
    QList<Profile> all;
    if (const auto automatic = sub.autoProfile()) {
        all.append(*automatic);
    }
    all += sub.countries();
    all += sub.others();
    return all;
}

QCoro::Task<QList<Ranked>> Selector::tcpRank(QList<Profile> profiles) const {
    QElapsedTimer watch;
    watch.start();
    // One ping per distinct endpoint, all at once.
    QStringList keys;
    std::vector<QCoro::Task<std::optional<qint64>>> pings;
    for (const Profile& profile : profiles) {
        for (const Endpoint& endpoint : profile.endpoints) {
            const QString key = endpoint.hostPort();
            if (!keys.contains(key)) {
                keys.append(key);
                pings.push_back(_probe.tcpPing(endpoint.host, static_cast<quint16>(endpoint.port)));
            }
        }
    }
    QHash<QString, std::optional<qint64>> times;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        times.insert(keys.at(static_cast<qsizetype>(i)), co_await std::move(pings[i]));
    }

    QList<Ranked> ranked;
    for (const Profile& profile : profiles) {
        std::optional<qint64> best;
        for (const Endpoint& endpoint : profile.endpoints) {
            // A failed ping is stored as an empty value and skipped here, so best stays empty only
            // when no endpoint answered or the profile has none.
            const auto ms = times.value(endpoint.hostPort());
            if (ms && (!best || *ms < *best)) {
                best = ms;
            }
        }
        ranked.append(Ranked{profile, best});
    }
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        // Answering profiles come by time, then the silent ones by index. With 40 ms, none (index
        // 2), none (index 1) and 25 ms the order becomes 25, 40, index 1, index 2. Equal times
        // keep their incoming order, because the sort is stable.
        if (a.ms && b.ms) {
            return *a.ms < *b.ms;
        }
        if (a.ms || b.ms) {
            return a.ms.has_value();
        }
        return a.profile.index < b.profile.index;
    });

    QStringList entries;
    for (const Ranked& r : ranked) {
        const auto primary = r.profile.primary();
        entries.append(r.profile.remarks + QLatin1Char(' ') +
                       (primary ? primary->hostPort() : QStringLiteral("?")) + QLatin1Char(' ') +
                       (r.ms ? QString::number(*r.ms) + QStringLiteral(" мс") : QStringLiteral("✗")));
    }
    log.i(QStringLiteral("tcp"), QStringLiteral("рейтинг за ") + QString::number(watch.elapsed()) +
                                     QStringLiteral(" мс: ") + entries.join(QStringLiteral("; ")));
    co_return ranked;
}

// Takes the lowest free slot whose two ports can both be used, or returns nothing when none is
// left; it does not wait for one. The caller holds the slot until releaseProbe.
QCoro::Task<std::optional<int>> Selector::reserveProbe() {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (_inUse.contains(slot) || _badSlots.contains(slot)) {
            continue;
        }
        // Taken before the port checks are awaited, so a concurrent reservation skips it.
        _inUse.insert(slot);
        const quint16 base = probeBase(slot);
        if (co_await portUsable(base) && co_await portUsable(static_cast<quint16>(base + 1))) {
            co_return slot;
        }
        // The slot is not marked bad here, so a later reservation checks its ports again;
        // withProbe marks it bad when a core fails to start on a busy port.
        _inUse.remove(slot);
    }
    co_return std::nullopt;
}

QCoro::Task<SpeedResult> Selector::_checkAndSpeed(Profile profile, quint16 port) {
    const HttpProbe check = co_await _probe.via204(port, _checkTimeout);
    if (!check.ok) {
        // A tunnel that fails the check leaves without joining the queue, so dead routes do not
        // hold up the speed tests of working ones. The empty ms is what tells measure that the
        // route failed.
        co_return SpeedResult{profile, std::nullopt, std::nullopt, check.text()};
    }
    // The turn is handed on when this scope ends, whatever the speed test does.
    const SerialQueue::Turn turn = co_await _speedQueue.acquire();
    const std::optional<double> mbps = co_await _probe.speedMbps(port);
    co_return SpeedResult{profile, mbps, check.ms, QString()};
}

QCoro::Task<SpeedResult> Selector::_measureOne(Profile profile, QStringList directDomains) {
    std::function<QCoro::Task<SpeedResult>(quint16)> action = [this, profile](quint16 port) {
        return _checkAndSpeed(profile, port);
    };
    const std::optional<SpeedResult> result = co_await withProbe<SpeedResult>(profile, action, directDomains);
    if (!result) {
        co_return SpeedResult{profile, std::nullopt, std::nullopt, QStringLiteral("ядро не запустилось")};
    }
    co_return *result;
}

QCoro::Task<QList<SpeedResult>> Selector::measure(QList<Profile> profiles, QStringList directDomains) {
    QElapsedTimer watch;
    watch.start();
    std::vector<QCoro::Task<SpeedResult>> running;
    for (const Profile& profile : profiles) {
        // The measurements overlap; only their speed tests take turns. Each holds its slot until
        // its own speed test is over, so with 16 slots a profile that finds none free gets an
        // error result.
        running.push_back(_measureOne(profile, directDomains));
    }
    QList<SpeedResult> results;
    for (auto& task : running) {
        results.append(co_await std::move(task));
    }
    QStringList entries;
    for (const SpeedResult& r : results) {
        QString entry = r.profile.remarks + QLatin1Char(' ');
        if (r.ms) {
            entry += QStringLiteral("204 ") + QString::number(*r.ms) + QStringLiteral(" мс, ") +
                     (r.mbps ? fmtMbps(*r.mbps) : QStringLiteral("скорость ?"));
        } else {
            entry += QStringLiteral("✗ ") + r.error;
        }
        entries.append(entry);
    }
    log.i(QStringLiteral("select"), QStringLiteral("замер ") + QString::number(results.size()) +
                                        QStringLiteral(" маршрутов за ") + QString::number(watch.elapsed()) +
                                        QStringLiteral(" мс: ") + entries.join(QStringLiteral("; ")));
    co_return results;
}

// Every check that fails gives an empty result rather than an error, so a damaged or outdated
// entry acts like no entry at all.
std::optional<BestEntry> Selector::cachedBest(RouteMode mode, const std::optional<QString>& country,
                                              const QList<Profile>& candidates) const {
    const auto file = _storage.readJson(kBestFile);
    if (!file || !file->is_object()) {
        return std::nullopt;
    }
    const std::string key = name(mode).toStdString();
    if (!file->contains(key)) {
        return std::nullopt;
    }
    const Json& entry = (*file)[key];
    if (!entry.is_object() || !entry.contains("remarks") || !entry["remarks"].is_string() ||
        !entry.contains("at") || !entry["at"].is_string()) {
        return std::nullopt;
    }
    const QString remarks = QString::fromStdString(entry["remarks"].get<std::string>());
    const QDateTime at =
        QDateTime::fromString(QString::fromStdString(entry["at"].get<std::string>()), Qt::ISODateWithMs);
    if (!at.isValid()) {
        return std::nullopt;
    }
    const qint64 age = at.msecsTo(_now());
    // Exactly 30 minutes (1,800,000 ms) still counts as fresh; one millisecond more does not.
    if (age > std::chrono::duration_cast<std::chrono::milliseconds>(kBestLife).count()) {
        return std::nullopt;
    }
    // Only in this mode is the saved country compared. A saved null and an absent country both
    // become an empty string and match each other.
    if (mode == RouteMode::europe) {
        const QString saved = entry.contains("country") && entry["country"].is_string()
                                  ? QString::fromStdString(entry["country"].get<std::string>())
                                  : QString();
        if (saved != country.value_or(QString())) {
            return std::nullopt;
        }
    }
    // The subscription may have changed since the save. Profiles are matched by remarks, the only
    // identity the entry holds.
    const bool offered = std::any_of(candidates.begin(), candidates.end(),
                                     [&](const Profile& profile) { return profile.remarks == remarks; });
    if (!offered) {
        return std::nullopt;
    }
    return BestEntry{remarks, at};
}

void Selector::saveBest(RouteMode mode, const std::optional<QString>& country, const Profile& profile,
                        std::optional<double> mbps) {
    // Only the key of this mode is replaced, so the entries of other modes survive the rewrite. A
    // missing file or one that is not an object starts as an empty object.
    Json file = _storage.readJson(kBestFile).value_or(Json::object());
    if (!file.is_object()) {
        file = Json::object();
    }
    Json entry = Json::object();
    entry["remarks"] = profile.remarks.toStdString();
    entry["country"] = country ? Json(country->toStdString()) : Json(nullptr);
    entry["at"] = isoUtc(_now()).toStdString();
    entry["mbps"] = mbps ? Json(*mbps) : Json(nullptr);
    file[name(mode).toStdString()] = entry;
    _storage.writeJson(kBestFile, file);
}

// Drops the entries of all modes at once, since they share the file.
void Selector::clearBest() {
    _storage.remove(kBestFile);
}

} // namespace torrelin
