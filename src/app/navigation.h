#pragma once

#include <QString>

namespace torrelin {

enum class AppTab { home, split, subs, help };
QString name(AppTab value);

enum class AppPage { settings, country, diag, apps, guide, support, renew };
QString name(AppPage value);
// Title shown in the title bar for a pushed page.
QString pageTitle(AppPage value);

enum class CloseChoice { tray, exit };
QString name(CloseChoice value);

} // namespace torrelin
