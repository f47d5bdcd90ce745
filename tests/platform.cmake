# The platform layer: registry, URL host part, paths and files, locks.
vantrel_add_test(os_registry_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_registry_test.cpp
  LIBS vantrel_core vantrel_test_support
  LOCKS registry)

vantrel_add_test(os_url_host_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_url_host_test.cpp
  LIBS vantrel_core)

vantrel_add_test(os_paths_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_paths_test.cpp
  LIBS vantrel_core vantrel_test_support)

vantrel_add_test(os_locks_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_locks_test.cpp
  LIBS vantrel_core)

vantrel_add_test(test_support_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support_test.cpp
  LIBS vantrel_core vantrel_test_support
  LOCKS registry)
