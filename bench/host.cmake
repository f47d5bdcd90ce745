# The host's page path against page size (host/html_decomposer.h).
vantrel_add_bench(page_decomposer_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_decomposer_bench.cpp
  LIBS vantrel_host)
target_compile_definitions(page_decomposer_bench PRIVATE VANTREL_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
