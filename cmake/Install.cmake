# Install rules: a consumer does find_package(Velmark) and links
# Velmark::Velmark, which brings the host's libraries and headers with it, or
# asks pkg-config for "velmark". The testing kit is the "testing" component:
# find_package(Velmark COMPONENTS Testing) and Velmark::Testing, or
# "velmark-testing". The OTLP library is the "otlp" component:
# find_package(Velmark COMPONENTS Otlp) and Velmark::Otlp, or "velmark-otlp".
# Everything else is the default component.
#
#   <prefix>/include/{Velmark,moxcore,moxappsupport}/   public headers (Velmark/Version.h generated)
#   <prefix>/include/velmark-testing/                   testing kit and reference-host controls
#   <prefix>/include/VelmarkOtlp/                       the OTLP exporter
#   <prefix>/include/VelmarkTrace/                      the trace core the OTLP exporter uses
#   <prefix>/lib/                                       libraries (Linux), import libraries (Windows)
#   <prefix>/bin/                                       DLLs (Windows)
#   <prefix>/lib/cmake/Velmark/                         package files
#   <prefix>/lib/pkgconfig/                             velmark.pc, velmark-testing.pc, velmark-otlp.pc
include(CMakePackageConfigHelpers)

install(TARGETS Velmark moxcore moxappsupport velmark_boost EXPORT VelmarkTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/ ${PROJECT_BINARY_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(DIRECTORY host/moxcore/include/ host/moxappsupport/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT VelmarkTargets NAMESPACE Velmark:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark)

install(TARGETS VelmarkTesting EXPORT VelmarkTestingTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT testing)
install(DIRECTORY testing/include/ host/moxcore/testing/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmark-testing
        COMPONENT testing FILES_MATCHING PATTERN "*.h")
install(EXPORT VelmarkTestingTargets NAMESPACE Velmark:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark
        COMPONENT testing)

if(TARGET VelmarkOtlp)
  # The OTLP library with the trace core it links and whose headers its own include.
  install(TARGETS VelmarkOtlp VelmarkTrace EXPORT VelmarkOtlpTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT otlp)
  install(DIRECTORY trace/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT otlp FILES_MATCHING PATTERN "*.h")
  # The encoder's headers (its records, their wire forms, request assembly and
  # the hand-over of encoded records) are velmark-host's, not part of the
  # installed interface.
  install(DIRECTORY otlp/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT otlp FILES_MATCHING PATTERN "*.h"
          PATTERN "OtlpEncoder.h" EXCLUDE PATTERN "Records.h" EXCLUDE PATTERN "Wire.h" EXCLUDE
          PATTERN "Requests.h" EXCLUDE PATTERN "ExporterAccess.h" EXCLUDE)
  install(EXPORT VelmarkOtlpTargets NAMESPACE Velmark:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark COMPONENT otlp)
endif()

configure_package_config_file(cmake/VelmarkConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark)
# The interface carries standard-library and host types, so a new major
# version is a new ABI; minor versions only add.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VelmarkConfigVersion.cmake
  cmake/VelmarkBuildMachineHeaders.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmark)

# pkg-config files, relocatable: the prefix is found from the file's place.
file(RELATIVE_PATH VELMARK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VELMARK_PC_TO_PREFIX "${VELMARK_PC_TO_PREFIX}")
configure_file(cmake/velmark.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/velmark.pc @ONLY)
configure_file(cmake/velmark-testing.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/velmark-testing.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/velmark.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/velmark-testing.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT testing)
if(TARGET VelmarkOtlp)
  # The OTLP library is static: its users link the HTTP client and zlib too.
  if(WIN32)
    set(VELMARK_OTLP_PC_REQUIRES "")
    set(VELMARK_OTLP_PC_LIBS "-lwinhttp -lz")
  else()
    set(VELMARK_OTLP_PC_REQUIRES ", libcurl, zlib")
    set(VELMARK_OTLP_PC_LIBS "")
  endif()
  configure_file(cmake/velmark-otlp.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/velmark-otlp.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/velmark-otlp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT otlp)
endif()
