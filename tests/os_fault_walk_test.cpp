// Every OS call of a reload, of the debug log's start and of a trusted module load made to fail in
// turn (SQLite style), with the error Windows gives for it. Each run must answer as designed, leave
// no key, module, file or COM initialisation behind, release the rule store's lock and log the
// failure where the reload logs failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "diag/debug_log.h"
#include "installation_fixture.h"
#include "os_fault_injection.h"
#include "platform/module_loader.h"
#include "platform/os.h"
#include "rules/rule_store.h"
#include "test_support.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace {

using testing::Balance;
using testing::Dword;
using testing::FailOsCallAt;
using testing::OsBalance;
using testing::RegistryHeader;
using testing::SiteSection;
using testing::TestInstallation;
using testing::TestRegistry;

// Walks n = 1, 2, ... until a run passes every injection point without failing; answers the number
// of points that were failed. The run itself checks what it must; this checks the walk's shape.
// The names of the failed calls, for the walk's report line.
std::string Joined(const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& n : names) all += n + " ";
    return all;
}

template <class Run>
int Walk(Run run) {
    int points = 0;
    for (int n = 1; n < 10000; ++n) {
        SCOPED_TRACE("failing OS call " + std::to_string(n));
        bool failed = false;
        run(n, &failed);
        if (::testing::Test::HasFatalFailure()) return points;
        if (!failed) return points;
        ++points;
    }
    ADD_FAILURE() << "the walk never reached a run without a failure";
    return points;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l;
    return all;
}

class OsFaultWalk : public ::testing::Test {
protected:
    std::string RegistryText() const {
        return RegistryHeader() + m_install.InstalledAppsSection() +
               SiteSection("(Defaults)", "Patterns", {{"/ads/", Dword(1)}, {"/ok/", Dword(0)}}) +
               SiteSection("(Defaults)", "Sizes", {{"468X60", Dword(1)}}) +
               SiteSection("news.example.com", "Patterns", {{"/banner", Dword(1)}});
    }
    static bool FullyLoaded(CAdRuleStore& store) {
        char buffer[64];
        bool allow = false;
        return store.IsAdUrl("www.example.org", "/ads/x.gif", buffer, sizeof buffer, &allow) && !allow &&
               store.IsAdUrl("news.example.com", "/banner.gif", buffer, sizeof buffer, &allow) &&
               store.IsAdSize("news.example.com", 468, 60);
    }
    static bool Empty(CAdRuleStore& store) {
        char buffer[64];
        bool allow = false;
        return !store.IsAdUrl("www.example.org", "/ads/x.gif", buffer, sizeof buffer, &allow) &&
               !store.IsAdSize("www.example.org", 468, 60);
    }

    TestInstallation m_install;
};

TEST_F(OsFaultWalk, Reload) {
    TestRegistry reg(RegistryText());
    const OsBalance before = Balance();
    // The settings module's own count of live objects, through a reference of the test's own.
    os::ModuleHandle probe = os::LoadModule(m_install.File("kvSet.dll").c_str());
    ASSERT_NE(probe, nullptr);
    auto settingsObjects = reinterpret_cast<GetObjectCountFn>(os::GetSymbol(probe, "GetObjectCount"));
    ASSERT_NE(settingsObjects, nullptr);
    const OsBalance withProbe = Balance();

    std::vector<std::string> failedCalls;
    const int points = Walk([&](int n, bool* failed) {
        CAdRuleStore store;
        CLogLineCollector log;
        SetLogCaptureForTest(&log);
        bool answer;
        std::string call;
        {
            FailOsCallAt fail(n);
            answer = store.ReloadRules();
            *failed = FailOsCallAt::Happened();
            call = FailOsCallAt::FailedCall();
        }
        SetLogCaptureForTest(nullptr);
        SCOPED_TRACE("failed call: " + call);
        if (*failed) failedCalls.push_back(call);

        EXPECT_TRUE(answer);
        EXPECT_EQ(Balance(), withProbe) << ToString(Balance());
        EXPECT_EQ(settingsObjects(), 0) << "a settings object outlived the reload";
        ASSERT_GE(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "Updating the ad blocking patterns and sizes.\r\n");
        // Either the whole rule set and no exception line (the failure was survived: a missing
        // verifier, COM refused), or the failure logged and no rules.
        if (log.lines.size() == 1) {
            EXPECT_TRUE(FullyLoaded(store)) << Lines(log.lines);
        } else {
            EXPECT_EQ(log.lines.size(), 2u) << Lines(log.lines);
            EXPECT_EQ(log.lines[1], "Exception: Unable to load kvSet.dll.\r\n");
            EXPECT_TRUE(Empty(store));
        }
        // The lock is free: another thread's reload runs to its end and reads everything.
        auto again = std::async(std::launch::async, [&store] { return store.ReloadRules(); });
        if (again.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the rule store's lock was left held";
            std::abort();  // the waiting thread cannot be joined
        }
        EXPECT_TRUE(again.get());
        EXPECT_TRUE(FullyLoaded(store));
    });
    std::printf("reload: %d injection points: %s\n", points, Joined(failedCalls).c_str());
    RecordProperty("injection_points", points);
    EXPECT_GE(points, 8);
    os::FreeModule(probe);
    EXPECT_EQ(Balance(), before);
    EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvSet.dll")));
    EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvVrTrst.dll")));
}

