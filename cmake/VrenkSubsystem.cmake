# One static library per engine subsystem. Sources are every .cpp in the folder
# (and its backend subfolders where the caller names them). The subsystems call
# each other freely, so the executables link them as one rescanned group.
set(VRENK_SUBSYSTEMS "" CACHE INTERNAL "")

function(vrenk_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND _srcs ${ARG_SOURCES})
  foreach(_ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_library(vrenk_${name} STATIC ${_srcs})
  target_include_directories(vrenk_${name} PUBLIC ${VRENK_SRC_DIR})
  vrenk_warnings(vrenk_${name})
  set(VRENK_SUBSYSTEMS ${VRENK_SUBSYSTEMS} vrenk_${name} CACHE INTERNAL "")
endfunction()

# Links every engine subsystem into `target` as one group, so that the order of
# the libraries does not matter.
function(vrenk_link_engine target)
  string(REPLACE ";" "," _libs "${VRENK_SUBSYSTEMS}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${_libs}>" ${VRENK_SYSTEM_LIBS})
  target_include_directories(${target} PRIVATE ${VRENK_SRC_DIR})
endfunction()
