# SPDX-License-Identifier: MIT
# cmake/toolchains/linux-gnu-cross.cmake: what the three cross toolchain
# files beside it share. Each sets ZCORE_CROSS_TRIPLET (the GNU triplet of
# Debian's cross compiler), ZCORE_CROSS_PROCESSOR, ZCORE_CROSS_LOADER (the
# target's dynamic loader, a file name in /usr/TRIPLET/lib) and
# ZCORE_CROSS_QEMU (the qemu-user program, empty where the host runs the
# target's programs itself), then includes this file.
#
# The programs are linked to run in place on this machine: their loader and
# their run path name the cross compiler's own target libraries in
# /usr/TRIPLET/lib, so that neither the emulator nor the kernel needs a
# library prefix, and a test that starts another of the build's programs
# starts it as any program would. ZCORE_CROSS_ROOT, when given, names more
# folders holding the target's libraries (GoogleTest built for the target,
# OpenSSL's Debian packages unpacked): they join the search roots.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZCORE_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${ZCORE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZCORE_CROSS_TRIPLET}-g++)

set(zcore_cross_libdir /usr/${ZCORE_CROSS_TRIPLET}/lib)
set(CMAKE_FIND_ROOT_PATH /usr/${ZCORE_CROSS_TRIPLET} ${ZCORE_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# try_compile projects read this file again: hand them the extra roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZCORE_CROSS_ROOT)

# DT_RPATH rather than DT_RUNPATH: it also serves the libraries that the
# programs load (libcrypto needs the target's libc from the same folder).
set(zcore_cross_link
  "-Wl,--dynamic-linker=${zcore_cross_libdir}/${ZCORE_CROSS_LOADER} -Wl,-rpath,${zcore_cross_libdir} -Wl,--disable-new-dtags")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${zcore_cross_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${zcore_cross_libdir} -Wl,--disable-new-dtags")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath,${zcore_cross_libdir} -Wl,--disable-new-dtags")

if(ZCORE_CROSS_QEMU)
  # ctest and GoogleTest's test discovery run the programs through it.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZCORE_CROSS_QEMU})
endif()
