# Tests of velmark-host report (included from the velmark-host block of tools/).
#   test_report     the figures, and the three forms, from trace lines (GoogleTest)
#   report_command  the command on a real store: runs, formats, --run, exit statuses (Linux)
#   report_browser  the HTML page of a real store rendered by headless Chromium (label browser; Linux)
find_package(GTest REQUIRED)
set(velmark_report_dir ${PROJECT_SOURCE_DIR}/tools/velmark-host)
add_executable(test_report ${PROJECT_SOURCE_DIR}/tests/report/test_report.cpp
  ${velmark_report_dir}/ReportModel.cpp ${velmark_report_dir}/ReportText.cpp ${velmark_report_dir}/ReportJson.cpp
  ${velmark_report_dir}/ReportHtml.cpp ${velmark_report_dir}/JsonlTraceWriter.cpp
  ${velmark_report_dir}/TextTraceWriter.cpp ${velmark_report_dir}/TraceSink.cpp)
target_include_directories(test_report PRIVATE ${velmark_report_dir})
target_link_libraries(test_report PRIVATE moxcore VelmarkOtlp velmark_host_deps GTest::gtest GTest::gtest_main velmark_warnings)
add_test(NAME test_report COMMAND test_report)
set_tests_properties(test_report PROPERTIES LABELS tool)
target_compile_definitions(test_report PRIVATE VELMARK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# On a real store, run by the build machine's Python: Linux, where the store
# is; the page in a real browser, where Debian's Chromium is installed.
if(NOT WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME report_command
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/report/report_command.py
      --tool $<TARGET_FILE:velmark-host> --work ${CMAKE_CURRENT_BINARY_DIR}/report-command
      --scripts ${PROJECT_SOURCE_DIR}/tests/tool/scripts)
  set_tests_properties(report_command PROPERTIES LABELS tool)
  add_test(NAME report_browser
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/report/report_browser.py
      --tool $<TARGET_FILE:velmark-host> --work ${CMAKE_CURRENT_BINARY_DIR}/report-browser)
  set_tests_properties(report_browser PROPERTIES LABELS "browser;tool")
endif()
