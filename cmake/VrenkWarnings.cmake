# Warning set shared by engine, tools and tests. Warnings are errors in CI builds.
option(VRENK_WERROR "Treat warnings as errors" ON)
set(VRENK_WARNINGS -Wall -Wextra -Wshadow=local -Wformat=2 -Wundef -Werror=switch
    -Wno-missing-field-initializers)
if(VRENK_WERROR)
  list(APPEND VRENK_WARNINGS -Werror)
endif()

function(vrenk_warnings target)
  target_compile_options(${target} PRIVATE ${VRENK_WARNINGS})
endfunction()
