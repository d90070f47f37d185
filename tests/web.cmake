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
            ${CMAKE_CURRENT_LIST_DIR}/web/web_bridge_test.cpp
    LIBS tessaron_test_web platform_db)

  # The browser form control's module in headless chromium: one browser at a time on the machine.
  tessaron_test(web_formcontrol_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/web_formcontrol_test.cpp
    LIBS tessaron_test_web platform_http LABELS browser)
  target_compile_definitions(web_formcontrol_test PRIVATE
    TESSARON_FORMCONTROL_DIR="$<TARGET_FILE_DIR:tessaron-web>/formcontrol")
  if(TARGET formcontrol_wasm_files)
    add_dependencies(web_formcontrol_test formcontrol_wasm_files)
  endif()
  set(_lock ${CMAKE_CURRENT_BINARY_DIR}/web_formcontrol_test_lock.cmake)
  file(WRITE ${_lock} "if(DEFINED web_formcontrol_test_TESTS)\n  set_tests_properties("
       "\${web_formcontrol_test_TESTS} PROPERTIES RESOURCE_LOCK chromium)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_lock})
endif()
