#pragma once

#include <QDebug>
#include <QString>

#include <exception>

namespace torrelin::controllerutil {

// The text of whatever a failed call threw.
inline QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

// A debug line on the UI side: kept out of the application log on purpose.
inline void debugLine(const QString& line) {
    qDebug().noquote() << line;
}

} // namespace torrelin::controllerutil
