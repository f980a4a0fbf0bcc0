# Cross-builds Vantorra for 64-bit Windows with Debian's mingw-w64 (the
# posix-threads compilers, which give std::thread and std::mutex). The built
# programs run under wine64; ctest starts them through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTORRA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTORRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTORRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTORRA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTORRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libstdc++, libgcc, winpthread) goes into each
# executable, so the programs need no DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VANTORRA_WINE NAMES wine64 wine)
if(VANTORRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTORRA_WINE})
endif()
