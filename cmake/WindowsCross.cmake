# What a cross build for Windows needs beside the toolchain file: header-only libraries come
# from the build machine, but only their own folders may reach the include path (the whole of
# /usr/include would hide mingw's C library).
function(torrelin_host_headers target)
  set(_dir ${CMAKE_BINARY_DIR}/hostheaders)
  file(MAKE_DIRECTORY ${_dir})
  foreach(_entry ${ARGN})
    get_filename_component(_name ${_entry} NAME)
    if(NOT EXISTS ${_dir}/${_name})
      file(CREATE_LINK ${_entry} ${_dir}/${_name} SYMBOLIC)
    endif()
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_dir})
endfunction()

find_path(TORRELIN_HOST_NLOHMANN nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
torrelin_host_headers(nlohmann_json::nlohmann_json ${TORRELIN_HOST_NLOHMANN}/nlohmann)

# CTest runs the Windows suites under Wine; scripts/wintest gives Wine its prefix, display and
# the folders the DLLs are found in.
find_program(TORRELIN_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TORRELIN_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORRELIN_WINE})
endif()
