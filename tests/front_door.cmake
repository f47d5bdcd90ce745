# The README's quick start as a new user runs it, through to a filtered HTTPS page in headless
# Chromium (tests/front_door/front-door.sh). Linux, the native preset: it installs the build tree
# into a throwaway HOME, as the install step test does, so the two never run at once.
if(NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME front_door_test
    COMMAND /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/front_door/front-door.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(front_door_test PROPERTIES TIMEOUT 180 RESOURCE_LOCK install)
endif()

# vantrel setup's own steps, with stand-ins for the desktop's programs.
if(TARGET vantrel_app)
  vantrel_add_test(setup_command_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/setup_command_test.cpp
    LIBS vantrel_app vantrel_test_support)
  add_dependencies(setup_command_test vantrel)
endif()
