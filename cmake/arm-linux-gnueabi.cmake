# SPDX-License-Identifier: ISC
# Cross-building for 32-bit ARM with floating point in software (Debian's armel) with Debian's
# g++-arm-linux-gnueabi; the tests and the programs they start run under qemu-user
# (qemu-user-static).
# cmake -S . -B build-armel -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
set(cross_triplet arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_under_qemu ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
