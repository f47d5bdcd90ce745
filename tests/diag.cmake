# The debug log and the trace channel. The log is built when a program loads, so each registry
# setting runs in a fresh child process (debug_log_child) copied into its own directory.
add_executable(debug_log_child ${CMAKE_CURRENT_SOURCE_DIR}/debug_log_child.cpp)
target_link_libraries(debug_log_child PRIVATE vantrel_core)
target_link_options(debug_log_child PRIVATE ${VANTREL_PROGRAM_LINK_OPTIONS})

vantrel_add_test(debug_log_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/debug_log_test.cpp
  LIBS vantrel_core vantrel_test_support
  LOCKS registry
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/debug_log_test-none.reg)
add_dependencies(debug_log_test debug_log_child)
