# Component spine, filter object, rule store and request filter.
vantrel_add_test(rule_store_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rule_store_test.cpp
  LIBS vantrel_core)

vantrel_add_test(request_filter_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/request_filter_test.cpp
  LIBS vantrel_core)

# Read back by Debian's giflib, which the cross build does not have.
if(NOT WIN32)
  find_package(GIF REQUIRED)
  vantrel_add_test(blocked_image_gif_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/blocked_image_gif_test.cpp
    LIBS vantrel_core GIF::GIF)
endif()

# The built module by file, through abi.h only. The registry file does not exist: a reload finds no
# settings module.
vantrel_add_test(component_module_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/component_module_test.cpp
  LIBS $<$<NOT:$<BOOL:${WIN32}>>:dl>
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/component_module_test-none.reg)
target_include_directories(component_module_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(component_module_test PRIVATE VANTREL_MODULE_FILE="$<TARGET_FILE_NAME:vantrel_adblock>")
add_dependencies(component_module_test vantrel_adblock)

vantrel_add_test(component_commands_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/component_commands_test.cpp
  LIBS vantrel_core
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/component_commands_test-none.reg)

# Replaces the global operator new to make the nth allocation fail.
vantrel_add_test(component_allocation_failure_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/component_allocation_failure_test.cpp
  LIBS vantrel_core vantrel_test_support
  ENV QUORVANE_REGISTRY=${CMAKE_BINARY_DIR}/component_allocation_failure_test-none.reg)

vantrel_add_test(component_concurrency_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/component_concurrency_test.cpp
  LIBS vantrel_core)
