# The HTML filter: helpers, the filter instance, its element handlers, scripts and BASE, driven
# through fake host objects.
vantrel_add_test(markup_helpers_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/markup_helpers_test.cpp
  LIBS vantrel_core)
