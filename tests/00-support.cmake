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

# ThreadSanitizer's static runtime defines the global operator new and delete, so a program that
# replaces them (to make an allocation fail, by itself or through support/allocation_failure.h)
# cannot link in that build. Such programs stay defined, so the lists may still refer to them, but
# are left out of the build and their tests disabled.
if(VANTREL_SANITIZER STREQUAL "thread")
  function(vantrel_add_test name)
    _vantrel_add_test(${name} ${ARGN})
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LOCKS;ENV" ${ARGN})
    foreach(source ${T_SOURCES})
      if(NOT IS_ABSOLUTE ${source})
        set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
      endif()
      file(STRINGS ${source} replaces
        REGEX "^[ \t]*(void[ \t]*\\*[ \t]*operator[ \t]+new[ \t]*\\(|#[ \t]*include[ \t]*\"allocation_failure\\.h\")")
      if(replaces)
        message(STATUS "${name} replaces operator new, which ThreadSanitizer defines: not built here")
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        set_tests_properties(${name} PROPERTIES DISABLED TRUE)
        return()
      endif()
    endforeach()
  endfunction()
endif()
