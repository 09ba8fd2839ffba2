# The module, the reference host and the testing kit configure, build and
# install with Boost alone when VELMARK_BUILD_OTLP is OFF: libcurl, zlib,
# nlohmann-json (and what velmark-host and the tests use) are kept out of
# reach. A project that then asks for the Otlp component is told what is
# missing. Run with cmake -DSOURCE=<tree> -DWORK=<scratch> -DGENERATOR=<gen>
# [-DMAKE_PROGRAM=<ninja>] [-DCXX=<compiler>] -P WithoutOtlp.cmake.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
set(build "${WORK}/build")
set(prefix "${WORK}/prefix")
set(tools -G "${GENERATOR}")
if(MAKE_PROGRAM)
  list(APPEND tools -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(CXX)
  list(APPEND tools -DCMAKE_CXX_COMPILER=${CXX})
endif()

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  message(STATUS "${what}: ok")
endfunction()

set(unreachable)
foreach(package CURL ZLIB nlohmann_json CLI11 SQLite3 GTest benchmark)
  list(APPEND unreachable -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()
step("configure with VELMARK_BUILD_OTLP=OFF" ${CMAKE_COMMAND} -S "${SOURCE}" -B "${build}" ${tools}
     -DCMAKE_BUILD_TYPE=Release -DVELMARK_BUILD_OTLP=OFF -DVELMARK_BUILD_TESTS=OFF ${unreachable}
     -DCMAKE_INSTALL_PREFIX=${prefix})
step("build" ${CMAKE_COMMAND} --build "${build}")
step("install" ${CMAKE_COMMAND} --install "${build}")
if(EXISTS "${prefix}/lib/cmake/Velmark/VelmarkOtlpTargets.cmake" OR NOT EXISTS "${prefix}/lib/libVelmarkTesting.a")
  message(FATAL_ERROR "the package without OTLP holds the OTLP library, or lacks the testing kit")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}/tests/packaging/wants-otlp" -B "${WORK}/wants-otlp" ${tools}
                        -DCMAKE_PREFIX_PATH=${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(said "component Otlp: the OTLP library is not installed")
if(status EQUAL 0 OR NOT out MATCHES "${said}")
  message(FATAL_ERROR "find_package(Velmark COMPONENTS Otlp) without it: exit ${status}, not saying \"${said}\":\n${out}")
endif()
message(STATUS "find_package(Velmark COMPONENTS Otlp) says what is missing: ok")
