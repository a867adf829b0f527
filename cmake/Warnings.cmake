# Applied to every target of ours, never to third-party code.
function(quillo_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(QUILLO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One static library per subsystem folder, with an alias quillo::<name>.
function(quillo_add_library name)
  add_library(quillo_${name} STATIC ${ARGN})
  add_library(quillo::${name} ALIAS quillo_${name})
  target_include_directories(quillo_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  quillo_target_warnings(quillo_${name})
endfunction()
