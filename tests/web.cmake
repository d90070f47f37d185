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
            ${CMAKE_CURRENT_LIST_DIR}/web/web_task_data_test.cpp
    LIBS tessaron_test_web platform_db platform_db_testing)

  # The pages' look in headless chromium at two window sizes, screenshots kept under
  # artefacts/web of the build: one browser at a time on the machine.
  tessaron_test(web_look_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/web_look_test.cpp
    LIBS tessaron_test_web platform_db LABELS browser)
  target_compile_definitions(web_look_test PRIVATE TESSARON_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts"
    TESSARON_FORMCONTROL_DIR="$<TARGET_FILE_DIR:tessaron-web>/formcontrol")
  if(TARGET formcontrol_wasm_files)
    add_dependencies(web_look_test formcontrol_wasm_files)
  endif()
  set(_look_lock ${CMAKE_CURRENT_BINARY_DIR}/web_look_test_lock.cmake)
  # The routes' one browser check takes its turn with them.
  file(WRITE ${_look_lock} "if(DEFINED web_look_test_TESTS)\n  set_tests_properties("
       "\${web_look_test_TESTS} PROPERTIES RESOURCE_LOCK chromium)\nendif()\n"
       "set(_browser WebBrowser.ChromiumLogsInOpensTheWorkListAndFollowsThePagingBar)\n"
       "list(FIND web_routes_test_TESTS \${_browser} _at)\n"
       "if(NOT _at EQUAL -1)\n"
       "  set_tests_properties(\${_browser} PROPERTIES RESOURCE_LOCK chromium)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_look_lock})

  # The browser form control's module in headless chromium: one browser at a time on the machine.
  tessaron_test(web_formcontrol_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/web_formcontrol_test.cpp
    LIBS tessaron_test_web platform_http platform_db LABELS browser)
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
