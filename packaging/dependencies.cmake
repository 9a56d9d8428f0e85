# Run by cpack before it makes the package: the Depends of the Debian package, from the
# libraries this system's programs link (dpkg-shlibdeps), and the Recommends set beside.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(FLICRUN_SHLIBDEPS dpkg-shlibdeps)
if(NOT FLICRUN_SHLIBDEPS)
  message(FATAL_ERROR "The package's dependencies are found by dpkg-shlibdeps: apt-get install dpkg-dev")
endif()
file(STRINGS "${CPACK_FLICRUN_HOST_PROGRAMS}" programs)
# dpkg-shlibdeps reads debian/control from where it runs; an empty one is enough.
get_filename_component(where "${CPACK_FLICRUN_HOST_PROGRAMS}" DIRECTORY)
set(where "${where}/shlibdeps")
file(MAKE_DIRECTORY "${where}/debian")
file(WRITE "${where}/debian/control" "")
execute_process(COMMAND ${FLICRUN_SHLIBDEPS} -O ${programs}
  WORKING_DIRECTORY "${where}" OUTPUT_VARIABLE found ERROR_VARIABLE error RESULT_VARIABLE failed
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR NOT found MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${error}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
