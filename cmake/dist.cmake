# The release: the source archive, every machine's archive and package, the
# Windows zips, and a SHA256SUMS that sha256sum -c verifies, in BINARY/dist.
# Run by the dist target (cmake --build build --target dist) from the native
# build folder BINARY of the source tree SOURCE. Each other machine is built
# by its preset in BINARY/machines/<preset>, which a later run reuses: the
# source tree is only read. Reproducible: cpack dates every file by
# SOURCE_DATE_EPOCH, the commit's time by default (see CMakeLists.txt).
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

# The builder's umask would reach the folders cpack makes: it is not the
# commit's.
function(pack dir)
  foreach(generator ${ARGN})
    execute_process(COMMAND sh -c "umask 022 && exec cpack -G \"$1\"" sh ${generator}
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

# The source archive of the commit, as git archive makes it, with the
# commit's time in cmake/source_date_epoch and the modes of the umask 022
# whatever the builder's; only from a git tree.
if(EXISTS ${SOURCE}/.git)
  run(git -c tar.umask=022 archive --format=tar.gz --prefix=kvond-${VERSION}/
    -o ${DIST}/kvond-${VERSION}.tar.gz HEAD)
else()
  message(STATUS "dist: not a git tree: no source archive")
endif()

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
  set(dir ${BINARY}/machines/${name})
  run(${CMAKE_COMMAND} --preset ${name} -B ${dir})
  run(${CMAKE_COMMAND} --build ${dir} -j4)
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
