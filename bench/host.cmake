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
# The element-hiding part of the page path hashes what it puts in as the proxy does.
target_link_libraries(page_path_bench PRIVATE vantrel_proxy)
target_compile_definitions(page_path_bench PRIVATE VANTREL_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
# What the element-hiding script costs in headless Chromium, per 1,000 elements a page inserts
# (not a Google Benchmark program: it runs the browser and prints its figures).
add_executable(element_hiding_script_bench ${CMAKE_CURRENT_SOURCE_DIR}/element_hiding_script_bench.cpp)
target_link_libraries(element_hiding_script_bench PRIVATE vantrel_host)
target_compile_definitions(element_hiding_script_bench PRIVATE VANTREL_TEST_DATA="${VANTREL_TEST_DATA}")
