# SPDX-License-Identifier: ISC
# Cross-building for 32-bit x86 with Debian's g++-i686-linux-gnu; the programs run natively
# on x86-64 (with libc6-i386 and lib32stdc++6).
# cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(cross_triplet i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(cross_under_qemu OFF)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
