# SPDX-License-Identifier: MIT
# cmake/toolchains/i686-linux-gnu.cmake: 32-bit x86 with Debian's i686
# cross compiler (g++-i686-linux-gnu); an x86-64 host runs the programs
# itself. The project's CMakeLists.txt adds what every 32-bit x86 build
# needs (64-bit off_t and time_t, SSE2 arithmetic).
set(ZCORE_CROSS_TRIPLET i686-linux-gnu)
set(ZCORE_CROSS_PROCESSOR i686)
set(ZCORE_CROSS_LOADER ld-linux.so.2)
set(ZCORE_CROSS_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
