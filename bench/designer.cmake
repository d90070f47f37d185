# The workflow designer's core over a large diagram (2,000 nodes, 3,000 links): median times of
# opening, routing every link, 10,000 hit tests, a snapshot and an undo, copy and paste of 100
# nodes and single edits, each next to a bare baseline of the same data in the same rounds,
# quiet and under load. A whole-program driver with its own figures.
if(TESSARON_BENCH AND TARGET daskin_core)
  add_executable(designer_bench ${CMAKE_CURRENT_LIST_DIR}/designer/DesignerBench.cpp)
  target_link_libraries(designer_bench PRIVATE tessaron_options daskin_core)
  # With the control built, one offscreen paint of the diagram joins the figures.
  if(TARGET daskin)
    target_link_libraries(designer_bench PRIVATE daskin)
    target_compile_definitions(designer_bench PRIVATE DESIGNER_BENCH_PAINT)
  endif()
endif()
