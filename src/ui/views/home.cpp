/*
 * Turns a connection state into a description of the home screen body, without drawing or running
 * anything. Cards are picked first, in priority order and up to a limit. Their number then decides
 * whether the body is compact and whether the bottom block appears at all, so the block must be
 * worked out last. Buttons carry an action value for the caller to carry out, and the result
 * depends on nothing but the arguments.
 */
#include "ui/views/home.h"

#include "ui/format.h"

namespace torrelin {

namespace {

HomeButton primary(const char* label, const char* icon, HomeAction action) {
    return {QString::fromUtf8(label), QString::fromUtf8(icon), action, true};
}

HomeButton ghost(const char* label, const char* icon, HomeAction action) {
    return {QString::fromUtf8(label), QString::fromUtf8(icon), action, false};
}

// The first button is kept in every case; compact drops the second one where a kind has two. The
// offline and generic kinds offer a single ghost button, so compact changes nothing for them.
QList<HomeButton> errorButtons(ErrorKind kind, bool compact) {
    QList<HomeButton> out;
    switch (kind) {
    case ErrorKind::captive:
        out << primary("Открыть страницу входа", "globe", HomeAction::openLoginPage);
        if (!compact) {
            out << ghost("Проверить соединение", "pulse", HomeAction::checkConnection);
        }
        break;
    case ErrorKind::core:
        out << primary("Переустановить", "down", HomeAction::reinstall);
        if (!compact) {
            out << ghost("Скопировать отчёт", "copy", HomeAction::copyReport);
        }
        break;
    case ErrorKind::allDown:
        out << primary("Повторить", "retry", HomeAction::retry);
        if (!compact) {
            out << ghost("Проверить соединение", "pulse", HomeAction::checkConnection);
        }
        break;
    case ErrorKind::offline:
    case ErrorKind::generic:
        out << ghost("Проверить соединение", "pulse", HomeAction::checkConnection);
        break;
    }
    return out;
}

} // namespace

QString bypassModeText(const std::optional<SubInfo>& info) {
    // With a total of 100, 20 left passes (100 ≥ 5 × 20) and 21 left does not (100 < 105). The
    // total ≥ 1 test keeps a zero total out, since 0 ≥ 5 × 0 would otherwise hold.
    if (info && info->quota == QStringLiteral("hard") && info->total >= 1 &&
        info->total >= 5 * info->leftBytes()) {
        return QStringLiteral("осталось ") + formatBytes(info->leftBytes());
    }
    return QStringLiteral("Сложная сеть");
}

HomeView homeView(const ConnState& state, bool announce, bool manualCountry) {
    HomeView v;
    const VpnPhase phase = state.phase;
    const bool stop = phase == VpnPhase::error || isAccountStop(phase);
    const bool calm = phase == VpnPhase::ready || isConnected(phase);

    // The update banner always, then the notice and the announcement while room is left.
    const int limit = calm ? 2 : 1;
    if (state.update) {
        v.cards << HomeCard::update;
    }
    // The trimmed text is stored even when no notice card follows, so `cards` tells whether to
    // show it. A notice of nothing but spaces counts as none.
    v.notice = state.notice.value_or(QString()).trimmed();
    if (isConnected(phase) && !v.notice.isEmpty() && v.cards.size() < limit) {
        v.onlyNotice = v.cards.isEmpty();
        v.cards << HomeCard::notice;
    }
    // These three errors hold the announcement back; `allDown` and `generic` still let it through
    // if no update card has used the single place.
    const bool quietError = phase == VpnPhase::error &&
                            (state.errorKind == ErrorKind::captive || state.errorKind == ErrorKind::offline ||
                             state.errorKind == ErrorKind::core);
    if (announce && !quietError && v.cards.size() < limit) {
        // Read before the card is appended, so `cards` holds just the earlier ones. A connected
        // state with an update and a notice has already reached the limit of 2, and the
        // announcement is dropped.
        v.announceLines = (stop || !v.cards.isEmpty()) ? 2 : 3;
        v.cards << HomeCard::announce;
        v.onlyNotice = false;
    }
    v.onlyNotice = v.onlyNotice && v.cards.size() == 1;
    // Must be settled before the block below, because `errorButtons` uses it: a `core` error with
    // an update card loses its report button.
    v.compact = (stop && !v.cards.isEmpty()) || v.cards.size() >= 2;

    // In a calm state a card replaces the tiles, except for a lone notice in the protected phase.
    // In the other phases the block stays beside the card, so the buttons that lead out of a stop
    // remain.
    const bool showBlock = v.cards.isEmpty() || !calm || (phase == VpnPhase::protected_ && v.onlyNotice);
    if (showBlock) {
        switch (phase) {
        case VpnPhase::ready:
        case VpnPhase::noAccount:
            v.block = HomeBlock::subscriptionTiles;
            break;
        case VpnPhase::protected_:
            v.block = HomeBlock::routeTiles;
            v.modeTile = manualCountry ? QStringLiteral("Европа · вручную") : QStringLiteral("Европа · авто");
            break;
        case VpnPhase::bypass:
            v.block = HomeBlock::routeTiles;
            v.modeTile = bypassModeText(state.info);
            break;
        case VpnPhase::error:
            v.block = HomeBlock::buttons;
            v.buttons = errorButtons(state.errorKind, v.compact);
            break;
        case VpnPhase::expired:
            v.block = HomeBlock::buttons;
            v.buttons = {primary("Продлить", "zap", HomeAction::renew)};
            break;
        case VpnPhase::deleted:
        case VpnPhase::deviceLimit:
            v.block = HomeBlock::buttons;
            v.buttons = {primary("Открыть кабинет", "laptop", HomeAction::openCabinet)};
            break;
        case VpnPhase::freeOver:
            v.block = HomeBlock::buttons;
            v.buttons = {primary("Оформить подписку", "zap", HomeAction::renew)};
            break;
        case VpnPhase::keyReset:
            v.block = HomeBlock::buttons;
            v.buttons = {primary("Вставить новую ссылку", "paste", HomeAction::pasteNewLink),
                         ghost("Открыть бота", "send", HomeAction::openBot)};
            break;
        case VpnPhase::trialUsed:
            v.block = HomeBlock::buttons;
            v.buttons = {primary("Оформить подписку", "zap", HomeAction::renew),
                         ghost("Войти в другой аккаунт", "user", HomeAction::otherAccount)};
            break;
        // Connecting has no block of its own, so it stays `none`.
        case VpnPhase::connecting:
            break;
        }
    }
    // Network and subscription at a glance, only when no card takes the room.
    v.extraTiles =
        (v.block != HomeBlock::none || !v.cards.isEmpty()) && v.cards.isEmpty() && isConnected(phase);
    return v;
}

} // namespace torrelin
