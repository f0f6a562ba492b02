# SPDX-License-Identifier: ISC
# Read by cpack: Depends for a cross-built package, from the newest GLIBC_ symbol version the
# tools ask for, as dpkg-shlibdeps would find it from Debian's symbols file, and what across
# needs (CPACK_ACROSS_DEPENDS).
include(${CPACK_TOOL_LIST})
set(newest 2.0)
foreach(binary IN LISTS CPACK_TOOL_BINARIES)
  execute_process(COMMAND ${CPACK_OBJDUMP} -T ${binary} OUTPUT_VARIABLE symbols
    COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${symbols}")
  foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" version ${version})
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest}), ${CPACK_ACROSS_DEPENDS}")
