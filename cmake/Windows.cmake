# Cross build for 64-bit Windows: GoogleTest built from source with the cross
# toolchain, and a Wine launcher that runs the test programs.

# Velmark.dll, moxcore.dll, moxappsupport.dll: no "lib" before the DLL names
# (the import libraries keep theirs: libVelmark.dll.a).
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# Keep the Windows headers from defining min and max as macros. Defined empty,
# so a source that defines it again without a value does not clash.
add_compile_definitions(NOMINMAX=)

# The launcher keeps its Wine prefix in the build tree and prepares it on first
# use, so ctest needs no interactive Wine set-up and no display.
find_program(VELMARK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(VELMARK_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELMARK_WINE)
  set(VELMARK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/velmark-wine.sh.in ${CMAKE_BINARY_DIR}/velmark-wine @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/velmark-wine)
  # One Wine server and session for a whole ctest run, started before the
  # first test and ended after the last.
  file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
       "set(CTEST_CUSTOM_PRE_TEST \"${CMAKE_BINARY_DIR}/velmark-wine --start-session\")\n"
       "set(CTEST_CUSTOM_POST_TEST \"${CMAKE_BINARY_DIR}/velmark-wine --end-session\")\n")
elseif(VELMARK_BUILD_TESTS)
  message(WARNING "Wine not found: the Windows tests are built but cannot run")
endif()

if(VELMARK_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(VELMARK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  if(NOT EXISTS ${VELMARK_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${VELMARK_GOOGLETEST_SOURCE_DIR} (apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # GoogleTest follows its own warning rules; keep ours (and -Werror) off it.
  set(_velmark_saved_visibility ${CMAKE_CXX_VISIBILITY_PRESET})
  set(CMAKE_CXX_VISIBILITY_PRESET default)
  add_subdirectory(${VELMARK_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(CMAKE_CXX_VISIBILITY_PRESET ${_velmark_saved_visibility})
  # find_package(GTest) anywhere in the tree now finds the targets just made.
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
       "# GoogleTest is built in this tree (GTest::gtest, GTest::gtest_main).\nset(GTest_FOUND TRUE)\n")
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake
       "set(PACKAGE_VERSION 1.12.1)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endif()
