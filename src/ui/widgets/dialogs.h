#pragma once

#include "app/controller.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

namespace torrelin {

// The close question; absent when dismissed.
QCoro::Task<std::optional<CloseChoice>> showTrayHintDialog(QWidget* over);
// May a link replace the current account? False when dismissed.
QCoro::Task<bool> showImportDialog(QWidget* over, ImportQuestion question);

} // namespace torrelin
