# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers; the
# tests run under Wine. The -posix compilers are the ones with std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KINORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KINORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KINORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KINORA_MINGW_TRIPLE}-windres)

# Third-party libraries built for Windows by scripts/windows-deps.sh.
set(KINORA_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-win-deps/prefix"
    CACHE PATH "Prefix of the Windows builds of libsodium, libzip, brotli and GoogleTest")
set(CMAKE_FIND_ROOT_PATH /usr/${KINORA_MINGW_TRIPLE} ${KINORA_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe per program: no MinGW runtime DLLs to put beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(KINORA_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KINORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KINORA_WINE})
endif()
