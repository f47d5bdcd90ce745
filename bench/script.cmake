# The script string scanner.
vantrel_add_bench(script_scanner_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_scanner_bench.cpp
  LIBS vantrel_core)
target_include_directories(script_scanner_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
