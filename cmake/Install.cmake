# Install rules: a consumer does find_package(Velmark) and links
# Velmark::Velmark, which brings the host's libraries and headers with it.
#
#   <prefix>/include/{Velmark,moxcore,moxappsupport}/   public headers
#   <prefix>/lib/                                       libraries (Linux), import libraries (Windows)
#   <prefix>/bin/                                       DLLs (Windows)
#   <prefix>/lib/cmake/Velmark/                         package files
include(CMakePackageConfigHelpers)

install(TARGETS Velmark moxcore moxappsupport velmark_boost EXPORT VelmarkTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY host/moxcore/include/ host/moxappsupport/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT VelmarkTargets NAMESPACE Velmark:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark)

configure_package_config_file(cmake/VelmarkConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark)
# The interface carries standard-library and host types, so a new major
# version is a new ABI; minor versions only add.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfigVersion.cmake
  cmake/VelmarkBuildMachineHeaders.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark)
