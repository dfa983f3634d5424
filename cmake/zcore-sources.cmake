# SPDX-License-Identifier: MIT
# The library's sources: the front ends in src/ and one back end per family,
# from src/posix/ (the default: the platform's own calls) or from src/os2/
# (over the library's emulation of the OS/2 control program interface,
# whose layer is src/os2/os2-*.cpp and is built with those back ends only),
# less the variants that the options leave out.
set(ZCORE_BACKEND posix CACHE STRING "The back ends to build: posix or os2")
set_property(CACHE ZCORE_BACKEND PROPERTY STRINGS posix os2)
if(NOT ZCORE_BACKEND MATCHES "^(posix|os2)$")
  message(FATAL_ERROR "ZCORE_BACKEND must be posix or os2, not '${ZCORE_BACKEND}'")
endif()

file(GLOB ZCORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.cpp
  ${PROJECT_SOURCE_DIR}/src/${ZCORE_BACKEND}/*.cpp)

# Linux-only pieces of the POSIX back ends (src/posix/<name>-linux.cpp) each
# stand beside a portable fallback (src/posix/<name>-unix.cpp): the first on
# Linux, the second elsewhere or with ZCORE_LINUX_PATHS=OFF.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(zcore_linux_default ON)
else()
  set(zcore_linux_default OFF)
endif()
option(ZCORE_LINUX_PATHS "Build the Linux-only pieces of the POSIX back ends" ${zcore_linux_default})
foreach(source ${ZCORE_SOURCES})
  if(source MATCHES "^(.*/src/posix/.*)-linux\\.cpp$")
    if(ZCORE_LINUX_PATHS)
      list(REMOVE_ITEM ZCORE_SOURCES ${CMAKE_MATCH_1}-unix.cpp)
    else()
      list(REMOVE_ITEM ZCORE_SOURCES ${source})
    endif()
  endif()
endforeach()

# Atomic operations and spinlocks: native by default, on a mutex with
# ZCORE_ATOMIC_SIM.
if(ZCORE_ATOMIC_SIM)
  list(FILTER ZCORE_SOURCES EXCLUDE REGEX "/src/(zatomic|zspinlock)\\.cpp$")
else()
  list(FILTER ZCORE_SOURCES EXCLUDE REGEX "/src/(zatomic|zspinlock)-sim\\.cpp$")
endif()

# The SHA-1 and SHA-224/256 compression on the x86 SHA instructions: built
# for x86-64 only, with the instruction sets it needs for itself alone (the
# rest of the library keeps the baseline and asks the processor at run
# time before using it).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/zcryptohash-sha-x86.cpp
    PROPERTIES COMPILE_OPTIONS "-msha;-msse4.1")
  # The second build of the SHA-384/512 compression, for x86-64-v3 (AVX2,
  # BMI2 and the rest of that level): likewise for itself alone.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/zcryptohash-sha2-512-v3.cpp
    PROPERTIES COMPILE_OPTIONS "-march=x86-64-v3")
else()
  list(FILTER ZCORE_SOURCES EXCLUDE REGEX "/src/zcryptohash-sha-x86\\.cpp$")
  list(FILTER ZCORE_SOURCES EXCLUDE REGEX "/src/zcryptohash-sha2-512-v3\\.cpp$")
endif()
