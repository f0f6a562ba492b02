# SPDX-License-Identifier: ISC
# What the cross toolchains for Debian's g++-TRIPLET have in common. The file of each target,
# cmake/TRIPLET.cmake, sets cross_triplet, CMAKE_SYSTEM_PROCESSOR and cross_under_qemu (the
# tests and the programs they start run under qemu-user where the machine cannot run them
# itself), then includes this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
if(cross_under_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR}-static -L /usr/${cross_triplet})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# GoogleTest built for the target is found through CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
