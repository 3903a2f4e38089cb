# Build speed: a compiler cache, a fast linker, light debug info where it is only read for
# backtraces, and precompiled headers (torrelin_precompile below).
#   TORRELIN_CCACHE  use ccache when it is installed (default ON); its folder is ccache's own
#                    (~/.cache/ccache or $CCACHE_DIR), never inside the tree
#   TORRELIN_LINKER  mold, lld or default (default: the first of mold and lld that is installed)
option(TORRELIN_CCACHE "Compile through ccache when it is installed" ON)
find_program(TORRELIN_CCACHE_PROGRAM ccache)
if(TORRELIN_CCACHE AND TORRELIN_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Paths are hashed relative to the source folder and the working folder is left out, so a
  # second clone elsewhere reuses what the first one compiled; the launcher also stands in a
  # small checksum for each precompiled header (see cmake/compile-launcher).
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/compile-launcher ${CMAKE_SOURCE_DIR}
    ${TORRELIN_CCACHE_PROGRAM})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang stamps a precompiled header with its build time, which would defeat the cache.
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()

if(NOT DEFINED TORRELIN_LINKER)
  find_program(_mold mold)
  find_program(_lld ld.lld)
  if(_mold)
    set(_linker mold)
  elseif(_lld)
    set(_linker lld)
  else()
    set(_linker default)
  endif()
  set(TORRELIN_LINKER ${_linker} CACHE STRING "Linker: mold, lld or default")
endif()
if(NOT TORRELIN_LINKER STREQUAL "default" AND NOT WIN32)
  add_link_options(-fuse-ld=${TORRELIN_LINKER})
endif()

# Debug info goes to .dwo files beside the objects: the linker no longer copies it into every
# executable, while gdb and the sanitizers' symbolizer still find it.
if(CMAKE_BUILD_TYPE MATCHES "Deb" AND NOT WIN32)
  add_compile_options(-gsplit-dwarf)
endif()

# The optimised build with debug info is what run, test and bench use; what they read from the
# debug info is a backtrace, for which line tables do (full variable info costs about 30 % of a
# coroutine-heavy file's compile). The code generated is the same either way.
#   TORRELIN_FULL_DEBUG_INFO  full -g for stepping through with variables (default OFF)
option(TORRELIN_FULL_DEBUG_INFO "Full debug info in RelWithDebInfo builds" OFF)
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT TORRELIN_FULL_DEBUG_INFO
    AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-g1)
endif()

# Precompiled headers: `torrelin_precompile(target header)` gives a target its own, and
# `torrelin_precompile(target FROM other)` reuses another target's (same flags required).
# TORRELIN_PCH=OFF (or CMAKE_DISABLE_PRECOMPILE_HEADERS) compiles every file on its own, as
# clang-tidy's folder does, so a missing include cannot hide behind the precompiled one.
option(TORRELIN_PCH "Use precompiled headers" ON)
function(torrelin_precompile target)
  if(NOT TORRELIN_PCH)
    return()
  endif()
  if(ARGV1 STREQUAL "FROM")
    target_precompile_headers(${target} REUSE_FROM ${ARGV2})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGV1})
  endif()
endfunction()

# Unity builds: `torrelin_unity(target BASE folder)` compiles the target's .cpp files several to
# a translation unit, so the headers every file shares (Qt's templates, QCoro's coroutines,
# nlohmann's JSON) are instantiated once per unit rather than once per file. The units are
# written here rather than by CMake's own unity support, which includes each file by its
# absolute path: that would put the clone's folder into the text ccache hashes, and a second
# clone would miss the cache. Files marked SKIP_UNITY_BUILD_INCLUSION compile alone.
#   TORRELIN_UNITY        default ON; OFF compiles every file on its own (as clang-tidy does)
#   TORRELIN_UNITY_BATCH  files per unit (default 8)
option(TORRELIN_UNITY "Compile the library's and the suites' files several to a unit" ON)
set(TORRELIN_UNITY_BATCH 8 CACHE STRING "Files per unity unit")
function(torrelin_unity target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BASE" "")
  if(NOT TORRELIN_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(batch)
  set(units)
  set(index 0)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE ${arg_BASE})
    get_source_file_property(skip ${path} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT path MATCHES "\\.cpp$" OR skip)
      continue()
    endif()
    list(APPEND batch ${path})
    list(LENGTH batch count)
    if(count EQUAL TORRELIN_UNITY_BATCH)
      _torrelin_unity_write(${target} ${index} "${batch}" ${arg_BASE} unit)
      list(APPEND units ${unit})
      math(EXPR index "${index} + 1")
      set(batch)
    endif()
  endforeach()
  if(batch)
    _torrelin_unity_write(${target} ${index} "${batch}" ${arg_BASE} unit)
    list(APPEND units ${unit})
  endif()
  target_sources(${target} PRIVATE ${units})
endfunction()

function(_torrelin_unity_write target index files base out)
  set(text "// Generated: several of ${target}'s files compiled as one unit.\n")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH name ${base} ${file})
    string(APPEND text "#include \"${name}\"\n")
    # Still listed (and scanned by moc), no longer compiled on its own.
    set_source_files_properties(${file} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
  # Written only when it changes, so a configure does not recompile every unit.
  file(CONFIGURE OUTPUT ${unit} CONTENT "${text}")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ takes a coroutine's frame in an included file for a type in a header and warns that
    # it has no linkage; compiled alone the same file draws no warning.
    set_source_files_properties(${unit} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
  set(${out} ${unit} PARENT_SCOPE)
endfunction()
