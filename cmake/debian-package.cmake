# SPDX-License-Identifier: ISC
# The Debian packages: cpack -G DEB in the build folder. filter-tools holds the tools and
# across; Debian's own filter package (a mail filter) also installs /usr/bin/filter, so the
# two cannot be installed together. A PORTABLE build makes filter-tools-static, the tools
# linked statically for across's hosts of this architecture, named as Debian names such a
# package (busybox-static); the deb target of any other build makes it too, in a portable
# build of its own.
set(PACKAGE_MAINTAINER "filter-tools maintainers <maintainers@filter-tools.invalid>"
  CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package's folders have Debian's modes whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(PORTABLE)
  set(CPACK_PACKAGE_NAME ${PROJECT_NAME}-static)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small byte-exact text tools, linked statically for other hosts")
  set(CPACK_PACKAGE_DESCRIPTION
    "filter, pickfirst and picksecond of filter-tools, linked statically: they need
no library and run on any Linux system of this architecture. across, in
filter-tools, sends them from here to its hosts of this architecture.")
  # Only the static tools, in the folder where across looks for them, and their licence.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};static;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};static-package;/")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DEBIAN_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_ENHANCES ${PROJECT_NAME})
else()
  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small byte-exact text tools for shell pipelines")
  set(CPACK_PACKAGE_DESCRIPTION
    "filter writes a cleaned copy of a text file: comment lines dropped, runs
of lone carriage returns written once, commas and full stops removed, and
the UTF-8 signs for triangle, degrees and angle written as words.
pickfirst and picksecond keep every third line of standard input.
across runs filter over the files of a folder on other hosts, with GNU
parallel and ssh; filter-tools-static has the tools it sends them.")
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS filter)
  # across's helpers use Perl modules beyond perl-base's; across itself names parallel and
  # ssh where they are missing, and the tools need neither.
  set(across_depends perl)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openssh-client, parallel")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS ${PROJECT_NAME}-static)
  if(CMAKE_CROSSCOMPILING)
    # dpkg-shlibdeps cannot resolve a cross sysroot's libraries; the tools need only the C
    # library, at the newest symbol version they use, read off the binaries when packed.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DEBIAN_ARCHITECTURE})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_OBJDUMP ${CMAKE_OBJDUMP})
    set(CPACK_TOOL_LIST ${CMAKE_BINARY_DIR}/cpack-tools.cmake)
    file(GENERATE OUTPUT ${CPACK_TOOL_LIST} CONTENT "set(CPACK_TOOL_BINARIES \"$<TARGET_FILE:filter>;\
$<TARGET_FILE:pickfirst>;$<TARGET_FILE:picksecond>\")\n")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/libc-depends.cmake)
    set(CPACK_ACROSS_DEPENDS ${across_depends})
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS ${across_depends})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
include(CPack)

# cmake --build BUILD --target deb: the packages, by cmake/pack-deb; filter-tools-static's
# own build is BUILD/static, with the same compiler.
set(deb_dependencies filter pickfirst picksecond gz-filter.1 gz-pickfirst.1 gz-across.1 gz-changelog)
if(PORTABLE)
  set(static_build)
else()
  if(CMAKE_TOOLCHAIN_FILE)
    get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    set(compiler -DCMAKE_TOOLCHAIN_FILE=${toolchain})
  else()
    set(compiler -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
  endif()
  set(static_build ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/static ${compiler} -DPORTABLE=ON
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DPACKAGE_MAINTAINER=${PACKAGE_MAINTAINER})
endif()
add_custom_target(deb COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/pack-deb ${CMAKE_CPACK_COMMAND}
  ${RELEASE_TIME} ${static_build} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
add_dependencies(deb ${deb_dependencies})
