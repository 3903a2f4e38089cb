#pragma once

#include "core/base/models.h"
#include "core/base/subinfo.h"

#include <QList>
#include <QString>

#include <optional>

namespace torrelin {

// What the home screen shows below its hero for a published state: which cards, how the
// body is sized, and the bottom block (tiles or the buttons of the state). The screen lays it
// out and wires the actions.

enum class HomeCard { update, notice, announce };

enum class HomeAction {
    openLoginPage, // the captive trigger page
    checkConnection,
    reinstall,
    copyReport,
    retry,
    renew,
    openCabinet,
    pasteNewLink, // signs out, so a new link can be pasted
    openBot,
    otherAccount, // signs out
};

struct HomeButton {
    QString label;
    QString icon;
    HomeAction action;
    bool primary = true;
    bool operator==(const HomeButton&) const = default;
};

enum class HomeBlock { none, subscriptionTiles, routeTiles, buttons };

struct HomeView {
    QList<HomeCard> cards;
    QString notice;          // the notice card's text
    int announceLines = 3;   // lines the announcement card may take
    bool compact = false;    // cards leave the body less room
    bool onlyNotice = false; // the notice is the one card
    HomeBlock block = HomeBlock::none;
    QList<HomeButton> buttons; // for `HomeBlock::buttons`
    QString modeTile;          // the "Режим" tile of `routeTiles`
    bool extraTiles = false;   // network and subscription tiles above a quiet connection
};

// `announce`: an announcement is waiting; `manualCountry`: the user chose the country.
HomeView homeView(const ConnState& state, bool announce, bool manualCountry);
// The "Режим" tile in the bypass route: what is left of a hard quota once it is down to a
// fifth (total ≥ 5 × left), else the mode's name.
QString bypassModeText(const std::optional<SubInfo>& info);

} // namespace torrelin
