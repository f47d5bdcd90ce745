# The filtering proxy (Linux only): its framing checks, decoders and script splitting on their own,
# then the proxy in process between raw clients and a local origin (both started by the tests on
# 127.0.0.1), and headless Chromium browsing through it.
if(NOT WIN32)
  find_library(VANTREL_BROTLIENC_LIBRARY brotlienc REQUIRED)
  add_library(vantrel_proxy_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/proxy/proxy_test_support.cpp)
  target_include_directories(vantrel_proxy_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/proxy ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(vantrel_proxy_test_support PUBLIC vantrel_proxy vantrel_installation_fixture
    ${VANTREL_BROTLIENC_LIBRARY})

  vantrel_add_test(proxy_framing_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proxy/proxy_framing_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/proxy/csp_rewrite_test.cpp
    LIBS vantrel_proxy_test_support)
  vantrel_add_test(proxy_memory_release_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proxy/proxy_memory_release_test.cpp
    LIBS vantrel_proxy)

  vantrel_add_test(proxy_request_kind_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proxy/proxy_request_kind_test.cpp
    LIBS vantrel_proxy_test_support
    LOCKS registry)
  add_dependencies(proxy_request_kind_test ${VANTREL_HOST_E2E_DEPENDS})

  foreach(program proxy_integration_test proxy_protocol_safety_test proxy_own_pages_test proxy_pressure_test)
    vantrel_add_test(${program}
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proxy/${program}.cpp
      LIBS vantrel_proxy_test_support
      LOCKS registry)
    add_dependencies(${program} ${VANTREL_HOST_E2E_DEPENDS})
    set_tests_properties(${program} PROPERTIES TIMEOUT 300)
  endforeach()

  # The command as a child process under a low descriptor limit. UBSan's check of a virtual call
  # probes the object's memory through a pipe; in a process with no descriptor left it takes the
  # object for a broken one and aborts, so the cases that may take a proxy to its last descriptor
  # (out of descriptors; the bound filled while quiet connections close to make room) run in the
  # other builds only.
  set(descriptor_env)
  if(VANTREL_SANITIZER STREQUAL "address")
    set(descriptor_env "GTEST_FILTER=-*OutOfDescriptors*:*IdleClientsMakeRoom*")
  endif()
  vantrel_add_test(proxy_descriptor_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proxy/proxy_descriptor_test.cpp
    LIBS vantrel_proxy_test_support
    ENV ${descriptor_env})
  add_dependencies(proxy_descriptor_test ${VANTREL_HOST_E2E_DEPENDS})
  set_tests_properties(proxy_descriptor_test PROPERTIES TIMEOUT 120)

  vantrel_add_test(proxy_browser_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proxy/proxy_browser_test.cpp
    LIBS vantrel_proxy_test_support
    LOCKS registry)
  add_dependencies(proxy_browser_test ${VANTREL_HOST_E2E_DEPENDS})
  # A browser that hangs must not hold the whole run; no browser shows as skipped.
  set_tests_properties(proxy_browser_test PROPERTIES TIMEOUT 180 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
