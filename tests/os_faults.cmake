# OS-call failure injection (support/os_fault_injection.h): programs whose calls of platform/os.h
# pass through a layer that fails the chosen one. The layer and the real OS source under another
# namespace are compiled into the program itself, so the core library's own OS object is never
# linked into it.
function(vantrel_add_os_fault_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LOCKS;ENV" ${ARGN})
  vantrel_add_test(${name}
    SOURCES ${T_SOURCES}
      ${CMAKE_CURRENT_SOURCE_DIR}/support/os_fault_injection.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/support/os_real.cpp
    LIBS ${T_LIBS}
    LOCKS ${T_LOCKS}
    ENV ${T_ENV})
  if(TARGET ${name})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/support/os_real.cpp PROPERTIES
      COMPILE_DEFINITIONS "VANTREL_OS_SOURCE_FILE=\"${VANTREL_OS_SOURCE}\"")
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  endif()
endfunction()

vantrel_add_os_fault_test(os_fault_walk_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_fault_walk_test.cpp
  LIBS vantrel_core vantrel_installation_fixture
  LOCKS registry)
add_dependencies(os_fault_walk_test suite_kv_set suite_kv_vr_trst)
target_include_directories(os_fault_walk_test PRIVATE ${PROJECT_SOURCE_DIR}/suite)
if(WIN32)
  target_link_libraries(os_fault_walk_test PRIVATE ole32)
endif()
