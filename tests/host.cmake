# The host stand-in: its decomposer and objects on their own, then the module driven end to end
# through them (fixtures, the vantrel command, the html5lib corpus, a real browser). All but the
# browser test run on both targets; on Windows they drive vantrel.exe and the DLL under Wine.
vantrel_add_test(host_objects_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host_objects_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/easylist_import_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/site_switches_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/list_subscriptions_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/element_hiding_test.cpp
  LIBS vantrel_host vantrel_test_support
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/host_objects_test-none.reg)

# Programs that load the built module and the stand-in suite modules by file.
set(VANTREL_HOST_E2E_DEPENDS vantrel vantrel_adblock suite_kv_set suite_kv_vr_trst)

vantrel_add_test(vantrel_command_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vantrel_command_test.cpp
  LIBS vantrel_host vantrel_installation_fixture
  LOCKS registry)
add_dependencies(vantrel_command_test ${VANTREL_HOST_E2E_DEPENDS})

vantrel_add_test(page_fixtures_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_fixtures_test.cpp
  LIBS vantrel_host vantrel_installation_fixture
  LOCKS registry)
add_dependencies(page_fixtures_test ${VANTREL_HOST_E2E_DEPENDS})

vantrel_add_test(html_decomposer_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/html_decomposer_test.cpp
  LIBS vantrel_host
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/html_decomposer_test-none.reg)

vantrel_add_test(html5lib_corpus_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/html5lib_corpus_test.cpp
  LIBS vantrel_host vantrel_installation_fixture
  LOCKS registry)
add_dependencies(html5lib_corpus_test ${VANTREL_HOST_E2E_DEPENDS})

if(NOT WIN32)
  vantrel_add_test(browser_page_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/browser_page_test.cpp
    LIBS vantrel_host vantrel_installation_fixture
    LOCKS registry)
  add_dependencies(browser_page_test ${VANTREL_HOST_E2E_DEPENDS})
  # A browser that hangs must not hold the whole run; no browser shows as skipped.
  set_tests_properties(browser_page_test PROPERTIES TIMEOUT 180 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()

# Imported lists through a real installation and the rule store. Wine's registry lists values
# sorted, not in the order written, and the first match depends on that order: Linux only.
if(NOT WIN32)
  vantrel_add_test(easylist_translation_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/easylist_translation_test.cpp
    LIBS vantrel_host vantrel_installation_fixture
    LOCKS registry)
  add_dependencies(easylist_translation_test ${VANTREL_HOST_E2E_DEPENDS})

  vantrel_add_test(rules_commands_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rules_commands_test.cpp
    LIBS vantrel_host vantrel_installation_fixture
    LOCKS registry)
  add_dependencies(rules_commands_test ${VANTREL_HOST_E2E_DEPENDS})

  # Its TLS server runs in the test on 127.0.0.1 with a CA the test makes.
  vantrel_add_test(rules_update_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rules_update_test.cpp
    LIBS vantrel_host vantrel_installation_fixture
    LOCKS registry)
  add_dependencies(rules_update_test ${VANTREL_HOST_E2E_DEPENDS})
endif()

# Host objects that break their promises (null, huge and unterminated texts, cycles, failing writers).
vantrel_add_test(hostile_host_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hostile_host_test.cpp
  LIBS vantrel_core
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/hostile_host_test-none.reg)
