# A whole reload of the default rules over the real stand-in modules, index build included.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
vantrel_add_bench(reload_bench SOURCES reload_bench.cpp LIBS vantrel_core OpenSSL::Crypto)
target_compile_definitions(reload_bench PRIVATE VANTREL_DEFAULT_RULES="${PROJECT_SOURCE_DIR}/data/default-rules.reg"
                                                 VANTREL_EASYLIST_DEFAULTS="${PROJECT_SOURCE_DIR}/tests/data/easylist/easylist-defaults.reg")
add_dependencies(reload_bench suite_kv_set suite_kv_vr_trst)
target_include_directories(reload_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
