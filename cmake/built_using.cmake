# What a static program carries, by Debian's source packages and versions,
# for its package's Built-Using field: the C library, and the compiler's
# runtime (libstdc++, libgcc and, where linked, libatomic). A cross
# toolchain's libraries come in packages of their own, which name in their
# Built-Using the glibc and gcc sources they were built from: those are
# taken. KVOND_BUILT_USING is left empty where dpkg does not know a file.
function(kvond_built_using out)
  set(libraries libc.a:glibc libstdc++.a:gcc-[0-9]+ libgcc.a:gcc-[0-9]+ libgcc_eh.a:gcc-[0-9]+)
  if(KVOND_ATOMIC_IN_LIBATOMIC)
    list(APPEND libraries libatomic.a:gcc-[0-9]+)
  endif()
  set(sources "")
  foreach(pair ${libraries})
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 library)
    list(GET pair 1 source)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(path "${path}" REALPATH)
    execute_process(COMMAND dpkg-query -S ${path} OUTPUT_VARIABLE package
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(STATUS "Built-Using: dpkg does not know ${path}; the package will not name it")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    string(REGEX REPLACE ":.*" "" package "${package}")
    execute_process(COMMAND dpkg-query -W "-f=\${Built-Using}|\${source:Package} (= \${source:Version})"
      ${package} OUTPUT_VARIABLE fields)
    # The package's own source, unless it was built from the one looked for.
    string(REGEX REPLACE "\\|.*" "" built_using "${fields}")
    string(REGEX REPLACE ".*\\|" "" entry "${fields}")
    string(REPLACE ", " ";" built_using "${built_using}")
    foreach(candidate ${built_using})
      if(candidate MATCHES "^${source} \\(= ")
        set(entry "${candidate}")
      endif()
    endforeach()
    list(APPEND sources "${entry}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " sources)
  set(${out} "${sources}" PARENT_SCOPE)
endfunction()
