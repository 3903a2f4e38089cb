#pragma once

#include "core/base/headers.h"
#include "core/base/models.h"
#include "core/base/subinfo.h"
#include "core/subscription/profile.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace torrelin {

// The one error the parser throws: the body is in none of the accepted forms.
class SubFormatError : public std::exception {
public:
    explicit SubFormatError(QString message) : _message(std::move(message)), _utf8(_message.toStdString()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// A parsed subscription.
struct SubData {
    QList<Profile> profiles;
    SubInfo info;
    QStringList notices;
    std::optional<NoticeKind> notice;
    QDateTime fetchedAt;

    QList<Profile> usable() const;
    // The first balancer profile; "auto" itself is a C++ keyword.
    std::optional<Profile> autoProfile() const;
    QList<Profile> countries() const;
    QList<Profile> bypass() const;
    QList<Profile> others() const;
    bool bypassLimitReached() const;
    std::optional<Profile> byRemarks(const QString& remarks) const;
};

// Headers keyed by lower-case name.
using HeaderMap = QHash<QString, QString>;

// Throws SubFormatError and nothing else.
SubData parseSubscription(const QString& body, const HeaderList& headers, const QDateTime& time);

std::optional<QString> tryDecodeBase64(const QString& text);
// Throws SubFormatError with the JSON decoder's message when the text is not JSON.
QList<Profile> parseFullConfigs(const QString& text);

struct LinkList {
    QStringList notices;
    QList<Profile> profiles;
};
LinkList parseLinkList(const QString& text);

NoticeKind classifyNotices(const QStringList& notices);
bool passesBypassLimitTest(const QString& text);
std::optional<NoticeKind> noticeFromStatus(const std::optional<QString>& status);
SubInfo parseSubInfo(const HeaderMap& headers);
QString decodeHeaderText(const QString& text);
QString endpointSignature(const std::optional<SubData>& sub);

} // namespace torrelin
