# The Debian package, made by CPack from a built tree (scripts/package.sh):
# what `cmake --install` puts under /usr, with its dependencies found by
# dpkg-shlibdeps from the programs' libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vrenk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "The Vrenk developers <developers@vrenk.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "first-person 3D shooter engine with its own game and tools")
# The extended description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vrenk is a real-time first-person 3D game engine. One program holds the game
client and the game server: play alone, host a network game, or run a
dedicated server with a text console on a machine without a display.

The package holds the engine, its default game (three levels, weapons, items
and a sentry), the tools the game is made with (map compiler, game-language
compiler, pack and texture archive tools) and the guides for making maps,
mods and servers.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's GL library is loaded at run time (through SDL), so no library
# link names it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1, libgl1-mesa-dri")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The build tree's own files never go into the package.
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/VrenkPackageLayout.cmake)
include(CPack)
