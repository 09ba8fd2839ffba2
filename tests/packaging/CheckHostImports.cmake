# Compares the host functions the module imports (the moxcore and
# moxappsupport symbols it leaves undefined) with the list of
# host-imports.txt, which docs/host-contract.md refers to: a host that brings
# its own libraries must define exactly these, beside the virtual functions of
# the interfaces it implements.
#
#   cmake -DMODULE=<libVelmark.so> -DEXPECTED=<host-imports.txt> [-DNM=<nm>] -P CheckHostImports.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var MODULE EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckHostImports: ${var} not given")
  endif()
endforeach()
if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND ${NM} -D --undefined-only -C "${MODULE}" OUTPUT_VARIABLE table RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "CheckHostImports: ${NM} failed (${rc}): ${err}")
endif()
string(REPLACE "std::__cxx11::basic_string<char, std::char_traits<char>, moxcore::allocator::STLAllocator<char> >"
               "moxcore::UTF8String" table "${table}")
string(REPLACE "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >" "std::string" table
               "${table}")
string(REPLACE "\n" ";" lines "${table}")
set(actual)
foreach(line IN LISTS lines)
  if(line MATCHES "^ *U (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    if(name MATCHES "^(moxcore|moxappsupport)::")
      list(APPEND actual "${name}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES actual)

file(STRINGS "${EXPECTED}" expected_lines)
set(expected)
foreach(line IN LISTS expected_lines)
  string(STRIP "${line}" line)
  if(NOT line STREQUAL "" AND NOT line MATCHES "^#")
    list(APPEND expected "${line}")
  endif()
endforeach()

set(report "")
foreach(name IN LISTS expected)
  if(NOT name IN_LIST actual)
    string(APPEND report "\n  listed but not imported: ${name}")
  endif()
endforeach()
foreach(name IN LISTS actual)
  if(NOT name IN_LIST expected)
    string(APPEND report "\n  imported but not listed: ${name}")
  endif()
endforeach()
list(LENGTH actual count)
message(STATUS "${MODULE}: ${count} host functions imported")
if(report)
  message(FATAL_ERROR "The module's host imports differ from ${EXPECTED} (update it and docs/host-contract.md):${report}")
endif()
