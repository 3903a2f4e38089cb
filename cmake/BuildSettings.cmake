# Every endpoint the program contacts is fixed at build time here; code receives them as
# values (see src/core/base/buildsettings.h) so tests can point them at loopback servers.
# The version has one home: the project version in the top CMakeLists.txt.
set(TORRELIN_APP_VERSION "${PROJECT_VERSION}")
set(TORRELIN_SITE_HOST "torrelin.app" CACHE STRING "Service site host")
set(TORRELIN_BOT_HANDLE "TorrelinBot" CACHE STRING "Service Telegram bot handle")
set(TORRELIN_PORTAL_URL_1 "http://www.msftconnecttest.com/connecttest.txt" CACHE STRING "Captive-portal check 1")
set(TORRELIN_PORTAL_URL_2 "http://connectivitycheck.gstatic.com/generate_204" CACHE STRING "Captive-portal check 2")
set(TORRELIN_FOREIGN_204_1 "https://www.google.com/generate_204" CACHE STRING "Foreign reachability check 1")
set(TORRELIN_FOREIGN_204_2 "https://cp.cloudflare.com/generate_204" CACHE STRING "Foreign reachability check 2")
set(TORRELIN_DOMESTIC_URL "https://ya.ru/" CACHE STRING "Domestic reachability check")
set(TORRELIN_PUBLIC_IP_URL "https://api.ipify.org/" CACHE STRING "Public address service")
set(TORRELIN_SPEED_URL_1 "https://speed.cloudflare.com/__down?bytes=1000000" CACHE STRING "Speed test download 1")
set(TORRELIN_SPEED_URL_2 "http://speedtest.tele2.net/1mb.test" CACHE STRING "Speed test download 2")
set(TORRELIN_CAPTIVE_TRIGGER_URL "http://neverssl.com/" CACHE STRING "Page that makes a Wi-Fi login page appear")
set(TORRELIN_METRICS_HOST "metrics.torrelin.invalid" CACHE STRING "Name the core routes to its metrics service")

configure_file(${CMAKE_CURRENT_LIST_DIR}/buildsettings.h.in ${CMAKE_BINARY_DIR}/generated/buildsettings_values.h @ONLY)
