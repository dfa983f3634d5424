# The library's sources: every file in src/ and src/os2/, less the variants
# that the options leave out.
file(GLOB ZCORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.cpp
  ${PROJECT_SOURCE_DIR}/src/os2/*.cpp)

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
