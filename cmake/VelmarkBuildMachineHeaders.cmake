# The one rule by which a cross build uses header-only libraries of the build
# machine (Debian's Boost, nlohmann-json, CLI11 in /usr/include): /usr/include
# itself must not reach the cross compiler, whose C and C++ headers are its
# own, so only each library's directory is exposed, through a symbolic link in
# a directory of its own. Used by the build and by the installed package
# configuration.
#
#   velmark_expose_build_machine_headers(<target> <directory> <header>...
#                                        [PATHS <dir>...] [RESULT <var>])
#
# For each header (such as boost/version.hpp) its top directory (boost) is
# found in PATHS (default /usr/include) and linked into <directory>, which
# becomes a SYSTEM include directory of the INTERFACE of <target>. The search
# result is cached as Velmark_<TOP>_INCLUDE_DIR (Velmark_BOOST_INCLUDE_DIR),
# where it can be set by hand. Without RESULT a missing header is an error;
# with it, <var> is set to TRUE or FALSE.
function(velmark_expose_build_machine_headers target directory)
  cmake_parse_arguments(ARG "" "RESULT" "PATHS" ${ARGN})
  if(NOT ARG_PATHS)
    set(ARG_PATHS /usr/include)
  endif()
  file(MAKE_DIRECTORY "${directory}")
  foreach(header IN LISTS ARG_UNPARSED_ARGUMENTS)
    string(REGEX REPLACE "/.*$" "" top "${header}")
    string(MAKE_C_IDENTIFIER "${top}" id)
    string(TOUPPER "${id}" id)
    find_path(Velmark_${id}_INCLUDE_DIR "${header}" PATHS ${ARG_PATHS} NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
    if(NOT Velmark_${id}_INCLUDE_DIR)
      if(ARG_RESULT)
        set(${ARG_RESULT} FALSE PARENT_SCOPE)
        return()
      endif()
      message(FATAL_ERROR "${header} not found in ${ARG_PATHS} for the cross build (set Velmark_${id}_INCLUDE_DIR)")
    endif()
    if(NOT EXISTS "${directory}/${top}")
      file(CREATE_LINK "${Velmark_${id}_INCLUDE_DIR}/${top}" "${directory}/${top}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} SYSTEM INTERFACE $<BUILD_INTERFACE:${directory}>)
  if(ARG_RESULT)
    set(${ARG_RESULT} TRUE PARENT_SCOPE)
  endif()
endfunction()
