# Many threads on one filter object, with the real stand-in modules for its reloads.
vantrel_add_test(filter_soak_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/filter_soak_test.cpp
  LIBS vantrel_host vantrel_installation_fixture
  LOCKS registry)
add_dependencies(filter_soak_test suite_kv_set suite_kv_vr_trst)
