# SPDX-License-Identifier: ISC
# Cross-building for 64-bit IBM Z (s390x, big-endian) with Debian's g++-s390x-linux-gnu; the
# tests and the programs they start run under qemu-user (qemu-user-static).
# cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(cross_triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_under_qemu ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
