// Shared by fuzz targets that reload rules through the suite's modules.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "installation_fixture.h"
#include "platform/os.h"

namespace vantrel::fuzzing {

// A reload unloads the suite's modules again, and libFuzzer keeps the coverage counters of every
// instrumented module it has seen: references of our own keep them mapped for the whole run.
inline void PinSuiteModules(const testing::TestInstallation& installation, const char* target) {
    for (const char* name : {"kvSet.dll", "kvVrTrst.dll"}) {
        if (os::LoadModule(installation.File(name).c_str()) == nullptr) {
            std::fprintf(stderr, "%s: cannot load %s\n", target, name);
            std::abort();
        }
    }
}

}  // namespace vantrel::fuzzing
