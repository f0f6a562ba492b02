# SPDX-License-Identifier: ISC
# A Debian package: cpack -G DEB in the build folder. Debian's own filter package (a mail
# filter) also installs /usr/bin/filter, so the two cannot be installed together.
set(PACKAGE_MAINTAINER "filter-tools maintainers <maintainers@filter-tools.invalid>"
  CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small byte-exact text tools for shell pipelines")
set(CPACK_PACKAGE_DESCRIPTION
  "filter writes a cleaned copy of a text file: comment lines dropped, runs
of lone carriage returns written once, commas and full stops removed, and
the UTF-8 signs for triangle, degrees and angle written as words.
pickfirst and picksecond keep every third line of standard input.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS filter)
# The package's folders have Debian's modes whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps cannot resolve a cross sysroot's libraries; the tools need only the C
  # library, at the newest symbol version they use, read off the binaries when packed.
  execute_process(COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_OBJDUMP ${CMAKE_OBJDUMP})
  set(CPACK_TOOL_LIST ${CMAKE_BINARY_DIR}/cpack-tools.cmake)
  file(GENERATE OUTPUT ${CPACK_TOOL_LIST} CONTENT "set(CPACK_TOOL_BINARIES \"$<TARGET_FILE:filter>;\
$<TARGET_FILE:pickfirst>;$<TARGET_FILE:picksecond>\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/libc-depends.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

# cmake --build BUILD --target deb: the package, by cmake/pack-deb.
add_custom_target(deb COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/pack-deb ${CMAKE_CPACK_COMMAND}
  ${RELEASE_TIME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
add_dependencies(deb filter pickfirst picksecond gz-filter.1 gz-pickfirst.1 gz-changelog)
