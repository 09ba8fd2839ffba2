# Installs the build tree into a fresh prefix, checks what was installed, then
# configures, builds and runs a project against it, as an embedder would.
#
#   cmake -DMODE=consumer|embed-cmake|embed-pkg-config -DBUILD_DIR=<build tree> -DPROJECT_DIR=<project>
#         -DWORK_DIR=<scratch> -DGENERATOR=<generator> -DVERSION=<x.y.z> -DFORMAT=elf|pe
#         [-DMAKE_PROGRAM=<ninja>] [-DBUILD_TYPE=<type>] [-DCXX_COMPILER=<c++>] [-DCXX_FLAGS=<flags>]
#         [-DLINKER_FLAGS=<flags>] [-DTOOLCHAIN_FILE=<file>] [-DEMULATOR=<launcher>] [-DOBJDUMP=<objdump>]
#         [-DPKG_CONFIG=<pkg-config>] [-DGTEST_SOURCE_DIR=<googletest sources>] -P ConsumerTest.cmake
#
# consumer: the production package only (no testing component). It must hold
#   the version header, velmark.pc and versioned library names, and nothing
#   of the testing kit or the host controls; tests/consumer builds against it
#   with find_package(Velmark).
# embed-cmake, embed-pkg-config: the whole package, testing kit included;
#   examples/embed builds against it with find_package(Velmark COMPONENTS
#   Testing) or with pkg-config, and its application and tests run.
cmake_minimum_required(VERSION 3.25)

