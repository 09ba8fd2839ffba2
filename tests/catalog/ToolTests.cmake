# Tests of velmark-host's catalogue commands (included from the velmark-host
# block of tools/, after tests/tool/Tests.cmake), label "catalog": the
# functions test_<name> of tests/tool/tool_catalog.py.
function(velmark_catalog_tool_test name test)
  velmark_host_test(${name} catalog ${test} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS catalog)
endfunction()

# Every golden trace validates clean, and together they exercise the whole
# catalogue (each output, item and literal value at least once).
velmark_catalog_tool_test(catalog_validate_golden clean)
velmark_catalog_tool_test(catalog_coverage coverage)
velmark_catalog_tool_test(catalog_validate_demo session "demo --format jsonl")
velmark_catalog_tool_test(catalog_validate_probe session "probe --frames 40")
velmark_catalog_tool_test(catalog_validate_findings findings)
# Lines held to the trace format's keys and limits; what validate says it read.
velmark_catalog_tool_test(catalog_validate_exact exact_lines)
velmark_catalog_tool_test(catalog_validate_input validate_input)
velmark_catalog_tool_test(catalog_version_rule version_rule
  catalog/released/velmark-catalog-1.0.0.json catalog/velmark-catalog.json)
velmark_catalog_tool_test(catalog_function_examples function_examples catalog/velmark-catalog.json)
velmark_catalog_tool_test(catalog_reference_current reference_current docs/reference)

# Rewrites docs/reference from the catalogue.
add_custom_target(reference-docs
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmark-host> catalog docs ${PROJECT_SOURCE_DIR}/docs/reference
  DEPENDS velmark-host VERBATIM)
