# Settings that differ between the Windows target and Linux, in one place.
if(WIN32)
  set(VANTREL_OS_SOURCE ${PROJECT_SOURCE_DIR}/src/platform/os_win32.cpp)
  set(VANTREL_OS_LIBS advapi32 shlwapi ole32 user32)
  # Modules import system DLLs only; test programs are linked wholly static.
  set(VANTREL_MODULE_LINK_OPTIONS -static-libgcc -static-libstdc++ -static -Wl,--kill-at)
  set(VANTREL_PROGRAM_LINK_OPTIONS -static)
  if(CMAKE_CROSSCOMPILING)
    # One Wine prefix per build tree, made on first use.
    set(VANTREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh --prefix ${VANTREL_WINEPREFIX})
  endif()
else()
  set(VANTREL_OS_SOURCE ${PROJECT_SOURCE_DIR}/src/platform/os_posix.cpp)
  set(VANTREL_OS_LIBS dl pthread)
  # Sanitizer runtimes live in the executable, so a sanitized module has undefined symbols by design.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    set(VANTREL_MODULE_LINK_OPTIONS)
  else()
    set(VANTREL_MODULE_LINK_OPTIONS -Wl,--no-undefined)
  endif()
  set(VANTREL_PROGRAM_LINK_OPTIONS)
endif()

# The sanitizer a build runs under ("address", "thread" or empty), for tests that cannot run with one.
set(VANTREL_SANITIZER "")
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*thread")
  set(VANTREL_SANITIZER thread)
elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  set(VANTREL_SANITIZER address)
endif()

# A component module with the family's two exports: NAME, OUTPUT (file name without suffix),
# SOURCES, LIBS. The .so exports only the two names; the DLL exports them undecorated.
function(vantrel_add_module name)
  cmake_parse_arguments(M "" "OUTPUT" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  target_link_options(${name} PRIVATE ${VANTREL_MODULE_LINK_OPTIONS})
  # The suite's modules keep their Windows file names on Linux too (kvSet.dll is an ELF object there).
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${M_OUTPUT} SUFFIX ".dll")
endfunction()
