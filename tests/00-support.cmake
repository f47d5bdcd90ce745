# The test-support library every test program may link (tests/support/README.md). This list sorts
# first, so the library exists before the other lists use it.
if(WIN32)
  set(VANTREL_TEST_SUPPORT_OS ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support_win32.cpp)
else()
  set(VANTREL_TEST_SUPPORT_OS ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support_posix.cpp)
endif()
add_library(vantrel_test_support STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support_common.cpp
  ${VANTREL_TEST_SUPPORT_OS})
target_include_directories(vantrel_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
# The Windows side imports registry text with the same parser the Linux registry uses.
target_link_libraries(vantrel_test_support PRIVATE vantrel_core)
if(WIN32)
  target_link_libraries(vantrel_test_support PUBLIC advapi32)
endif()
