# An administrator's first day on the screens: tessaron-admin's windows (Qt, in the test's
# process, with the form designer's browser engine) over kaServer and tessaron-web as programs,
# then headless chromium as the users; on both databases.
find_package(Qt6 COMPONENTS Test QUIET)
if(TESSARON_TESTS AND TARGET tessaron_test_web AND TARGET tessaron_admin_pages
   AND TARGET lumira_test_setup AND TARGET Qt6::Test)
  tessaron_designer_browser_test(first_day_test PG_CLUSTER TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/first_day_test.cpp
    LIBS tessaron_admin_pages lumira_test_setup platform_db platform_db_testing
    LABELS designer formeditor)
endif()
