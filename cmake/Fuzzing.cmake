# The libFuzzer configuration (scripts/fuzz): clang only, in its own build folder. Every
# object is instrumented for coverage and built with AddressSanitizer and UBSan; the fuzz
# targets themselves (tests/fuzz/) add libFuzzer's main.
option(TORRELIN_FUZZ "Build the libFuzzer targets in tests/fuzz (needs clang)" OFF)
if(TORRELIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TORRELIN_FUZZ needs clang's libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # clang 14 has standard C++20 coroutines; QCoro's macro still adds the old TS switch.
  string(REPLACE "-fcoroutines-ts" "" CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")
  # Undefined behaviour must stop the run, or the fuzzer would never report it.
  # clang 14 cannot emit the function-type checks for coroutine frames ("Cannot represent a
  # difference across sections"); every other UBSan check stays on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
