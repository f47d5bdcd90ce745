# Elements per second through the HTML filter's handlers, and heap allocations per element.
vantrel_add_bench(html_bench SOURCES html_bench.cpp LIBS vantrel_core)
target_include_directories(html_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
