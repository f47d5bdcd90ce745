# The host's page path against page size (host/html_decomposer.h).
vantrel_add_bench(page_decomposer_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_decomposer_bench.cpp
  LIBS vantrel_host)
target_compile_definitions(page_decomposer_bench PRIVATE VANTREL_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
# The page path beside gumbo's own parse of the same pages.
vantrel_add_bench(page_path_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_path_bench.cpp
  LIBS vantrel_host)
target_include_directories(page_path_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The element-hiding part of the page path hashes what it puts in as the proxy does.
target_link_libraries(page_path_bench PRIVATE vantrel_proxy)
target_compile_definitions(page_path_bench PRIVATE VANTREL_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
