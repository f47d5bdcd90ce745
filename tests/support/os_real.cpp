// The platform layer of this target under another namespace (vantrel::os_real), for test programs
// that put os_fault_injection.cpp in front of it as vantrel::os. The build's own OS source
// (VANTREL_OS_SOURCE_FILE, set by tests/os_faults.cmake) is compiled here a second time.
#define os os_real
#include VANTREL_OS_SOURCE_FILE
#undef os
