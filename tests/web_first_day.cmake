# An administrator's first day on the screens: tessaron-admin's windows (Qt, in the test's
# process, with the form designer's browser engine) over kaServer and tessaron-web as programs,
# then headless chromium as the users; on both databases, one browser at a time. The engine's own
# leak and new/delete-size reports are off for this program alone.
find_package(Qt6 COMPONENTS Test QUIET)
if(TESSARON_TESTS AND TARGET tessaron_test_web AND TARGET tessaron_admin_pages
   AND TARGET lumira_test_setup AND TARGET Qt6::Test)
  add_executable(first_day_test ${CMAKE_CURRENT_LIST_DIR}/web/first_day_test.cpp
    ${PROJECT_SOURCE_DIR}/ui/testing/QtTestMain.cpp)
  target_link_libraries(first_day_test PRIVATE tessaron_options tessaron_admin_pages
    tessaron_test_web lumira_test_setup platform_db platform_db_testing Qt6::Test GTest::gmock
    GTest::gtest)
  target_compile_definitions(first_day_test PRIVATE
    TESSARON_FORMCONTROL_DIR="$<TARGET_FILE_DIR:tessaron-web>/formcontrol"
    ZINTAB_ARTEFACTS="${PROJECT_BINARY_DIR}/ui/artefacts"
    ZINTAB_TEST_MESSAGES="${PROJECT_SOURCE_DIR}/ui/testing/messages")
  if(TARGET formcontrol_wasm_files)
    add_dependencies(first_day_test formcontrol_wasm_files)
  endif()
  gtest_discover_tests(first_day_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  set(_lock ${CMAKE_CURRENT_BINARY_DIR}/first_day_test_lock.cmake)
  file(WRITE ${_lock} "if(DEFINED first_day_test_TESTS)\n  set_tests_properties("
       "\${first_day_test_TESTS} PROPERTIES RESOURCE_LOCK chromium TIMEOUT 300 "
       "LABELS \"first_day_test;browser;designer;formeditor\" "
       "FIXTURES_REQUIRED pg_cluster "
       "ENVIRONMENT_MODIFICATION \"TESSARON_PG_CLUSTER=set:${TESSARON_PG_CLUSTER_DIR}\" "
       "ENVIRONMENT \"TESSARON_SOURCE_DIR=${PROJECT_SOURCE_DIR};"
       "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_lock})
endif()
