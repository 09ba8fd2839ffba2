# Tests of velmark-host's catalogue commands (included from the velmark-host
# block of tools/), label "catalog". Under a cross build the tool runs in the
# emulator (Wine), the scripts on the build machine.
set(velmark_catalog_test_dir ${PROJECT_SOURCE_DIR}/tests/catalog)
set(velmark_catalog_work ${CMAKE_CURRENT_BINARY_DIR}/catalog-tests)
file(MAKE_DIRECTORY ${velmark_catalog_work})

function(velmark_catalog_tool_test name mode)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:velmark-host> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -DMODE=${mode} -DWORK=${velmark_catalog_work} -DNAME=${name} ${ARGN}
      -P ${velmark_catalog_test_dir}/CatalogTool.cmake)
  set_tests_properties(${name} PROPERTIES LABELS catalog)
endfunction()

# Every golden trace validates clean, and together they exercise the whole
# catalogue (each output, item and literal value at least once).
file(GLOB velmark_catalog_golden CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/tool/golden/*.jsonl)
list(JOIN velmark_catalog_golden "|" velmark_catalog_golden_list)
velmark_catalog_tool_test(catalog_validate_golden clean "-DTRACES=${velmark_catalog_golden_list}")
velmark_catalog_tool_test(catalog_coverage coverage "-DTRACES=${velmark_catalog_golden_list}")
velmark_catalog_tool_test(catalog_validate_demo session "-DARGS=demo --format jsonl")
velmark_catalog_tool_test(catalog_validate_probe session "-DARGS=probe --frames 40")
velmark_catalog_tool_test(catalog_validate_findings findings -DCASES=${velmark_catalog_test_dir}/corrupted.txt)
velmark_catalog_tool_test(catalog_version_rule diff
  -DRELEASED=${PROJECT_SOURCE_DIR}/catalog/released/velmark-catalog-1.0.0.json
  -DCURRENT=${PROJECT_SOURCE_DIR}/catalog/velmark-catalog.json)
velmark_catalog_tool_test(catalog_function_examples examples
  -DCURRENT=${PROJECT_SOURCE_DIR}/catalog/velmark-catalog.json)
velmark_catalog_tool_test(catalog_reference_current docs -DDOCS=${PROJECT_SOURCE_DIR}/docs/reference)

# Rewrites docs/reference from the catalogue.
add_custom_target(reference-docs
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmark-host> catalog docs ${PROJECT_SOURCE_DIR}/docs/reference
  DEPENDS velmark-host VERBATIM)
