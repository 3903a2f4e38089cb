#pragma once

#include "core/base/models.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace torrelin {

// What the settings page shows for the controller's state: which rows and cards there are
// and their texts. The page lays them out and wires the switches and presses.

struct SettingsFacts {
    std::optional<QString> updateVersion; // an update is on offer
    std::optional<CountryOption> country; // the chosen country; absent: automatic
    QString system;                       // the OS layer's word; empty: none given
    bool startMinimized = false;
    bool hasPush = false;
    bool notificationsEnabled = false;
    QStringList pushOff;  // the push categories switched off
    bool hasLink = false; // a subscription link to copy
    bool hasApi = false;  // the service's API can delete the account
    bool checkingUpdate = false;
    QString appVersion;
};

struct PushRowView {
    QString key;
    QString title;
    QString icon;
    bool on = true;
    bool operator==(const PushRowView&) const = default;
};

struct SettingsView {
    bool updateCard = false;
    QString country;          // the country row's value
    bool countryFlag = false; // a chosen country shows its flag, automatic a globe
    std::optional<QString> countryCode;
    QString system; // the start-up section's heading
    QString startTitle;
    QString startDetail;
    bool notifications = false;    // the notifications section
    bool askNotifications = false; // the row asking to switch them on
    QList<PushRowView> pushRows;
    bool copyLink = false;
    bool deleteAccount = false;
    bool updateSpinner = false;
    QString updateDetail;
};

SettingsView settingsView(const SettingsFacts& facts);

} // namespace torrelin
