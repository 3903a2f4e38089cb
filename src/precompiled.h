// Headers nearly every file of the library reads, parsed once per build (precompiled).
// Only outside headers belong here: a project header would rebuild everything on each edit.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <QCoroSignal>
#include <QCoroTask>

#include <nlohmann/json.hpp>
