# The shell that vela-pack copies into every packaged program carries no debug information:
# after each link of `target` (and after its resource section was added), the build writes
#   <target>.debug     the debug information alone, kept for crash reports, and
#   <target>-template  the program without it, linked to the debug file by name and CRC.
function(vela_add_stripped_template target)
  set(debug $<TARGET_FILE:${target}>.debug)
  set(stripped $<TARGET_FILE_DIR:${target}>/${target}-template)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded --add-gnu-debuglink=${debug}
            $<TARGET_FILE:${target}> ${stripped}
    VERBATIM)
endfunction()
