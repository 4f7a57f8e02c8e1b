# What the tests need beyond the build, each named with the Debian package
# that brings it: a missing one is a line that says what to install, not a
# failure later about something else.

function(test_requirement_missing name package)
  set_property(GLOBAL APPEND PROPERTY test_requirements_missing
    "${name} not found: install the Debian package ${package}")
endfunction()

# test_requires_package(<what> <package> <find_package arguments>...)
function(test_requires_package what package name)
  find_package(${name} ${ARGN} QUIET)
  if(NOT ${name}_FOUND)
    test_requirement_missing(${what} ${package})
  endif()
endfunction()

function(test_requires_program name package)
  find_program(test_program_${name} ${name})
  if(NOT test_program_${name})
    test_requirement_missing(${name} ${package})
  endif()
endfunction()

function(test_requires_file path package)
  if(NOT EXISTS ${path})
    test_requirement_missing(${path} ${package})
  endif()
endfunction()

# Stops with one line per missing requirement.
function(test_requirements_check)
  get_property(missing GLOBAL PROPERTY test_requirements_missing)
  if(missing)
    list(REMOVE_DUPLICATES missing)
    list(JOIN missing "\n" lines)
    message(FATAL_ERROR "${lines}")
  endif()
endfunction()
