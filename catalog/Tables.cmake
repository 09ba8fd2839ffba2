# The catalogue's facts as C++ tables (VelmarkCatalog/Tables.h, made by
# GenerateTables.cmake at build time from velmark-catalog.json): the target
# velmark_catalog_tables, header-only, which any library may link to take
# from the catalogue what it needs without reading JSON at run time.
set(velmark_catalog_tables_dir ${PROJECT_BINARY_DIR}/catalog/generated)
set(velmark_catalog_tables_header ${velmark_catalog_tables_dir}/VelmarkCatalog/Tables.h)
add_custom_command(OUTPUT ${velmark_catalog_tables_header}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_LIST_DIR}/velmark-catalog.json
          -DOUTPUT=${velmark_catalog_tables_header} -P ${CMAKE_CURRENT_LIST_DIR}/GenerateTables.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/velmark-catalog.json ${CMAKE_CURRENT_LIST_DIR}/GenerateTables.cmake
  COMMENT "Generating the catalogue's tables" VERBATIM)
add_custom_target(velmark_catalog_tables_header DEPENDS ${velmark_catalog_tables_header})
add_library(velmark_catalog_tables INTERFACE)
target_include_directories(velmark_catalog_tables INTERFACE $<BUILD_INTERFACE:${velmark_catalog_tables_dir}>)
add_dependencies(velmark_catalog_tables velmark_catalog_tables_header)
