// OS-call failure injection for test programs built with os_fault_injection.cpp (tests/00-support.cmake:
// vantrel_add_os_fault_test). Every call of platform/os.h then passes through a counting layer:
//
//   - Each call that can fail on Windows is an injection point. FailOsCallAt fail(n) makes the nth
//     such call from now fail (1: the next) with the answer and error Windows gives for it, until
//     `fail` dies; FailOsCallAt fail(0) only counts. Calls(), Happened() and FailedCall() tell what
//     was seen.
//   - Open registry keys, loaded modules, open files and COM initialisations are counted while they
//     live (Balance()), so that a test can see what a failing run left behind, and a CoUninitialize
//     without a successful CoInitialize is counted as unbalanced.
//   - Debugger output is kept (DebuggerOutput()) instead of reaching standard error.
//
// One armed object at a time; the counters are atomic, but the walks run on one thread.
#ifndef VANTREL_TESTS_SUPPORT_OS_FAULT_INJECTION_H
#define VANTREL_TESTS_SUPPORT_OS_FAULT_INJECTION_H

#include <string>

namespace vantrel {
namespace testing {

struct OsBalance {
    int keys = 0;     // opened and created registry keys not yet closed
    int modules = 0;  // loads not yet freed
    int files = 0;    // opened files not yet closed
    int com = 0;      // successful CoInitialize calls not yet matched by CoUninitialize
    int unbalancedComUninit = 0;  // CoUninitialize calls without an initialisation to match
    bool operator==(const OsBalance& o) const {
        return keys == o.keys && modules == o.modules && files == o.files && com == o.com &&
               unbalancedComUninit == o.unbalancedComUninit;
    }
};
std::string ToString(const OsBalance& b);

class FailOsCallAt {
public:
    explicit FailOsCallAt(int n);
    ~FailOsCallAt();
    FailOsCallAt(const FailOsCallAt&) = delete;
    FailOsCallAt& operator=(const FailOsCallAt&) = delete;

    static int Calls();               // injection points passed since arming
    static bool Happened();           // whether the armed call has failed
    static std::string FailedCall();  // its name ("RegOpenKey"), empty before
    static std::string Trace();       // names of the injection points passed, one per line
};

OsBalance Balance();
std::string DebuggerOutput();  // everything sent to the debugger output so far
void ClearDebuggerOutput();

}  // namespace testing
}  // namespace vantrel

#endif
