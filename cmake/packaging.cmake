# Release packages, made by CPack (scripts/release.sh runs it):
# on Linux a .deb of the tool and the MEX files, on Windows a zip of the tool.
set(CPACK_PACKAGE_NAME wavebasis)
set(CPACK_PACKAGE_VENDOR "The wavebasis developers")
set(CPACK_PACKAGE_CONTACT "The wavebasis developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "waveform basis tool and clipboard functions for Octave and MATLAB")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # Unpacked, one folder: the program beside its README and licence.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME wavebasis-${PROJECT_VERSION}-windows-x86_64)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION math)
  # CPack puts the summary first and indents these lines.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "wavebasis reads a set of int16 waveforms from shape.tmp and writes the two
leading eigenvectors of their correlation matrix to basis.dat.
boardput and boardhasstr, in /usr/lib/wavebasis/matlab, are MEX functions
for GNU Octave that put text on the clipboard and ask whether it holds text.")
  # Dependencies from the binaries: the MEX files need Octave's libraries
  # (package octave), found in its private folder.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(MKOCTFILE)
    execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR OUTPUT_VARIABLE octave_libdir
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${octave_libdir})
  endif()
  # The MEX files are built against this Octave's interface, which Debian's
  # octave names by the virtual package octave-abi-N, as its own add-ons
  # depend on it: an Octave of another interface is refused at install time
  # instead of failing when the files load.
  execute_process(COMMAND dpkg-query -W -f=\${Provides} octave
                  OUTPUT_VARIABLE octave_provides ERROR_QUIET)
  string(REGEX MATCH "octave-abi-[0-9]+" octave_abi "${octave_provides}")
  if(octave_abi AND TARGET boardput)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS ${octave_abi})
  endif()
  # boardput's text is carried by a clipboard program; the tool and
  # boardhasstr work without one (boardput then says what to install).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xclip | xsel | wl-clipboard")
  set(doc_dir share/doc/wavebasis)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME copyright)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_dir})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/basis_demo.m DESTINATION ${doc_dir}/examples)
endif()

include(CPack)
