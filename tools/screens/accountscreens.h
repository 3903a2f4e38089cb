#pragma once

#include <QDir>

namespace torrelin {

// Writes the account screens into `dir` as PNG files (and says how many); false on a failure.
bool renderAccountScreens(const QDir& dir);

} // namespace torrelin
