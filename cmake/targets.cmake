# The players for the other systems: each a build tree of its own under this one, with its
# toolchain file (cmake/toolchains/), holding only the player, the core libraries and the
# core's tests. A target is built where its compiler and the program that runs its tests
# are installed (scripts/bootstrap installs both); without them the rest builds as ever and
# `flicpack make --target` says how to get the missing player. Their tests join this
# tree's, run through qemu-user or wine.
option(FLICRUN_TARGETS "Build the players for the other systems when their toolchains are installed" ON)
if(NOT FLICRUN_TARGETS OR FLICRUN_SANITIZE OR FLICRUN_FUZZ OR CMAKE_CROSSCOMPILING)
  message(STATUS "Players for other systems: not built")
  return()
endif()

include(ExternalProject)
# Each target's build runs alone (the console pool), on a few cores: the host's build has
# its own jobs, and the target trees build only the core, its tests and the player.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(cores GREATER 4)
  set(cores 4)
endif()
set(FLICRUN_TARGET_JOBS ${cores} CACHE STRING "Parallel jobs of each other system's build")
# flicrun_other_target(NAME TOOLCHAIN PLAYER_FILE COMPILER RUNNER...)
function(flicrun_other_target name toolchain player compiler)
  find_program(compiler_${name} ${compiler})
  set(runner_found TRUE)
  foreach(runner ${ARGN})
    find_program(runner_${name}_${runner} ${runner})
    if(NOT runner_${name}_${runner})
      set(runner_found FALSE)
    endif()
  endforeach()
  if(NOT compiler_${name})
    message(STATUS "Player for ${name}: not built (it needs ${compiler})")
    return()
  endif()
  # Without the program that runs them here, the target's tests are not built.
  set(testing OFF)
  if(BUILD_TESTING AND runner_found)
    set(testing ON)
  endif()
  set(tree "${CMAKE_BINARY_DIR}/targets/${name}")
  ExternalProject_Add(flicrun_${name}
    SOURCE_DIR "${CMAKE_SOURCE_DIR}"
    BINARY_DIR "${tree}"
    CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchains/${toolchain}"
               -DCMAKE_BUILD_TYPE=Release -DFLICRUN_TARGET_BUILD=ON
               -DFLICRUN_TARGET_NAME=${name} "-DFLICRUN_SAMPLES=${FLICRUN_SAMPLES}"
               -DBUILD_TESTING=${testing}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${FLICRUN_TARGET_JOBS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${tree}/src/startup/${player}"
    USES_TERMINAL_BUILD ON)
  install(PROGRAMS "${tree}/src/startup/${player}" DESTINATION ${CMAKE_INSTALL_DATADIR}/flicrun
          RENAME flicrun-${name}${suffix})
  if(testing)
    # The target tree's tests, run by this tree's ctest as its own.
    file(WRITE "${CMAKE_BINARY_DIR}/targets/${name}-tests.cmake" "subdirs(\"${tree}\")\n")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES
                 "${CMAKE_BINARY_DIR}/targets/${name}-tests.cmake")
  endif()
  if(testing)
    message(STATUS "Player for ${name}: built with ${compiler_${name}}, tested with ${ARGN}")
  else()
    message(STATUS "Player for ${name}: built with ${compiler_${name}}, not tested (no ${ARGN})")
  endif()
  set(FLICRUN_TARGET_TESTED_${name} ${testing} PARENT_SCOPE)
  set(FLICRUN_TARGET_PLAYER_${name} "${tree}/src/startup/${player}" PARENT_SCOPE)
endfunction()

set(suffix "")
flicrun_other_target(linux-arm64 linux-arm64.cmake flicrun aarch64-linux-gnu-g++ qemu-aarch64)
set(suffix ".exe")
flicrun_other_target(windows-x86_64 windows-x86_64.cmake flicrun.exe x86_64-w64-mingw32-g++-posix wine)
