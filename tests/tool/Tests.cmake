# Tests of velmark-host (included from the velmark-host block of tools/).
# Each test is a Python function test_<name> in tests/tool/tool_<family>.py,
# run by run_tool_test.py (see toolharness.py). Under a cross build the tool
# runs in the emulator (Wine); the test scripts themselves on the build
# machine. A family of tests of its own: add tool_<family>.py and a line
#   velmark_host_test(<ctest name> <family> <name> [arguments...])
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
set(velmark_host_test_dir ${PROJECT_SOURCE_DIR}/tests/tool)
set(velmark_host_work ${CMAKE_CURRENT_BINARY_DIR}/tool-tests)
# The Linux build whose export reads the Windows build's stores.
set(VELMARK_HOST_LINUX_TOOL ${PROJECT_SOURCE_DIR}/build/default/bin/velmark-host
    CACHE FILEPATH "The Linux velmark-host for the Windows build's store test")

function(velmark_host_test name family test)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${velmark_host_test_dir}/run_tool_test.py --tool $<TARGET_FILE:velmark-host>
      "--emulator=${CMAKE_CROSSCOMPILING_EMULATOR}" --work ${velmark_host_work} --source ${PROJECT_SOURCE_DIR}
      --linux-tool ${VELMARK_HOST_LINUX_TOOL} ${family} ${test} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS tool SKIP_RETURN_CODE 77)
endfunction()

# Golden traces: one script per family, run as it would be by a user.
foreach(script
    session_aggregates gpu_inventory gpu_no_registry gpu_no_components sniffer_retry sniffer_no_executor benchmark
    benchmark_retry renderer_stability kernel_loading display numbers special_numbers)
  velmark_host_test(tool_golden_${script} golden script ${script})
endforeach()
# The demo session as a golden trace (the remote-session answer fixed),
# read from standard input, in both formats.
velmark_host_test(tool_golden_demo_session golden demo_session jsonl)
velmark_host_test(tool_golden_demo_session_text golden demo_session text)

velmark_host_test(tool_malformed_lines input malformed_lines)
velmark_host_test(tool_bad_inputs input bad_inputs)
velmark_host_test(tool_unreadable_scripts input unreadable_scripts)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  velmark_host_test(tool_memory_limits input memory_limits sanitized)
else()
  velmark_host_test(tool_memory_limits input memory_limits plain)
endif()
velmark_host_test(tool_demo demo demo)
velmark_host_test(tool_probe probe probe)
velmark_host_test(tool_probe_adapters probe probe_adapters)
velmark_host_test(tool_full_device output full_device)
velmark_host_test(tool_cli_conventions cli conventions)
velmark_host_test(tool_text_width cli text_width)
velmark_host_test(tool_control_bytes cli control_bytes)

velmark_host_test(tool_store_roundtrip store roundtrip)
velmark_host_test(tool_store_concurrent_writers store concurrent_writers)
velmark_host_test(tool_store_version1 store version1_store)
velmark_host_test(tool_store_refused_files store refused_files)
velmark_host_test(tool_store_windows_fixture store windows_fixture)
velmark_host_test(tool_store_write_failure store store_write_failure)
velmark_host_test(tool_store_script_hashes store script_hashes)
velmark_host_test(tool_store_version2 store version2_store)
velmark_host_test(tool_store_killed_writer store killed_writer)
# Stores never crashed on, written over or written into when damaged.
set(velmark_host_store_safety_tests)
foreach(test incomplete_stores outputs_onto_store damaged_store stored_values new_store_said broken_pipe
    version1_migration check)
  velmark_host_test(tool_store_${test} store_safety ${test})
  list(APPEND velmark_host_store_safety_tests tool_store_${test})
endforeach()
if(CMAKE_CROSSCOMPILING)
  velmark_host_test(tool_store_windows_on_linux store windows_store_on_linux)
endif()
if(NOT VELMARK_HOST_HAS_STORE)
  set_tests_properties(tool_store_roundtrip tool_store_concurrent_writers tool_store_version1 tool_store_refused_files
    tool_store_windows_fixture tool_store_write_failure tool_store_script_hashes tool_store_version2
    tool_store_killed_writer ${velmark_host_store_safety_tests}
    PROPERTIES DISABLED TRUE)
endif()