TEST_F(OsFaultWalk, TrustedModuleLoad) {
    TestRegistry reg(RegistryText());
    const OsBalance before = Balance();
    std::vector<std::string> failedCalls;
    const int points = Walk([&](int n, bool* failed) {
        ResultCode loaded;
        ResultCode created = RESULT_OK;
        std::string call;
        {
            FailOsCallAt fail(n);
            CTrustedModuleLoader loader;
            loaded = loader.LoadFamilyModule(SETTINGS_MODULE_NAME);
            if (loaded == RESULT_OK) {
                void* manager = nullptr;
                created = loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, &manager);
                if (manager != nullptr) static_cast<IObjectBase*>(manager)->Release();
            }
            *failed = FailOsCallAt::Happened();
            call = FailOsCallAt::FailedCall();
        }
        SCOPED_TRACE("failed call: " + call);
        if (*failed) failedCalls.push_back(call);
        // A failed load names the step that failed; a verifier that could not be had leaves the
        // existence test alone, so the module still loads.
        EXPECT_TRUE(loaded == RESULT_OK || loaded == RESULT_MODULE_NOT_FOUND || loaded == RESULT_ENTRY_NOT_FOUND)
            << std::hex << loaded;
        if (!*failed) {
            EXPECT_EQ(loaded, RESULT_OK);
        }
        EXPECT_EQ(created, RESULT_OK);
        EXPECT_EQ(Balance(), before) << ToString(Balance());
        EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvSet.dll")));
        EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvVrTrst.dll")));
    });
    std::printf("trusted module load: %d injection points: %s\n", points, Joined(failedCalls).c_str());
    RecordProperty("injection_points", points);
    EXPECT_GE(points, 6);
}

void WriteLine(CDebugLog& log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log.Write(nullptr, format, args);
    va_end(args);
}

TEST_F(OsFaultWalk, DebugLogStart) {
    // File and debugger output, the file named after the process so that it is this test's alone.
    TestRegistry reg("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\r\n"
                     "\"DebugLog\"=dword:00000007\r\n\r\n");
    const std::string file = testing::JoinPath(testing::ExecutableDirectory(),
                                               "Vantrel#" + std::to_string(os::GetCurrentProcessId()) + ".log");
    const OsBalance before = Balance();
    std::vector<std::string> failedCalls;
    const int points = Walk([&](int n, bool* failed) {
        std::remove(file.c_str());
        testing::ClearDebuggerOutput();
        uint32_t flags;
        bool hasFile;
        std::string call;
        {
            FailOsCallAt fail(n);
            {
                CDebugLog log("Vantrel.log");
                flags = log.m_dwFlags;
                hasFile = log.m_hFile != nullptr;
                if (log.IsOn()) WriteLine(log, "line %d", 42);
            }
            *failed = FailOsCallAt::Happened();
            call = FailOsCallAt::FailedCall();
        }
        SCOPED_TRACE("failed call: " + call);
        if (*failed) failedCalls.push_back(call);
        EXPECT_EQ(Balance(), before) << ToString(Balance());
        const std::string written = testing::ReadWholeFile(file);
        const std::string debugger = testing::DebuggerOutput();
        if (call == "RegOpenKey" || call == "RegQueryValue") {
            // The value cannot be read: the log is off and writes nothing anywhere.
            EXPECT_EQ(flags, 0u);
            EXPECT_FALSE(testing::FileExists(file));
            EXPECT_EQ(debugger, "");
        } else if (call == "GetModuleFileName" || call == "OpenForAppend") {
            // No file: the debugger output alone, which still gets every line.
            EXPECT_EQ(flags, CDebugLog::LOG_TO_DEBUGGER);
            EXPECT_FALSE(hasFile);
            EXPECT_EQ(debugger, "line 42\r\n");
        } else {
            // A failed write (or a failed close) costs at most that line, and nothing else.
            EXPECT_EQ(flags, 7u);
            EXPECT_TRUE(hasFile);
            EXPECT_EQ(debugger, "line 42\r\n");
            EXPECT_EQ(written, *failed && call == "WriteFile" ? "" : "line 42\r\n");
        }
    });
    std::remove(file.c_str());
    std::printf("debug log start: %d injection points: %s\n", points, Joined(failedCalls).c_str());
    RecordProperty("injection_points", points);
    EXPECT_GE(points, 4);
}

}  // namespace
}  // namespace vantrel
