#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace torrelin {

class AppController;

// What the import question shows before a deep link replaces the account.
struct ImportQuestion {
    QString host;   // host of the new link; empty for a bot code
    QString masked; // the new link or code with its secret part hidden
};

// What the import question may show for a link or bot code.
ImportQuestion describeImport(const QString& value);

// A "torrelin://" link read, before anything acts on it.
struct DeepLink {
    enum class Kind {
        none,       // not ours, or nothing to do
        open,       // a notification opened: `target` says where, `message` which one
        friendCode, // a friend's code for the trial, in `target`
        badCode,    // a friend's code that is no code
        import_,    // a subscription link or bot code to sign in with, in `target`
    };
    Kind kind = Kind::none;
    QString target;
    QString message;

    bool operator==(const DeepLink&) const = default;
};
DeepLink readDeepLink(const QString& link);

// Acts on deep links: imports, friends' codes and the places notifications open.
class DeepLinks {
public:
    explicit DeepLinks(AppController& controller);

    // Registered by the root screen: may a deep link replace the current account? False when
    // the question is dismissed.
    std::function<QCoro::Task<bool>(ImportQuestion)> askImport;

    QCoro::Task<void> handle(QString link);

private:
    QCoro::Task<void> _import(QString value);
    QCoro::Task<void> _open(DeepLink link);

    AppController& _c;
};

} // namespace torrelin
