# The HTML filter: helpers, the filter instance, its element handlers, scripts and BASE, driven
# through fake host objects.
vantrel_add_test(markup_helpers_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/markup_helpers_test.cpp
  LIBS vantrel_core
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/markup_helpers_test-none.reg)
vantrel_add_test(html_filter_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/html_filter_instance_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/element_handlers_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/popup_script_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/base_handler_test.cpp
  LIBS vantrel_core
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/html_filter_test-none.reg)
# Replaces the global operator new to make allocations fail, so it stands apart from the rest.
vantrel_add_test(html_filter_allocation_failure_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/html_filter_allocation_failure_test.cpp
  LIBS vantrel_core vantrel_test_support
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/html_filter_allocation_failure_test-none.reg)
