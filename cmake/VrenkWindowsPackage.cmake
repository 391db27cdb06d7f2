# The Windows package: a zip that unpacks to one folder, vrenk.exe and the
# content tools beside the default game (zk1/), the mappers' texture archive
# and the guides. The programs link their runtimes statically, so the zip holds
# no other DLL.
foreach(_tool vrenk vrenk-art vrenk-bsp vrenk-pak vrenk-wad vrenkc)
  if(TARGET ${_tool})
    install(TARGETS ${_tool} RUNTIME DESTINATION .)
  endif()
endforeach()
install(DIRECTORY ${VRENK_GAME_DIR}/ DESTINATION zk1
        PATTERN "config.cfg*" EXCLUDE PATTERN "*.dem" EXCLUDE PATTERN "*.sav" EXCLUDE PATTERN "*.log" EXCLUDE
        PATTERN "*.tmp" EXCLUDE PATTERN "condump.txt" EXCLUDE PATTERN "screenies" EXCLUDE)
if(EXISTS ${VRENK_HOST_BUILD}/content/vrenk.wad)
  install(FILES ${VRENK_HOST_BUILD}/content/vrenk.wad DESTINATION wad)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vrenk)
set(CPACK_PACKAGE_VERSION_MAJOR 0)
set(CPACK_PACKAGE_VERSION_MINOR 1)
set(CPACK_PACKAGE_VERSION_PATCH 0)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_PACKAGE_FILE_NAME vrenk-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
