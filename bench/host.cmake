# The host's page path against page size (host/html_decomposer.h).
vantrel_add_bench(page_decomposer_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_decomposer_bench.cpp
  LIBS vantrel_host)
target_compile_definitions(page_decomposer_bench PRIVATE VANTREL_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
# The page path beside lexbor's own parse of the same pages.
vantrel_add_bench(page_path_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_path_bench.cpp
  LIBS vantrel_host vantrel_lexbor)
target_include_directories(page_path_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(page_path_bench PRIVATE VANTREL_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
