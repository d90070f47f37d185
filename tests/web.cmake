# The web tier over a kaServer program: its routes driven by an HTTP client, the program
# tessaron-web itself, and one check in a real (headless) browser.
if(TESSARON_TESTS AND TARGET web_server AND TARGET tessaron-web AND TARGET tessaron_test_server_process)
  tessaron_library(tessaron_test_web SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/WebWorld.cpp
    LIBS web_server corvel platform_http_testing tessaron_test_server_process)
  target_compile_definitions(tessaron_test_web PRIVATE TESSARON_WEB="$<TARGET_FILE:tessaron-web>")
  add_dependencies(tessaron_test_web tessaron-web)
  tessaron_test(web_routes_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/web_routes_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web/web_program_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web/web_browser_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web/web_defence_test.cpp
    LIBS tessaron_test_web platform_db)
endif()
