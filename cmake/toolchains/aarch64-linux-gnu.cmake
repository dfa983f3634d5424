# SPDX-License-Identifier: MIT
# cmake/toolchains/aarch64-linux-gnu.cmake: 64-bit Arm with Debian's cross
# compiler (g++-aarch64-linux-gnu); the programs run under qemu-user.
set(ZCORE_CROSS_TRIPLET aarch64-linux-gnu)
set(ZCORE_CROSS_PROCESSOR aarch64)
set(ZCORE_CROSS_LOADER ld-linux-aarch64.so.1)
set(ZCORE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
