# Boost is used for its header libraries only (any, optional, bind).
add_library(velmark_boost INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # Debian's Boost headers serve the cross build too. /usr/include itself must
  # not reach the cross compiler (its C headers are the host's), so expose
  # only the boost directory through a directory of its own.
  find_path(VELMARK_BOOST_ROOT boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
  set(_boost_dir ${CMAKE_BINARY_DIR}/boost-headers)
  file(MAKE_DIRECTORY ${_boost_dir})
  file(CREATE_LINK ${VELMARK_BOOST_ROOT}/boost ${_boost_dir}/boost SYMBOLIC)
  target_include_directories(velmark_boost SYSTEM INTERFACE $<BUILD_INTERFACE:${_boost_dir}>)
else()
  find_package(Boost 1.74 REQUIRED)
  target_link_libraries(velmark_boost INTERFACE $<BUILD_INTERFACE:Boost::headers>)
  target_include_directories(velmark_boost SYSTEM INTERFACE $<BUILD_INTERFACE:${Boost_INCLUDE_DIRS}>)
endif()
