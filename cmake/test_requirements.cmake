# What the tests need beyond the build, each named with the Debian package
# that brings it: a missing one is a line that says what to install, not a
# failure later about something else.

function(test_requirement_missing name package)
  set_property(GLOBAL APPEND PROPERTY test_requirements_missing_names ${name})
  set_property(GLOBAL APPEND PROPERTY test_requirements_missing_packages ${package})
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

# Stops with one line that names what is missing and its packages.
function(test_requirements_check)
  get_property(names GLOBAL PROPERTY test_requirements_missing_names)
  get_property(packages GLOBAL PROPERTY test_requirements_missing_packages)
  if(NOT names)
    return()
  endif()
  list(REMOVE_DUPLICATES names)
  list(REMOVE_DUPLICATES packages)
  list(LENGTH packages count)
  set(noun "package")
  if(count GREATER 1)
    set(noun "packages")
  endif()
  list(JOIN names ", " names)
  list(JOIN packages " " packages)
  message(FATAL_ERROR "${names} not found: install the Debian ${noun} ${packages}")
endfunction()
