# The Debian package, flicrun_VERSION_ARCH.deb (`make deb`, or cpack -G DEB in the build
# folder): what `make install` puts in, under /usr, with the files a Debian package holds
# besides (its changelog, and the notes for lintian on the other systems' players), its
# dependencies found by dpkg-shlibdeps from the libraries the programs link.
set(FLICRUN_MAINTAINER "flicrun maintainers <maintainers@flicrun.invalid>" CACHE STRING
    "The Maintainer of the Debian package")
set(debian "${CMAKE_CURRENT_BINARY_DIR}/debian")
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${debian}/changelog.Debian"
  "flicrun (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the flicrun sources with CPack.\n\n"
  " -- ${FLICRUN_MAINTAINER}  ${changelog_date}\n")
# A package of its own sources (native, no Debian revision) names it changelog.gz.
add_custom_command(OUTPUT ${debian}/changelog.gz
  COMMAND ${FLICRUN_GZIP} -9nc ${debian}/changelog.Debian > ${debian}/changelog.gz
  DEPENDS ${debian}/changelog.Debian VERBATIM)
add_custom_target(flicrun_debian_files ALL DEPENDS ${debian}/changelog.gz)
install(FILES ${debian}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME flicrun
        COMPONENT debian EXCLUDE_FROM_ALL)

# A stripped install (the package, cmake --install --strip) strips the ARM player too, with
# its own system's strip: every file made for linux-arm64 carries it.
find_program(FLICRUN_AARCH64_STRIP aarch64-linux-gnu-strip)
if(FLICRUN_AARCH64_STRIP AND TARGET flicrun_linux-arm64)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${FLICRUN_AARCH64_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/flicrun/flicrun-linux-arm64\")
    endif()")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flicrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${FLICRUN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Both parts in the one package: what `make install` installs, and the Debian files.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};flicrun;Unspecified;/"
                                 "${CMAKE_BINARY_DIR};flicrun;debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies: what dpkg-shlibdeps finds this system's programs to link (CPack's own
# run of it would take the other systems' players too, and find no libraries for them).
file(GENERATE OUTPUT ${debian}/host-programs.txt CONTENT
     "$<TARGET_FILE:flicrun>\n$<TARGET_FILE:flicpack>\n$<TARGET_FILE:flicpack_video>\n")
set(CPACK_FLICRUN_HOST_PROGRAMS "${debian}/host-programs.txt")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/dependencies.cmake")
# The player opens its window through SDL2, which it loads when there is a display.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-playing FLI/FLC animations: the player and its tool")
# The summary above is its first line; each line here is indented below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "flicrun makes self-playing FLI/FLC animations: the player program with an
animation appended to its own file. Run that one file and the animation plays
on an emulated VGA/VESA screen, in a window or in the terminal, as the DOS
player showed it.

flicpack builds such files for Linux (x86-64 and ARM), Windows and the web,
encodes GIFs and pictures as flics, plays and describes animations, and
exports what the player shows as PNG, GIF, APNG, WebP and video. File
managers play FLI and FLC files and show their thumbnails.")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
