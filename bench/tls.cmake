# HTTPS inspection: leaf minting, and inspected connections through the proxy (proxy/tls).
if(NOT WIN32)
  vantrel_add_bench(tls_inspection_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls_inspection_bench.cpp
    LIBS vantrel_tls)
  # The proxy in process, with the tests' https origin and client.
  if(TARGET vantrel_https_origin)
    vantrel_add_bench(tls_proxy_bench
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls_proxy_bench.cpp
      LIBS vantrel_https_origin)
  endif()
endif()
