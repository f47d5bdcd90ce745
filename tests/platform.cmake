# The platform layer: registry, URL host part, paths and files, locks.
vantrel_add_test(os_registry_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_registry_test.cpp
  LIBS vantrel_core vantrel_test_support
  LOCKS registry)
