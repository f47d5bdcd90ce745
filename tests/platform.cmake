# The platform layer: registry, URL host part, paths and files, locks.
vantrel_add_test(os_registry_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_registry_test.cpp
  LIBS vantrel_core vantrel_test_support
  LOCKS registry)

vantrel_add_test(os_url_host_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_url_host_test.cpp
  LIBS vantrel_core)

vantrel_add_test(os_paths_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_paths_test.cpp
  LIBS vantrel_core vantrel_test_support)

vantrel_add_test(os_locks_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/os_locks_test.cpp
  LIBS vantrel_core)

vantrel_add_test(test_support_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support_test.cpp
  LIBS vantrel_core vantrel_test_support
  LOCKS registry)

# The module's binary face: exactly the two exports (undecorated in the DLL) and, on Windows, imports
# from system DLLs only.
if(TARGET vantrel_adblock AND CMAKE_OBJDUMP)
  add_test(NAME module_exports_check
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:vantrel_adblock>
      -DEXPORTS=GetFactory,GetObjectCount
      -DALLOWED_IMPORTS=KERNEL32.dll,ADVAPI32.dll,msvcrt.dll,SHLWAPI.dll,ole32.dll,USER32.dll
      -P ${PROJECT_SOURCE_DIR}/cmake/check-module-exports.cmake)
endif()
