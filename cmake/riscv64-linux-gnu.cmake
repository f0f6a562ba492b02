# SPDX-License-Identifier: ISC
# Cross-building for 64-bit RISC-V with Debian's g++-riscv64-linux-gnu; the tests and the
# programs they start run under qemu-user (qemu-user-static).
# cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
set(cross_triplet riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(cross_under_qemu ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
