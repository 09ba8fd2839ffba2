# Tests of velmark-host (included from the velmark-host block of tools/).
# Each runs the tool through RunTool.cmake; under a cross build the tool runs
# in the emulator (Wine), the test scripts themselves on the build machine.
set(velmark_host_test_dir ${PROJECT_SOURCE_DIR}/tests/tool)
set(velmark_host_work ${CMAKE_CURRENT_BINARY_DIR}/tool-tests)
file(MAKE_DIRECTORY ${velmark_host_work})

function(velmark_host_test name mode)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:velmark-host> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -DMODE=${mode} -DWORK=${velmark_host_work} ${ARGN} -P ${velmark_host_test_dir}/RunTool.cmake)
  set_tests_properties(${name} PROPERTIES LABELS tool)
endfunction()

# Golden traces: one script per family, run as it would be by a user.
set(velmark_host_scripts
  session_aggregates
  gpu_inventory
  gpu_no_registry
  gpu_no_components
  sniffer_retry
  sniffer_no_executor
  benchmark
  benchmark_retry
  renderer_stability
  kernel_loading
  display
  numbers
  special_numbers
)
set(velmark_host_script_paths "")
foreach(script IN LISTS velmark_host_scripts)
  velmark_host_test(tool_golden_${script} golden "-DARGS=run ${velmark_host_test_dir}/scripts/${script}.jsonl"
    -DGOLDEN=${velmark_host_test_dir}/golden/${script}.jsonl)
  list(APPEND velmark_host_script_paths ${velmark_host_test_dir}/scripts/${script}.jsonl)
endforeach()

# The demo session as a golden trace (with the remote-session answer fixed, so
# it does not depend on how the tests are run), read from standard input, in
# both formats.
set(velmark_host_demo_input ${velmark_host_work}/demo-session.jsonl)
file(READ ${PROJECT_SOURCE_DIR}/examples/session.jsonl velmark_host_session_text)
file(WRITE ${velmark_host_demo_input} "{\"host\":\"remote\",\"value\":false}\n${velmark_host_session_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/session.jsonl)
velmark_host_test(tool_golden_demo_session golden "-DARGS=run -" -DINPUT=${velmark_host_demo_input}
  -DGOLDEN=${velmark_host_test_dir}/golden/demo_session.jsonl)
velmark_host_test(tool_golden_demo_session_text golden "-DARGS=run --format text -" -DINPUT=${velmark_host_demo_input}
  -DGOLDEN=${velmark_host_test_dir}/golden/demo_session.txt)

velmark_host_test(tool_malformed_lines malformed -DCASES=${velmark_host_test_dir}/malformed.txt)
string(REPLACE ";" "|" velmark_host_script_list "${velmark_host_script_paths}")
velmark_host_test(tool_demo demo -DSESSION=${PROJECT_SOURCE_DIR}/examples/session.jsonl
  -DHEADER=${PROJECT_SOURCE_DIR}/include/Velmark/Velmark.h "-DSCRIPTS=${velmark_host_script_list}")
velmark_host_test(tool_probe probe)
velmark_host_test(tool_probe_adapters probe -DPCI_IDS=${velmark_host_test_dir}/fixtures/pci.ids)
velmark_host_test(tool_store_roundtrip roundtrip -DSCRIPT=${velmark_host_demo_input})
if(WIN32)
  # Sysfs is Linux's; the Windows build has no SQLite store.
  set_tests_properties(tool_probe_adapters tool_store_roundtrip PROPERTIES DISABLED TRUE)
endif()
