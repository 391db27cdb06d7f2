# The link check: no subsystem library may take a symbol that a library it may
# not use (src/layers.cmake) defines. The include check sees only includes; this
# one also catches a function declared in a lower header but defined higher up,
# or an extern that reaches upward. Prints each offending object file with the
# symbol and fails when there is one.
#   cmake -DNM=<nm> -DLIBS="<subsystem>=<archive>|..." -DLAYERS=<layers.cmake> -P CheckLayerLinks.cmake
cmake_minimum_required(VERSION 3.25)
include(${LAYERS})

# Which subsystem defines each strong global symbol. Weak and common symbols
# (inline functions, templates) may be defined in many libraries and are skipped.
set(_subsystems "")
string(REPLACE "|" ";" _libs "${LIBS}")
foreach(_entry ${_libs})
  string(REGEX REPLACE "=.*" "" _sub "${_entry}")
  string(REGEX REPLACE "^[^=]*=" "" _archive "${_entry}")
  list(APPEND _subsystems ${_sub})
  set(_archive_${_sub} ${_archive})
  execute_process(COMMAND ${NM} -g --defined-only ${_archive} OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${_archive}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [TDBRG] [^\n]+" _defs "${_out}")
  foreach(_d ${_defs})
    string(REGEX REPLACE "^[0-9a-f]+ . " "" _sym "${_d}")
    set("_owner_${_sym}" ${_sub})
  endforeach()
endforeach()

set(_bad 0)
foreach(_sub ${_subsystems})
  execute_process(COMMAND ${NM} -A -g --undefined-only ${_archive_${_sub}} OUTPUT_VARIABLE _out ERROR_QUIET)
  string(REGEX MATCHALL "[^\n]+ U [^\n]+" _uses "${_out}")
  foreach(_u ${_uses})
    string(REGEX REPLACE "^.*:([^:]+): +U (.+)$" "\\1;\\2" _pair "${_u}")
    list(GET _pair 0 _object)
    list(GET _pair 1 _sym)
    set(_owner "${_owner_${_sym}}")
    if(_owner STREQUAL "" OR _owner STREQUAL _sub OR _owner IN_LIST VRENK_LAYER_${_sub})
      continue()
    endif()
    message("${_sub}/${_object}: uses ${_sym} of ${_owner}, but ${_sub} may not use ${_owner}")
    math(EXPR _bad "${_bad} + 1")
  endforeach()
endforeach()

if(_bad GREATER 0)
  message(FATAL_ERROR "${_bad} symbol(s) against the layer table")
endif()
message("The libraries follow the layer table.")
