# The release: every machine's archive and package, the Windows zips, and a
# SHA256SUMS that sha256sum -c verifies, in BINARY/dist. Run by the dist
# target (cmake --build build --target dist) from the native build folder
# BINARY of the source tree SOURCE; each other machine is built in its
# preset's folder, which a later run reuses. Reproducible: cpack dates every
# file by SOURCE_DATE_EPOCH, the last commit's time by default.
set(MACHINES arm64 armel armhf i386 mips64el ppc64el riscv64 s390x)
set(DIST ${BINARY}/dist)
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dist: failed: ${ARGN}")
  endif()
endfunction()

function(pack dir)
  foreach(generator ${ARGN})
    execute_process(COMMAND cpack -G ${generator} WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc
      OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dist: cpack -G ${generator} failed in ${dir}")
    endif()
  endforeach()
endfunction()

# This machine's, from this build.
pack(${BINARY} TGZ DEB)
file(GLOB made ${BINARY}/kvond-*-linux-*.tar.gz ${BINARY}/kvond_*.deb)
file(COPY ${made} DESTINATION ${DIST})

foreach(machine ${MACHINES} windows windows-x86)
  if(machine MATCHES "^windows")
    set(name ${machine})
  else()
    set(name linux-${machine})
  endif()
  run(${CMAKE_COMMAND} --preset ${name})
  run(${CMAKE_COMMAND} --build --preset ${name} -j4)
  set(dir ${SOURCE}/build-${name})
  if(machine MATCHES "^windows")
    pack(${dir} ZIP)
    file(GLOB made ${dir}/kvond-*-windows-*.zip)
  else()
    pack(${dir} TGZ DEB)
    file(GLOB made ${dir}/kvond-*-linux-*.tar.gz ${dir}/kvond_*.deb)
  endif()
  file(COPY ${made} DESTINATION ${DIST})
endforeach()

# The checksums, a line each as sha256sum writes them, in name order.
file(GLOB files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(sums "")
foreach(f ${files})
  file(SHA256 ${DIST}/${f} sum)
  string(APPEND sums "${sum}  ${f}\n")
endforeach()
file(WRITE ${DIST}/SHA256SUMS "${sums}")
message(STATUS "dist: ${DIST}")
