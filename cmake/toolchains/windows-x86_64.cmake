# The player for 64-bit Windows, with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix),
# linked statically. Tests run through wine (scripts/wine-run keeps a prefix of its own in
# the build tree).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(FLICRUN_WINE NAMES wine64 wine)
if(FLICRUN_WINE)
  get_filename_component(toolchain_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  get_filename_component(source_dir "${toolchain_dir}" DIRECTORY)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${source_dir}/scripts/wine-run" "${CMAKE_BINARY_DIR}/wineprefix")
endif()
# Every program static: the tests too run from a bare prefix, with no mingw DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
