# The script string scanner.
vantrel_add_test(script_scanner_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_scanner_test.cpp
  LIBS vantrel_core
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/script_scanner_test-none.reg)
# The one-pass scanner against the test at every position (per_position_scanner.h).
vantrel_add_test(script_scan_differential_test SOURCES script_scan_differential_test.cpp LIBS vantrel_core)