foreach(var MODE BUILD_DIR PROJECT_DIR WORK_DIR GENERATOR VERSION FORMAT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ConsumerTest: ${var} not given")
  endif()
endforeach()

set(problems "")
function(problem text)
  set(problems "${problems}\n  ${text}" PARENT_SCOPE)
endfunction()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ConsumerTest: ${what} failed (${rc}):\n${out}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
set(project_build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" version_ok "${VERSION}")
if(NOT version_ok)
  message(FATAL_ERROR "ConsumerTest: VERSION must be x.y.z, not '${VERSION}'")
endif()
set(major "${CMAKE_MATCH_1}")
set(minor "${CMAKE_MATCH_2}")
set(patch "${CMAKE_MATCH_3}")

if(MODE STREQUAL "consumer")
  # Rules without a component form the default one, "Unspecified".
  run("install (default component)" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --component Unspecified)
else()
  run("install (all components)" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
endif()

# ---- What every package holds ----
foreach(file lib/cmake/Velmark/VelmarkConfig.cmake lib/cmake/Velmark/VelmarkConfigVersion.cmake
             include/Velmark/Velmark.h include/Velmark/Version.h include/moxcore/UsageLogger.h
             include/moxappsupport/QELEvent.h lib/pkgconfig/velmark.pc)
  if(NOT EXISTS "${prefix}/${file}")
    problem("missing ${file}")
  endif()
endforeach()
if(EXISTS "${prefix}/include/Velmark/Version.h")
  file(READ "${prefix}/include/Velmark/Version.h" version_header)
  foreach(line "#define VELMARK_VERSION_MAJOR ${major}\n" "#define VELMARK_VERSION_MINOR ${minor}\n"
               "#define VELMARK_VERSION_PATCH ${patch}\n" "#define VELMARK_VERSION_STRING \"${VERSION}\"\n")
    string(FIND "${version_header}" "${line}" at)
    if(at EQUAL -1)
      string(STRIP "${line}" line)
      problem("Velmark/Version.h lacks: ${line}")
    endif()
  endforeach()
endif()
if(EXISTS "${prefix}/lib/pkgconfig/velmark.pc")
  file(STRINGS "${prefix}/lib/pkgconfig/velmark.pc" pc_version REGEX "^Version: ")
  if(NOT pc_version STREQUAL "Version: ${VERSION}")
    problem("velmark.pc says '${pc_version}', not 'Version: ${VERSION}'")
  endif()
endif()
if(PKG_CONFIG AND FORMAT STREQUAL "elf")
  # The file is relocatable: its paths lead into this prefix.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig" ${PKG_CONFIG}
                          --cflags-only-I --libs-only-L velmark
                  OUTPUT_VARIABLE pc_paths RESULT_VARIABLE rc ERROR_VARIABLE pc_error)
  if(NOT rc EQUAL 0)
    problem("pkg-config velmark failed: ${pc_error}")
  else()
    string(REGEX MATCHALL "-[IL][^ \n]+" pc_paths "${pc_paths}")
    set(pc_real)
    foreach(flag IN LISTS pc_paths)
      string(SUBSTRING "${flag}" 2 -1 path)
      file(REAL_PATH "${path}" path)
      list(APPEND pc_real "${path}")
    endforeach()
    file(REAL_PATH "${prefix}/include" want_include)
    file(REAL_PATH "${prefix}/lib" want_lib)
    if(NOT want_include IN_LIST pc_real OR NOT want_lib IN_LIST pc_real)
      problem("pkg-config velmark gives ${pc_paths}, not ${prefix}/include and ${prefix}/lib")
    endif()
  endif()
endif()

# Versioned library names: lib<name>.so -> lib<name>.so.<major> -> lib<name>.so.<version>,
# with the SONAME lib<name>.so.<major>.
if(FORMAT STREQUAL "elf")
  if(NOT OBJDUMP)
    set(OBJDUMP objdump)
  endif()
  foreach(name Velmark moxcore moxappsupport)
    set(real "${prefix}/lib/lib${name}.so.${VERSION}")
    if(NOT EXISTS "${real}" OR IS_SYMLINK "${real}")
      problem("lib${name}.so.${VERSION} is not installed as a file")
      continue()
    endif()
    foreach(link "lib${name}.so" "lib${name}.so.${major}")
      file(REAL_PATH "${prefix}/lib/${link}" target)
      if(NOT target STREQUAL real)
        problem("${link} does not lead to lib${name}.so.${VERSION}")
      endif()
    endforeach()
    execute_process(COMMAND ${OBJDUMP} -p "${real}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
    string(REGEX MATCH "SONAME +([^ \n]+)" soname "${dynamic}")
    if(NOT CMAKE_MATCH_1 STREQUAL "lib${name}.so.${major}")
      problem("lib${name}.so.${VERSION} has SONAME '${CMAKE_MATCH_1}', not lib${name}.so.${major}")
    endif()
  endforeach()
else()
  foreach(file bin/Velmark.dll bin/moxcore.dll bin/moxappsupport.dll)
    if(NOT EXISTS "${prefix}/${file}")
      problem("missing ${file}")
    endif()
  endforeach()
endif()

# ---- The testing kit: only with its component ----
file(GLOB_RECURSE controls RELATIVE "${prefix}" "${prefix}/*HostControl.h")
set(kit_files include/velmark-testing/moxcore/HostControl.h include/velmark-testing/VelmarkTesting/Recorder.h
              include/velmark-testing/VelmarkTesting/Expect.h lib/cmake/Velmark/VelmarkTestingTargets.cmake
              lib/pkgconfig/velmark-testing.pc)
if(MODE STREQUAL "consumer")
  if(controls)
    problem("the production package holds test controls: ${controls}")
  endif()
  foreach(file IN LISTS kit_files)
    if(EXISTS "${prefix}/${file}")
      problem("the production package holds ${file}")
    endif()
  endforeach()
else()
  foreach(file IN LISTS kit_files)
    if(NOT EXISTS "${prefix}/${file}")
      problem("missing ${file}")
    endif()
  endforeach()
  if(NOT controls STREQUAL "include/velmark-testing/moxcore/HostControl.h")
    problem("HostControl.h must be installed once, under include/velmark-testing: ${controls}")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "ConsumerTest: the installed package in ${prefix} is not as expected:${problems}")
endif()
message(STATUS "installed package: as expected")

# ---- Build the project against the package ----
set(configure ${CMAKE_COMMAND} -S "${PROJECT_DIR}" -B "${project_build}" -G "${GENERATOR}")
if(MODE STREQUAL "embed-pkg-config")
  # The prefix is known to pkg-config only, not to CMake.
  set(configure ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig" ${configure} -DEMBED_USE_PKG_CONFIG=ON)
  if(PKG_CONFIG)
    list(APPEND configure "-DPKG_CONFIG_EXECUTABLE=${PKG_CONFIG}")
  endif()
else()
  # Velmark_DIR rather than CMAKE_PREFIX_PATH: a cross toolchain confines
  # package searches to its own root.
  list(APPEND configure "-DVelmark_DIR=${prefix}/lib/cmake/Velmark")
endif()
if(GTEST_SOURCE_DIR)
  list(APPEND configure "-DEMBED_GOOGLETEST_SOURCE_DIR=${GTEST_SOURCE_DIR}")
endif()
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
run("configure ${MODE}" ${configure})
run("build ${MODE}" ${CMAKE_COMMAND} --build "${project_build}")

if(MODE STREQUAL "consumer")
  set(programs velmark-consumer)
else()
  set(programs embed-app embed-tests)
endif()
foreach(program IN LISTS programs)
  if(EMULATOR)
    # The installed DLLs stay in the prefix; Wine finds them through WINEPATH.
    run("run ${program}" ${CMAKE_COMMAND} -E env "WINEPATH=Z:${prefix}/bin" ${EMULATOR}
        "${project_build}/${program}.exe")
  else()
    run("run ${program}" "${project_build}/${program}")
  endif()
  if(program STREQUAL "embed-app")
    # The application's own sink and logger received the session.
    foreach(line "event OPERATIONAL/Performance/info/aggregated-blit-performance" "group GPUConfiguration/frame_blit_time"
                 "event APP/Hardware/info/gpu-logical-device" "group GPUConfiguration/gpu_device")
      string(FIND "${last_output}" "${line}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "ConsumerTest: embed-app wrote no '${line}':\n${last_output}")
      endif()
    endforeach()
  endif()
  message(STATUS "${last_output}")
endforeach()
