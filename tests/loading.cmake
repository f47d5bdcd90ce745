# Rule loading: installation paths, module loaders, the suite's stand-ins and the reload. Every
# program here rewrites the registry and runs the real stand-in modules from bin/.
add_library(vantrel_installation_fixture STATIC ${CMAKE_CURRENT_SOURCE_DIR}/installation_fixture.cpp)
target_include_directories(vantrel_installation_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vantrel_installation_fixture PUBLIC vantrel_test_support vantrel_core)
if(WIN32)
  target_link_libraries(vantrel_installation_fixture PUBLIC bcrypt)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  target_link_libraries(vantrel_installation_fixture PUBLIC OpenSSL::Crypto)
endif()

set(VANTREL_SUITE_MODULES suite_kv_set suite_kv_vr_trst suite_broken_no_object_count
  suite_broken_factory_refuses suite_broken_verifier_no_start suite_broken_sites_uncountable)

foreach(program installation_paths_test module_loader_test settings_module_test rule_reload_test
    reload_concurrency_test reload_allocation_failure_test)
  vantrel_add_test(${program}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${program}.cpp
    LIBS vantrel_core vantrel_installation_fixture
    LOCKS registry)
  add_dependencies(${program} ${VANTREL_SUITE_MODULES})
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/suite)
endforeach()
if(WIN32)
  target_link_libraries(rule_reload_test PRIVATE ole32)
endif()

# The Linux install script, run against this build tree.
if(NOT WIN32)
  vantrel_add_test(install_step_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/install_step_test.cpp
    LIBS vantrel_core vantrel_installation_fixture
    LOCKS registry install)
  # cmake --install needs everything that has an install rule, the host's program included.
  add_dependencies(install_step_test vantrel_adblock suite_kv_set suite_kv_vr_trst)
  if(TARGET vantrel)
    add_dependencies(install_step_test vantrel)
  endif()
  target_compile_definitions(install_step_test PRIVATE
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTREL_BUILD_DIR="${CMAKE_BINARY_DIR}")
endif()
