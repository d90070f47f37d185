# The web tier over a kaServer program: its routes driven by an HTTP client, the program
# tessaron-web itself, and one check in a real (headless) browser.
# A Qt test program that drives a design tool's windows and then the pages in headless chromium:
# one browser at a time on the machine, the form designer's browser engine's own leak and
# new/delete-size reports off for this program alone. PG_CLUSTER: it also runs on PostgreSQL.
function(tessaron_designer_browser_test name)
  cmake_parse_arguments(T "PG_CLUSTER" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/ui/testing/QtTestMain.cpp)
  target_link_libraries(${name} PRIVATE tessaron_options tessaron_test_web ${T_LIBS} Qt6::Test
    GTest::gmock GTest::gtest)
  target_compile_definitions(${name} PRIVATE
    TESSARON_FORMCONTROL_DIR="$<TARGET_FILE_DIR:tessaron-web>/formcontrol"
    ZINTAB_ARTEFACTS="${PROJECT_BINARY_DIR}/ui/artefacts"
    ZINTAB_TEST_MESSAGES="${PROJECT_SOURCE_DIR}/ui/testing/messages")
  if(TARGET formcontrol_wasm_files)
    add_dependencies(${name} formcontrol_wasm_files)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  set(_more "")
  if(T_TIMEOUT)
    string(APPEND _more "TIMEOUT ${T_TIMEOUT} ")
  endif()
  if(T_PG_CLUSTER)
    string(APPEND _more "FIXTURES_REQUIRED pg_cluster ENVIRONMENT_MODIFICATION "
           "\"TESSARON_PG_CLUSTER=set:${TESSARON_PG_CLUSTER_DIR}\" ")
  endif()
  set(_lock ${CMAKE_CURRENT_BINARY_DIR}/${name}_lock.cmake)
  file(WRITE ${_lock} "if(DEFINED ${name}_TESTS)\n  set_tests_properties("
       "\${${name}_TESTS} PROPERTIES RESOURCE_LOCK chromium ${_more}"
       "LABELS \"${name};browser;${T_LABELS}\" "
       "ENVIRONMENT \"TESSARON_SOURCE_DIR=${PROJECT_SOURCE_DIR};"
       "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_lock})
endfunction()

if(TESSARON_TESTS AND TARGET web_server AND TARGET tessaron-web AND TARGET tessaron_test_server_process)
  tessaron_library(tessaron_test_web SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/testing/WebWorld.cpp
    LIBS web_server corvel platform_http_testing tessaron_test_server_process platform_fs_mode)
  target_compile_definitions(tessaron_test_web PRIVATE TESSARON_WEB="$<TARGET_FILE:tessaron-web>")
  add_dependencies(tessaron_test_web tessaron-web)
  tessaron_test(web_routes_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/web_routes_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web/web_program_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web/web_browser_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web/web_defence_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web/web_bridge_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/web/web_task_data_test.cpp
    LIBS tessaron_test_web platform_db platform_db_testing platform_fs_mode)

  # Monitoring: a real Prometheus scrapes kaServer and the tier; their readiness follows the
  # database and kaServer (a cluster of its own on PostgreSQL, stopped and started again).
  tessaron_test(monitoring_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/monitoring_test.cpp
    LIBS tessaron_test_web platform_db platform_db_testing platform_http_testing
         tessaron_test_review_flow)

  # The tier over two kaServer nodes sharing one PostgreSQL database: sessions spread, a node
  # killed (reads go on on the other, writes are never sent twice).
  tessaron_test(web_nodes_test PG_CLUSTER SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/web_nodes_test.cpp
    LIBS tessaron_test_web platform_db platform_db_testing)

  # Notice mails through an SMTP sink, their links followed against the tier, on both databases.
  tessaron_test(web_mail_links_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/web_mail_links_test.cpp
    LIBS tessaron_test_web platform_db platform_db_testing platform_mail_testing)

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

  # Amounts in each language's way and required fields on a stored form page in headless
  # chromium, with screenshots of those screens; on both databases, one browser at a time.
  tessaron_test(web_numbers_test PG_CLUSTER SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/web_numbers_test.cpp
    LIBS tessaron_test_web platform_db platform_db_testing LABELS browser)
  target_compile_definitions(web_numbers_test PRIVATE
    TESSARON_FORMCONTROL_DIR="$<TARGET_FILE_DIR:tessaron-web>/formcontrol"
    TESSARON_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")
  if(TARGET formcontrol_wasm_files)
    add_dependencies(web_numbers_test formcontrol_wasm_files)
  endif()
  set(_lock ${CMAKE_CURRENT_BINARY_DIR}/web_numbers_test_lock.cmake)
  file(WRITE ${_lock} "if(DEFINED web_numbers_test_TESTS)\n  set_tests_properties("
       "\${web_numbers_test_TESTS} PROPERTIES RESOURCE_LOCK chromium)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_lock})

  # A page made in the form designer (a browser engine of its own, Qt's) started as it stands in
  # chromium.
  find_package(Qt6 COMPONENTS Test QUIET)
  if(TARGET lumira AND TARGET lumira_test_setup AND TARGET Qt6::Test)
    tessaron_designer_browser_test(web_designed_form_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/web_designed_form_test.cpp
      LIBS lumira lumira_test_setup platform_db LABELS formeditor)
  endif()
endif()
