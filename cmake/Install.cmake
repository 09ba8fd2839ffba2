# find_package(Velmark) gives Velmark::Velmark, which brings the host's
# libraries and headers with it.
include(CMakePackageConfigHelpers)

install(TARGETS Velmark moxcore moxappsupport velmark_boost EXPORT VelmarkTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY host/moxcore/include/ host/moxappsupport/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VelmarkTargets NAMESPACE Velmark:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark)

configure_package_config_file(cmake/VelmarkConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark)
