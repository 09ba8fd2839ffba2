# Boost is used for its header libraries only (any, optional, bind).
add_library(velmark_boost INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # Debian's Boost headers serve the cross build too.
  include(${CMAKE_CURRENT_LIST_DIR}/VelmarkBuildMachineHeaders.cmake)
  velmark_expose_build_machine_headers(velmark_boost ${CMAKE_BINARY_DIR}/boost-headers boost/version.hpp)
else()
  find_package(Boost 1.74 REQUIRED)
  target_link_libraries(velmark_boost INTERFACE $<BUILD_INTERFACE:Boost::headers>)
  target_include_directories(velmark_boost SYSTEM INTERFACE $<BUILD_INTERFACE:${Boost_INCLUDE_DIRS}>)
endif()
