# SPDX-License-Identifier: ISC
# Cross-building for 64-bit little-endian POWER (Debian's ppc64el) with Debian's
# g++-powerpc64le-linux-gnu; the tests and the programs they start run under qemu-user
# (qemu-user-static).
# cmake -S . -B build-ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake
set(cross_triplet powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(cross_under_qemu ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
