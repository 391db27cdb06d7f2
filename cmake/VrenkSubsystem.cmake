# One static library per engine subsystem. Sources are every .cpp in the folder
# (and its backend subfolders where the caller names them). Each library links
# the libraries its line of the layer table (src/layers.cmake) names, and the
# executables link the top one, the host, which brings in the rest in order.
include(${CMAKE_SOURCE_DIR}/src/layers.cmake)

function(vrenk_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE" ${ARGN})
  if(NOT name IN_LIST VRENK_LAYERS)
    message(FATAL_ERROR "The subsystem ${name} is not in the layer table (src/layers.cmake)")
  endif()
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
endfunction()

# Called once every subsystem's library exists: each links those below it that
# its line names (and, while an exception stands, the subsystem it reaches).
function(vrenk_link_layers)
  foreach(_name ${VRENK_LAYERS})
    if(NOT TARGET vrenk_${_name})
      continue()
    endif()
    set(_deps ${VRENK_LAYER_${_name}})
    foreach(_ex ${VRENK_LAYER_EXCEPTIONS})
      if(_ex MATCHES "^${_name}/[^|]*\\|([^/]*)/")
        list(APPEND _deps ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _deps)
    foreach(_dep ${_deps})
      if(TARGET vrenk_${_dep})
        target_link_libraries(vrenk_${_name} PUBLIC vrenk_${_dep})
      endif()
    endforeach()
  endforeach()
  target_link_libraries(vrenk_sys PUBLIC ${VRENK_SYSTEM_LIBS})
endfunction()

# Links the engine into `target`: the host library and, through it, the rest.
function(vrenk_link_engine target)
  target_link_libraries(${target} PRIVATE vrenk_host ${VRENK_SYSTEM_LIBS})
  target_include_directories(${target} PRIVATE ${VRENK_SRC_DIR})
endfunction()
