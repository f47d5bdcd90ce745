# HTTPS inspection (Linux only, as is the TLS library): the local CA and its command, leaf minting,
# the client-facing handshake under bad input, and verification of TLS origins the tests start.
if(NOT WIN32)
  add_library(vantrel_tls_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tls/tls_test_support.cpp)
  target_include_directories(vantrel_tls_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tls)
  target_link_libraries(vantrel_tls_test_support PUBLIC vantrel_tls vantrel_test_support)

  vantrel_add_test(tls_local_ca_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls/local_ca_test.cpp
    LIBS vantrel_tls_test_support)
  add_dependencies(tls_local_ca_test vantrel ${VANTREL_HOST_E2E_DEPENDS})

  vantrel_add_test(tls_leaf_minting_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls/leaf_minting_test.cpp
    LIBS vantrel_tls_test_support)

  vantrel_add_test(tls_upstream_verify_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls/upstream_verify_test.cpp
    LIBS vantrel_tls_test_support)

  vantrel_add_test(tls_client_handshake_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls/client_handshake_test.cpp
    LIBS vantrel_tls_test_support)

  # Through the proxy, between TLS clients and TLS origins of the test's own.
  if(TARGET vantrel_proxy_test_support)
    add_library(vantrel_https_origin STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tls/https_origin.cpp)
    target_link_libraries(vantrel_https_origin PUBLIC vantrel_tls_test_support vantrel_proxy_test_support)

    vantrel_add_test(tls_interception_proxy_test
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls/interception_proxy_test.cpp
      LIBS vantrel_https_origin
      LOCKS registry)
    add_dependencies(tls_interception_proxy_test ${VANTREL_HOST_E2E_DEPENDS})
    set_tests_properties(tls_interception_proxy_test PROPERTIES TIMEOUT 120)

    # Chromium on the test site of tests/data/testsite, with the shipped default rules.
    add_library(vantrel_site_origin STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tls/site_origin.cpp)
    target_link_libraries(vantrel_site_origin PUBLIC vantrel_tls_test_support)
    vantrel_add_test(tls_site_browser_test
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls/site_browser_test.cpp
      LIBS vantrel_site_origin vantrel_https_origin
      LOCKS registry)
    target_compile_definitions(tls_site_browser_test PRIVATE VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(tls_site_browser_test ${VANTREL_HOST_E2E_DEPENDS})
    set_tests_properties(tls_site_browser_test PROPERTIES TIMEOUT 180)
    add_executable(testsite_origin ${CMAKE_CURRENT_SOURCE_DIR}/tls/testsite_origin_main.cpp)
    target_link_libraries(testsite_origin PRIVATE vantrel_site_origin)
  endif()
endif()
