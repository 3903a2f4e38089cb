# The sanitizer leg of scripts/test: every object built with AddressSanitizer and UBSan in its
# own build folder. Undefined behaviour stops the test, or a suite would pass over it.
option(TORRELIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TORRELIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
