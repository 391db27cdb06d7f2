# Run by CPack on the staged package tree before it is packed: Debian keeps a
# game's program in /usr/games (the engine finds /usr/share/vrenk from there as
# from /usr/bin), with a link in /usr/bin for paths and units that name it
# there; the tools stay in /usr/bin.
set(_stage "${CPACK_TEMPORARY_DIRECTORY}/usr")
if(NOT EXISTS "${_stage}/bin/vrenk")
  message(FATAL_ERROR "No usr/bin/vrenk in the staged package (${CPACK_TEMPORARY_DIRECTORY})")
endif()
file(MAKE_DIRECTORY "${_stage}/games")
file(RENAME "${_stage}/bin/vrenk" "${_stage}/games/vrenk")
file(CREATE_LINK ../games/vrenk "${_stage}/bin/vrenk" SYMBOLIC)
