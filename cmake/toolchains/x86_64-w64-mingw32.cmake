# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix threads, so that
# std::thread and std::mutex work). The C and C++ run-time and winpthread are linked into
# each program, which then needs no DLL beside it, and binmode.o opens every file in binary
# mode as on Linux (MinGW's default for open() and fopen() is text mode, which would turn
# "\n" into "\r\n" in written files and stop reads at a 0x1A byte).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELA_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${VELA_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELA_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELA_MINGW_TRIPLET}-windres)
find_program(CMAKE_OBJCOPY NAMES ${VELA_MINGW_TRIPLET}-objcopy)
find_program(CMAKE_STRIP NAMES ${VELA_MINGW_TRIPLET}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${VELA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: libz.a and libgcrypt.a rather than their DLL import libraries.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a)

set(VELA_MINGW_BINMODE /usr/${VELA_MINGW_TRIPLET}/lib/binmode.o)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${VELA_MINGW_BINMODE}")
# Windows 10 and later: the API level the program is written against.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
