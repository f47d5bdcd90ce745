# The proxy under load (Linux): wrk against the proxy and straight against the origin, both in the
# driver's process (bench/proxy_load_bench.cpp). Needs the tests' support library and Debian's wrk.
if(NOT WIN32 AND TARGET vantrel_proxy_test_support)
  add_executable(proxy_load_bench ${CMAKE_CURRENT_SOURCE_DIR}/proxy_load_bench.cpp)
  target_link_libraries(proxy_load_bench PRIVATE vantrel_proxy_test_support)
  add_dependencies(proxy_load_bench vantrel_adblock suite_kv_set suite_kv_vr_trst)
  target_compile_definitions(proxy_load_bench PRIVATE VANTREL_DEFAULT_RULES="${PROJECT_SOURCE_DIR}/data/default-rules.reg"
    VANTREL_DEFAULT_LISTS="${PROJECT_SOURCE_DIR}/data/lists")
endif()
