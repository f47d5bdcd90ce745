# HTTPS inspection: leaf minting, and inspected connections through the proxy (proxy/tls).
if(NOT WIN32)
  vantrel_add_bench(tls_interception_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls_interception_bench.cpp
    LIBS vantrel_tls)
  # The proxy and the tests' https origin in process; its TLS clients run as child processes of it.
  if(TARGET vantrel_https_origin)
    vantrel_add_bench(tls_proxy_bench
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls_proxy_bench.cpp
      LIBS vantrel_https_origin)
    add_dependencies(tls_proxy_bench vantrel_adblock suite_kv_set suite_kv_vr_trst)
  endif()
endif()
