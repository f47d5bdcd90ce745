# The platform layer: parsing the Linux registry file.
if(NOT WIN32)
  vantrel_add_bench(os_registry_bench SOURCES os_registry_bench.cpp LIBS vantrel_core)
endif()
