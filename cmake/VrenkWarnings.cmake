# Warning set shared by engine, tools and tests. Warnings are errors in CI builds.
option(VRENK_WERROR "Treat warnings as errors" ON)
set(VRENK_WARNINGS -Wall -Wextra -Wformat=2 -Wundef -Werror=switch -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VRENK_WARNINGS -Wshadow=local)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND VRENK_WARNINGS -Wshadow-uncaptured-local)
endif()
if(VRENK_WERROR)
  list(APPEND VRENK_WARNINGS -Werror)
endif()

# GCC 12 at -O3 reports -Wrestrict, -Wstringop-overread/-overflow and -Warray-bounds inside
# libstdc++'s own string and algorithm code (false positives). Tools, tests and
# benchmarks use the standard library freely, so those are off there; the engine
# libraries (vrenk_*) keep them.
function(vrenk_warnings target)
  target_compile_options(${target} PRIVATE ${VRENK_WARNINGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT target MATCHES "^vrenk_")
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overread -Wno-stringop-overflow
      -Wno-array-bounds)
  endif()
endfunction()
