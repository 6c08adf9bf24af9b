# Compiler warnings and sanitizer switches shared by every target.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

if(NORVANE_SANITIZE AND NORVANE_TSAN)
  message(FATAL_ERROR "NORVANE_SANITIZE and NORVANE_TSAN cannot be combined")
endif()

if(NORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(NORVANE_FUZZ)
  # Coverage for the fuzzer in every library, and the address and undefined-
  # behaviour checks that turn a silent fault into a crash it reports.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(NORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Adds a static library for one subsystem; sources are listed by the caller.
function(norvane_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()
