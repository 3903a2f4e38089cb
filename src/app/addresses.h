#pragma once

#include <QString>
#include <QUrl>

namespace torrelin {

class AppController;

// The one bot-handle rule, shared with screens that show a handle from the server.
bool isPlainHandle(const QString& handle);
// Only https and http with a host, and the messenger's own links, may be opened.
bool isOpenableUrl(const QUrl& url);

// The outside addresses the program opens: the bot, the support link and the renewal page.
class Addresses {
public:
    explicit Addresses(AppController& controller);

    // False when refused or failed.
    bool open(const QString& url);
    // The renewal page inside the window, or the site's cabinet without the service.
    void openRenew();
    QString supportUrl() const;
    // The bot handle of the subscription when it is a plain handle, else the setting's.
    QString botHandle() const;
    QString botLink() const;

private:
    AppController& _c;
};

} // namespace torrelin
