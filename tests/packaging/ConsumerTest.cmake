# Installs the build tree into a fresh prefix, then configures, builds and runs
# the consumer project (tests/consumer) against the installed package.
#
#   cmake -DBUILD_DIR=<build tree> -DCONSUMER_DIR=<tests/consumer> -DWORK_DIR=<scratch>
#         -DGENERATOR=<generator> [-DMAKE_PROGRAM=<ninja>] [-DBUILD_TYPE=<type>]
#         [-DCXX_COMPILER=<c++>] [-DCXX_FLAGS=<flags>] [-DLINKER_FLAGS=<flags>]
#         [-DTOOLCHAIN_FILE=<file>] [-DEMULATOR=<launcher>] -P ConsumerTest.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR CONSUMER_DIR WORK_DIR GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ConsumerTest: ${var} not given")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ConsumerTest: ${what} failed (${rc}):\n${out}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

run("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
if(NOT EXISTS "${prefix}/lib/cmake/Velmark/VelmarkConfig.cmake")
  message(FATAL_ERROR "ConsumerTest: no package file in ${prefix}/lib/cmake/Velmark")
endif()

# Velmark_DIR rather than CMAKE_PREFIX_PATH: a cross toolchain confines
# package searches to its own root.
set(configure ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DVelmark_DIR=${prefix}/lib/cmake/Velmark")
if(MAKE_PROGRAM)
  list(APPEND configure "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(BUILD_TYPE)
  list(APPEND configure "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
endif()
if(TOOLCHAIN_FILE)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
elseif(CXX_COMPILER)
  # The module's interface carries standard-library types: same compiler.
  list(APPEND configure "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
if(CXX_FLAGS)
  list(APPEND configure "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
if(LINKER_FLAGS)
  list(APPEND configure "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
endif()
run("configure consumer" ${configure})
run("build consumer" ${CMAKE_COMMAND} --build "${consumer_build}")

if(EMULATOR)
  # The installed DLLs stay in the prefix; Wine finds them through WINEPATH.
  run("run consumer" ${CMAKE_COMMAND} -E env "WINEPATH=Z:${prefix}/bin" ${EMULATOR}
      "${consumer_build}/velmark-consumer.exe")
else()
  run("run consumer" "${consumer_build}/velmark-consumer")
endif()
message(STATUS "${last_output}")
