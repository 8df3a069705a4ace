# Build settings compiled into both the shell and the packer. A packaged program can
# only be read by a shell built with the same values, so change them together.
set(VELA_OPTION_KEY_TEXT "Vr7kQ2pLm9xZ4tWe" CACHE STRING "16 ASCII characters: key text of the option blob (AES-256, padded with 16 zero bytes)")
set(VELA_OPTION_IV_TEXT "n3WeT8bY1cR6hJ0s" CACHE STRING "16 ASCII characters: IV text of the option blob")
set(VELA_ARCHIVE_PASSWORD "Vp9Lk2Qw7Xz4Mn" CACHE STRING "14 ASCII characters: password of the content archive")
set(VELA_ANSI_CODEPAGE "UTF-8" CACHE STRING "iconv name of the code page used for option text, legacy zip names, log lines and the missing-archive page (CP936 for option sets written on a Chinese Windows system)")
set(VELA_UPDATE_PUBLIC_KEY "" CACHE STRING "Hex Ed25519 public key that signs program updates; empty refuses every update")

string(LENGTH "${VELA_OPTION_KEY_TEXT}" _len)
if(NOT _len EQUAL 16)
  message(FATAL_ERROR "VELA_OPTION_KEY_TEXT must have 16 characters")
endif()
string(LENGTH "${VELA_OPTION_IV_TEXT}" _len)
if(NOT _len EQUAL 16)
  message(FATAL_ERROR "VELA_OPTION_IV_TEXT must have 16 characters")
endif()
string(LENGTH "${VELA_ARCHIVE_PASSWORD}" _len)
if(NOT _len EQUAL 14)
  message(FATAL_ERROR "VELA_ARCHIVE_PASSWORD must have 14 characters")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
