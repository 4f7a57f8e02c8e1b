# Warnings for the project's own targets; call project_warnings(<target>).
function(project_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
    if(WAVEBASIS_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
      -Wdouble-promotion -Wold-style-cast -Werror=float-equal
      # A function of a file's own goes in an anonymous namespace; one that
      # others call has a declaration in a header.
      -Wmissing-declarations)
    if(WAVEBASIS_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# Floating-point results must not depend on the compiler fusing a multiply and
# an add, or reordering sums: the files the tool writes are compared byte for
# byte. (nrkit.h refuses -ffast-math and excess precision at compile time.)
function(exact_float target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise)
  else()
    target_compile_options(${target} PRIVATE -ffp-contract=off)
  endif()
endfunction()
