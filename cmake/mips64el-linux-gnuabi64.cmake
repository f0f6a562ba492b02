# SPDX-License-Identifier: ISC
# Cross-building for 64-bit little-endian MIPS, n64 ABI (Debian's mips64el) with Debian's
# g++-mips64el-linux-gnuabi64; the tests and the programs they start run under qemu-user
# (qemu-user-static). Its signals are numbered otherwise than elsewhere, and it has no SIGSTKFLT.
# cmake -S . -B build-mips64el -DCMAKE_TOOLCHAIN_FILE=cmake/mips64el-linux-gnuabi64.cmake
set(cross_triplet mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(cross_under_qemu ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
