# The form designer on a 1 MB form page: colouring every line (MB/s), again after a state change
# on line 1, and opening and saving the page in the design view, each beside its baseline in the
# same rounds, quiet and under load.
if(TESSARON_BENCH AND TARGET lumira)
  add_executable(formeditor_bench ${CMAKE_CURRENT_LIST_DIR}/formeditor/FormEditorBench.cpp)
  target_link_libraries(formeditor_bench PRIVATE tessaron_options lumira)
endif()
