# The form engine over a large page (500 fields, a grid of 1,000 records with a sum): median time
# and DOM calls of a load, a recalculation, an onchange in a row, an AddNew, a move and a key
# check, each next to a bare walk of the same page in the same rounds; and the DOM calls of an
# onchange as the grid grows. A whole-program driver with its own figures.
if(TESSARON_BENCH)
  add_executable(formcontrol_bench ${CMAKE_CURRENT_LIST_DIR}/formcontrol/FormControlBench.cpp)
  target_link_libraries(formcontrol_bench PRIVATE tessaron_options formcontrol_core)
endif()
