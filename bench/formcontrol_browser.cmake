# The browser form control's load in headless chromium over a kaServer program and the web tier:
# module size, and the load of a bound form of 200 fields next to the same page without the
# control, quiet and under load. A whole-program driver with its own figures.
if(TESSARON_BENCH AND TARGET tessaron_test_web)
  add_executable(formcontrol_browser_bench
    ${CMAKE_CURRENT_LIST_DIR}/formcontrol_browser/FormControlBrowserBench.cpp)
  target_link_libraries(formcontrol_browser_bench PRIVATE tessaron_options tessaron_test_web
    corvel)
  target_compile_definitions(formcontrol_browser_bench PRIVATE
    TESSARON_FORMCONTROL_DIR="$<TARGET_FILE_DIR:tessaron-web>/formcontrol")
  if(TARGET formcontrol_wasm_files)
    add_dependencies(formcontrol_browser_bench formcontrol_wasm_files)
  endif()
endif()
