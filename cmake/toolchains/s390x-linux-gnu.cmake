# SPDX-License-Identifier: MIT
# cmake/toolchains/s390x-linux-gnu.cmake: IBM Z, 64-bit and big-endian, with
# Debian's cross compiler (g++-s390x-linux-gnu); the programs run under
# qemu-user.
set(ZCORE_CROSS_TRIPLET s390x-linux-gnu)
set(ZCORE_CROSS_PROCESSOR s390x)
set(ZCORE_CROSS_LOADER ld64.so.1)
set(ZCORE_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
