# Warnings on our own targets only. They are errors where we build (CI and the developer
# presets set VELA_WERROR), not in a user's plain `cmake` build, where a newer compiler's
# new warning must not stop the build.
option(VELA_WERROR "Treat compiler warnings as errors" OFF)

function(vela_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(VELA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
