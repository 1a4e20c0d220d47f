# Read by cpack for each generator: the tar archive holds the archive
# component, one folder; the Debian package holds everything else. Every file
# is dated by SOURCE_DATE_EPOCH, the last commit's time unless the builder
# gives one, so that two runs on one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_KVOND_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_KVOND_SOURCE_DATE_EPOCH})
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "kvond: no date for the archives' files: neither git history nor the "
    "changelog gives one. Set SOURCE_DATE_EPOCH to the release's time in seconds since 1970, "
    "for example SOURCE_DATE_EPOCH=$(date -d '2027-01-01 00:00 UTC' +%s), and run cpack again.")
endif()
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL archive)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  # The folder is installed as such: the archive lists it with its files.
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME "kvond-${CPACK_PACKAGE_VERSION}-linux-${CPACK_KVOND_ARCH}")
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # The installed files and the package's own lintian overrides, in one
  # package of the project's name.
  set(CPACK_COMPONENTS_ALL Unspecified deb)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
# A zip dates its entries in local time: here the commit's time as UTC
# gives, whatever the builder's time zone.
set(ENV{TZ} UTC0)
