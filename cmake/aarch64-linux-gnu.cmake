# SPDX-License-Identifier: ISC
# Cross-building for 64-bit ARM with Debian's g++-aarch64-linux-gnu; the tests and the
# programs they start run under qemu-user (qemu-user-static).
# cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(cross_triplet aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_under_qemu ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
