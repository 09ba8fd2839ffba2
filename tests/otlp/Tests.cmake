# OTLP/JSON output of velmark-host checked against the OTLP protobuf
# definitions (included from the velmark-host block of tools/). The checker is
# a Node program; its npm packages are installed into tests/otlp/node by
# scripts/install-deps.sh. Linux builds only; the encoder's own test runs
# everywhere.
velmark_add_test(test_otlp_encoder LABELS otlp SOURCES ${PROJECT_SOURCE_DIR}/tests/otlp/test_otlp_encoder.cpp
  LIBS VelmarkOtlp)

# The exporter: one GoogleTest program, run beside the scripted receiver
# (Node.js, tests/otlp/with_receiver.js) on every platform; under the Windows
# build the program runs in Wine and the receiver on the build machine.
find_package(ZLIB REQUIRED)
add_executable(test_otlp_exporter ${PROJECT_SOURCE_DIR}/tests/otlp/test_otlp_exporter.cpp)
target_link_libraries(test_otlp_exporter PRIVATE velmark_testing VelmarkOtlp ZLIB::ZLIB)
find_program(VELMARK_NODE NAMES node nodejs)
if(VELMARK_NODE)
  add_test(NAME test_otlp_exporter
    COMMAND ${VELMARK_NODE} ${PROJECT_SOURCE_DIR}/tests/otlp/with_receiver.js --work
      ${CMAKE_CURRENT_BINARY_DIR}/otlp-tests/exporter -- ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:test_otlp_exporter>)
else()
  add_test(NAME test_otlp_exporter
    COMMAND sh -c "echo 'the exporter tests need Node.js: run scripts/install-deps.sh' >&2; exit 1")
endif()
set_tests_properties(test_otlp_exporter PROPERTIES LABELS otlp)

# velmark-host --otlp-endpoint against the scripted receiver; under the
# Windows build velmark-host runs in Wine (WinHTTP) and the receiver on the
# build machine.
if(VELMARK_NODE)
  add_test(NAME otlp_endpoint
    COMMAND ${VELMARK_NODE} ${PROJECT_SOURCE_DIR}/tests/otlp/check_exporter.js --tool $<TARGET_FILE:velmark-host>
      --work ${CMAKE_CURRENT_BINARY_DIR}/otlp-tests/endpoint --emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set_tests_properties(otlp_endpoint PROPERTIES LABELS otlp)
endif()

if(CMAKE_CROSSCOMPILING OR WIN32)
  return()
endif()
set(velmark_otlp_dir ${PROJECT_SOURCE_DIR}/tests/otlp)
set(velmark_otlp_work ${CMAKE_CURRENT_BINARY_DIR}/otlp-tests)

function(velmark_otlp_test case)
  if(VELMARK_NODE)
    add_test(NAME otlp_${case}
      COMMAND ${VELMARK_NODE} ${velmark_otlp_dir}/check_otlp.js --tool $<TARGET_FILE:velmark-host>
        --work ${velmark_otlp_work}/${case} --case ${case} ${ARGN})
  else()
    add_test(NAME otlp_${case}
      COMMAND sh -c "echo 'otlp tests need Node.js: run scripts/install-deps.sh' >&2; exit 1")
  endif()
  set_tests_properties(otlp_${case} PROPERTIES LABELS otlp)
endfunction()

file(GLOB velmark_otlp_scripts ${PROJECT_SOURCE_DIR}/tests/tool/scripts/*.jsonl)
list(SORT velmark_otlp_scripts)
string(REPLACE ";" "," velmark_otlp_script_list "${velmark_otlp_scripts}")
velmark_otlp_test(scripts --scripts ${velmark_otlp_script_list})
velmark_otlp_test(demo)
velmark_otlp_test(probe)
velmark_otlp_test(errors)
velmark_otlp_test(store --scripts ${PROJECT_SOURCE_DIR}/tests/tool/scripts/session_aggregates.jsonl
  --v1 ${PROJECT_SOURCE_DIR}/tests/tool/fixtures/store-v1.db)
