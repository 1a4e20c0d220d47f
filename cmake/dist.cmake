# The release: every machine's archive and package, the Windows zips, and a
# SHA256SUMS that sha256sum -c verifies, in BINARY/dist. Run by the dist
# target (cmake --build build --target dist) from the native build folder
# BINARY of the source tree SOURCE; each other machine is built in its
# preset's folder, which a later run reuses. Reproducible: cpack dates every
# file by SOURCE_DATE_EPOCH, the last commit's time by default (without git,
# the changelog's latest entry's).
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

# The builder's umask would reach the folders cpack makes, and a zip dates
# its entries in local time: neither is the commit's.
function(pack dir)
  foreach(generator ${ARGN})
    execute_process(COMMAND sh -c "umask 022 && TZ=UTC0 exec cpack -G \"$1\"" sh ${generator}
      WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dist: cpack -G ${generator} failed in ${dir}")
    endif()
  endforeach()
endfunction()

# A machine's archive and package of this version, by name: others left in
# a build folder, of another version, stay out.
function(linux_files dir arch out)
  set(${out} ${dir}/kvond-${VERSION}-linux-${arch}.tar.gz ${dir}/kvond_${VERSION}_${arch}.deb
    PARENT_SCOPE)
endfunction()

# This machine's, from this build.
pack(${BINARY} TGZ DEB)
linux_files(${BINARY} ${ARCH} made)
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
  if(machine STREQUAL "windows")
    pack(${dir} ZIP)
    set(made ${dir}/kvond-${VERSION}-windows-x64.zip)
  elseif(machine STREQUAL "windows-x86")
    pack(${dir} ZIP)
    set(made ${dir}/kvond-${VERSION}-windows-x86.zip)
  else()
    pack(${dir} TGZ DEB)
    linux_files(${dir} ${machine} made)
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
