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
