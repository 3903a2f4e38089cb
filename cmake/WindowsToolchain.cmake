# Cross-compiles the Windows program with Debian's mingw-w64 (posix threads) against a Windows
# Qt prefix; scripts/winbuild passes this file as CMAKE_TOOLCHAIN_FILE. The prefix is
# TORRELIN_WINQT (cache variable or environment), else the cache folder scripts/winbuild unpacks
# it into. Host tools (moc, rcc, uic) are the system's own Qt of the same version.
if(NOT TORRELIN_WINQT)
  if(DEFINED ENV{TORRELIN_WINQT} AND NOT "$ENV{TORRELIN_WINQT}" STREQUAL "")
    set(TORRELIN_WINQT "$ENV{TORRELIN_WINQT}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(TORRELIN_WINQT "$ENV{XDG_CACHE_HOME}/torrelin/winqt")
  else()
    set(TORRELIN_WINQT "$ENV{HOME}/.cache/torrelin/winqt")
  endif()
endif()
if(NOT EXISTS "${TORRELIN_WINQT}/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "No Windows Qt prefix at ${TORRELIN_WINQT} (scripts/winbuild unpacks one)")
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TORRELIN_WINQT)
set(QT_HOST_PATH /usr CACHE PATH "Host Qt prefix")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt CMake folder")
list(APPEND CMAKE_PREFIX_PATH "${TORRELIN_WINQT}")
include("${TORRELIN_WINQT}/lib/cmake/Qt6/qt.toolchain.cmake")
