# Release packages, made by CPack (scripts/release.sh runs it): on Linux a
# .deb of the tool and one of the MEX files, on Windows a zip of the tool.
set(CPACK_PACKAGE_NAME wavebasis)
set(CPACK_PACKAGE_VENDOR "The wavebasis developers")
set(CPACK_PACKAGE_CONTACT "The wavebasis developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# What the README links to travels with it.
set(readme_docs ${PROJECT_SOURCE_DIR}/docs/performance.md ${PROJECT_SOURCE_DIR}/docs/internals.md
                ${PROJECT_SOURCE_DIR}/docs/basis_demo.png)

if(WIN32)
  # Unpacked, one folder: the program beside its README and licence.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "waveform basis tool")
  set(CPACK_PACKAGE_FILE_NAME wavebasis-${PROJECT_VERSION}-windows-x86_64)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/HACKING.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  install(FILES ${readme_docs} DESTINATION docs)
else()
  # Two packages from the one build, for two audiences: the console tool,
  # which needs nothing of Octave, and the MEX files, an Octave add-on named
  # as Debian names them. Each description's first line is its summary.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tool)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION math)
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME wavebasis)
  set(CPACK_DEBIAN_TOOL_DESCRIPTION "waveform basis tool: two leading eigenvectors of a waveform set
wavebasis reads a set of int16 waveforms from shape.tmp and writes the two
leading eigenvectors of their correlation matrix to basis.dat.")
  # The program is linked statically: it depends on no package.
  set(doc_dir share/doc/wavebasis)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME copyright COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/HACKING.md DESTINATION ${doc_dir} COMPONENT tool)
  install(FILES ${readme_docs} DESTINATION ${doc_dir}/docs COMPONENT tool)

  if(TARGET boardput)
    list(APPEND CPACK_COMPONENTS_ALL octave)
    set(CPACK_DEBIAN_OCTAVE_PACKAGE_NAME octave-wavebasis)
    set(CPACK_DEBIAN_OCTAVE_DESCRIPTION "wavebasis(W) and clipboard functions for GNU Octave, from the wavebasis project
wavebasis(W) computes in process what the wavebasis tool writes to
basis.dat, the two leading eigenvectors of the correlation matrix of a set
of waveforms, and every eigenvalue. boardput and boardhasstr are MEX
functions for GNU Octave that put text on the clipboard and ask whether it
holds text. They are installed on Octave's own path.")
    # Dependencies from the binaries: the MEX files need Octave's libraries
    # (package octave), found in its private folder.
    set(CPACK_DEBIAN_OCTAVE_PACKAGE_SHLIBDEPS ON)
    execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR OUTPUT_VARIABLE octave_libdir
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${octave_libdir})
    # The MEX files are built against this Octave's interface, which Debian's
    # octave names by the virtual package octave-abi-N, as its own add-ons
    # depend on it: an Octave of another interface is refused at install time
    # instead of failing when the files load.
    execute_process(COMMAND dpkg-query -W -f=\${Provides} octave
                    OUTPUT_VARIABLE octave_provides ERROR_QUIET)
    string(REGEX MATCH "octave-abi-[0-9]+" octave_abi "${octave_provides}")
    if(octave_abi)
      set(CPACK_DEBIAN_OCTAVE_PACKAGE_DEPENDS ${octave_abi})
    endif()
    # boardput's text is carried by a clipboard program (boardhasstr works
    # without one; boardput then says what to install). The worked example
    # runs the tool as well.
    set(CPACK_DEBIAN_OCTAVE_PACKAGE_RECOMMENDS "xclip | xsel | wl-clipboard, wavebasis")
    set(octave_doc_dir share/doc/octave-wavebasis)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${octave_doc_dir} RENAME copyright COMPONENT octave)
    install(FILES ${PROJECT_SOURCE_DIR}/examples/basis_demo.m DESTINATION ${octave_doc_dir}/examples
            COMPONENT octave)
  endif()
endif()

include(CPack)
