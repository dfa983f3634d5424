# SPDX-License-Identifier: MIT
# docs/run-doxygen.cmake: runs Doxygen (-DDOXYGEN, -DDOXYFILE) and fails
# on any warning it wrote to -DLOG, save one kind: a member of a class of
# the C++ face, zcore.hpp, without a comment of its own. Each class there
# is documented as a whole, with its error channel; its members are
# listed with their signatures.
file(REMOVE "${LOG}")
execute_process(COMMAND "${DOXYGEN}" "${DOXYFILE}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "doxygen failed (${result})")
endif()
set(warnings "")
if(EXISTS "${LOG}")
  file(STRINGS "${LOG}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "/include/zcore/zcore[.]hpp:[0-9]+: warning: Member .* is not documented[.]$")
      continue()
    endif()
    string(APPEND warnings "${line}\n")
  endforeach()
endif()
if(warnings)
  message(FATAL_ERROR "Doxygen warnings, which are errors here:\n${warnings}")
endif()
