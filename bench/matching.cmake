# Matching and request filtering at growing rule counts, beside the linear scan.
vantrel_add_bench(matching_bench SOURCES matching_bench.cpp LIBS vantrel_host)
target_include_directories(matching_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
