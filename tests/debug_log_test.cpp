/*
 * Tests the log in child processes, and line capture and trace formatting in this one. A
 * TestRegistry must be set up before LogChild::Run starts the child, because the child's log reads
 * its DebugLog value while the program loads. Run adds the "state" action and parses the reply, so
 * that a test can compare flags, file and process id with what it finds in the directory and on
 * standard error. The in-process tests hook collectors into g_debugLog or g_debugTrace, which
 * later tests share, and must unhook them again.
 */
#include "diag/debug_log.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDirectory;
using testing::TestRegistry;

// A regular expression and not plain text: the digit classes accept any time and date, and only
// the final dot is escaped.
const char* const START_LINE = "Log started at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] on [01][0-9]/[0-3][0-9]/[0-9][0-9]\\.\r\n";
// Belongs with LINES below, in the same order. The child receives a backslash and an n here and
// turns them into a line feed.
const std::vector<std::string> LINE_ACTIONS = {"msg:Line one", "msg:ends with lf\\n", "msg:",
                                               "exc:Unable to open the sites key."};
// A text that already ends with a line feed is written as it is; the others get "\r\n", so the
// empty message becomes a bare line end.
const std::string LINES = "Line one\r\nends with lf\n\r\nException: Unable to open the sites key.\r\n";

std::string Registry(const std::string& valueLine) {
    return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\r\n" + valueLine + "\r\n";
}

// The presets stay when the child prints no state line. No test expects 0xFFFFFFFF or -1, so such
// a run cannot pass for a good one.
struct ChildState {
    unsigned flags = 0xFFFFFFFFu;
    int file = -1;
    unsigned pid = 0;
};

// The child copied into its own directory, since the log goes beside the executable.
class LogChild {
public:
    LogChild() {
        std::string source = testing::BuiltProgramPath("debug_log_child");
        m_program = m_dir.File(fs::path(source).filename().string());
        fs::copy_file(source, m_program);
    }
    ProcessResult Run(std::vector<std::string> args) {
        // Last in the list, so it reports the state after all other actions. An action that fails
        // ends the child before it gets here.
        args.push_back("state");
        ProcessResult result = testing::RunProcess(m_program, args);
        size_t at = result.out.find("flags=");
        // Other actions may print first, such as "offcheck=ok", so parsing starts where "flags="
        // was found.
        if (at != std::string::npos) std::sscanf(result.out.c_str() + at, "flags=%u file=%d pid=%u", &state.flags, &state.file, &state.pid);
        return result;
    }
    // The directory's entries other than the program.
    std::vector<std::string> OtherFiles() const {
        std::vector<std::string> names;
        // The iterator promises no order. The tests expect at most one name, so the list needs no
        // sorting.
        for (const auto& entry : fs::directory_iterator(m_dir.path())) {
            std::string name = entry.path().filename().string();
            if (entry.path().string() != fs::path(m_program).string() && name != fs::path(m_program).filename().string())
                names.push_back(name);
        }
        return names;
    }
    const TempDirectory& dir() const { return m_dir; }
    ChildState state;

private:
    TempDirectory m_dir;
    std::string m_program;
};

bool MatchesStartThenLines(const std::string& text, const std::string& lines) {
    // START_LINE goes in as a pattern, but lines is literal text: each special character gets a
    // backslash, so "key." becomes "key\.". regex_match must cover the whole text, so output
    // before or after the expected lines fails too.
    return std::regex_match(text, std::regex(std::string(START_LINE) + std::regex_replace(lines, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")));
}

TEST(DebugLogProcessTest, Value1WritesTheFileWithStartLineAndAppends) {
    TestRegistry registry(Registry("\"DebugLog\"=dword:00000001"));
    LogChild child;
    ProcessResult first = child.Run(LINE_ACTIONS);
    ASSERT_EQ(0, first.exitCode) << first.err;
    EXPECT_EQ(1u, child.state.flags);
    EXPECT_EQ(1, child.state.file);
    EXPECT_EQ("", first.err);  // no debugger output
    EXPECT_EQ(std::vector<std::string>{"Vantrel.log"}, child.OtherFiles());
    std::string text = testing::ReadWholeFile(child.dir().File("Vantrel.log"));
    EXPECT_TRUE(MatchesStartThenLines(text, LINES)) << text;

    // A new process opens the same file: the old text has to stay, followed by a second start line
    // and "again".
    ProcessResult second = child.Run({"msg:again"});
    ASSERT_EQ(0, second.exitCode);
    std::string grown = testing::ReadWholeFile(child.dir().File("Vantrel.log"));
    // Fatal, because substr throws when its start lies beyond the end of the string.
    ASSERT_GT(grown.size(), text.size());
    EXPECT_EQ(text, grown.substr(0, text.size()));
    EXPECT_TRUE(MatchesStartThenLines(grown.substr(text.size()), "again\r\n")) << grown;
}

TEST(DebugLogProcessTest, Value3NamesTheFileAfterTheProcess) {
    TestRegistry registry(Registry("\"DebugLog\"=dword:00000003"));
    LogChild child;
    ProcessResult result = child.Run({"msg:per process"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    // 3 is 1 for the file plus 2 for the process id in its name; 2 alone, tested further down,
    // writes nothing. The id is the one the child reported, in decimal.
    std::string name = "Vantrel#" + std::to_string(child.state.pid) + ".log";
    EXPECT_EQ(std::vector<std::string>{name}, child.OtherFiles());
    EXPECT_TRUE(MatchesStartThenLines(testing::ReadWholeFile(child.dir().File(name)), "per process\r\n"));
    EXPECT_EQ("", result.err);
}

TEST(DebugLogProcessTest, DebuggerOutputWithoutAFile) {
    const struct {
        const char* label;
        std::string value;
        bool blockLogFile;  // a directory named Vantrel.log stands where the file would go
        unsigned flags;
    } cases[] = {
        {"value 4", "\"DebugLog\"=dword:00000004", false, 4},
        {"value 5, file cannot be opened", "\"DebugLog\"=dword:00000005", true, 4},
        {"4 bytes of another type", "\"DebugLog\"=hex:04,00,00,00", false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestRegistry registry(Registry(c.value));
        LogChild child;
        // Has to come before Run, since the child opens its log file while loading.
        if (c.blockLogFile) fs::create_directory(child.dir().File("Vantrel.log"));
        ProcessResult result = child.Run(LINE_ACTIONS);
        ASSERT_EQ(0, result.exitCode) << result.err;
        // 5 is 4 + 1: when the file cannot be opened the 1 is dropped and 4 remains, so the lines
        // still reach the debugger output. The hex case holds the bytes of 4 in little-endian
        // order, and its type does not matter.
        EXPECT_EQ(c.flags, child.state.flags);
        EXPECT_EQ(0, child.state.file);
        EXPECT_TRUE(MatchesStartThenLines(result.err, LINES)) << result.err;
        // In the blocked case the one entry is the directory made above, not a log file.
        EXPECT_EQ(c.blockLogFile ? std::vector<std::string>{"Vantrel.log"} : std::vector<std::string>{}, child.OtherFiles());
    }
}

TEST(DebugLogProcessTest, OnButSilentOrOff) {
    // 2 and 8 are kept as flags but select neither output. A value of 5 bytes counts as absent,
    // although its first four would read as 1.
    const struct {
        const char* label;
        std::string registry;
        unsigned flags;
    } cases[] = {
        {"value 2", Registry("\"DebugLog\"=dword:00000002"), 2},
        {"value 8", Registry("\"DebugLog\"=dword:00000008"), 8},
        {"value 0", Registry("\"DebugLog\"=dword:00000000"), 0},
        {"value absent", Registry("\"Other\"=dword:00000001"), 0},
        {"key absent", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\r\n\"DebugLog\"=dword:00000001\r\n", 0},
        {"value longer than 4 bytes", Registry("\"DebugLog\"=hex:01,00,00,00,00"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestRegistry registry(c.registry);
        LogChild child;
        std::vector<std::string> actions = LINE_ACTIONS;
        // Tracing has its own level, which starts at 0, so this action must print nothing whatever
        // the log's flags are.
        actions.push_back("trace:a trace");
        // Only with the log off: the action passes a bad pointer for %s, which a log that formats
        // its text would read.
        if (c.flags == 0) actions.push_back("offcheck");
        ProcessResult result = child.Run(actions);
        ASSERT_EQ(0, result.exitCode) << result.out << result.err;
        EXPECT_EQ(c.flags, child.state.flags);
        EXPECT_EQ(0, child.state.file);
        EXPECT_EQ("", result.err);
        EXPECT_TRUE(child.OtherFiles().empty());
        if (c.flags == 0) {
            EXPECT_NE(std::string::npos, result.out.find("offcheck=ok"));
        }
    }
}

// In-process: what LogMessage and LogException hand to a capture.
TEST(DebugLogCaptureTest, LinesAsWritten) {
    CLogLineCollector lines;
    // Collecting lines must not switch the log on or off, so the flags are compared once the
    // capture is removed.
    uint32_t flagsBefore = g_debugLog.m_dwFlags;
    SetLogCaptureForTest(&lines);
    LogMessage("count %d of %s", 5, "x");
    LogMessage("kept\n");
    LogMessage("");
    LogException("Unable to open the sites key.");
    LogException("ends\n");
    std::string longText(3000, 'a');
    LogMessage("%s", longText.c_str());
    LogException("%s", longText.c_str());
    // Returns the capture that was set and removes it. This must happen while lines still exists,
    // as the log holds only its address.
    EXPECT_EQ(&lines, SetLogCaptureForTest(nullptr));
    EXPECT_EQ(flagsBefore, g_debugLog.m_dwFlags);

    ASSERT_EQ(7u, lines.lines.size());
    EXPECT_EQ("count 5 of x\r\n", lines.lines[0]);
    EXPECT_EQ("kept\n", lines.lines[1]);
    EXPECT_EQ("\r\n", lines.lines[2]);
    EXPECT_EQ("Exception: Unable to open the sites key.\r\n", lines.lines[3]);
    EXPECT_EQ("Exception: ends\n", lines.lines[4]);
    // The formatted text is cut at the formatter's limit of 1024 characters (1023 for some
    // wvsprintfA versions, which count the zero in it), then ends the line as usual.
    for (const std::string& prefix : {std::string(), std::string("Exception: ")}) {
        const std::string& line = lines.lines[prefix.empty() ? 5 : 6];
        // Takes off the prefix and the 2 characters of the line end: 1037 - 11 - 2 = 1024 for the
        // exception line. The limit thus applies to the text without its prefix.
        size_t cut = line.size() - prefix.size() - 2;
        EXPECT_TRUE(cut == 1024 || cut == 1023) << cut;
        EXPECT_EQ(prefix + std::string(cut, 'a') + "\r\n", line);
    }

    LogMessage("after removal");
    EXPECT_EQ(7u, lines.lines.size());
}

// Trace takes a va_list, so this wrapper turns an ordinary argument list into one.
void CallTrace(CDebugTrace& trace, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trace.Trace(level, format, args);
    va_end(args);
}

TEST(DebugTraceTest, LevelThreshold) {
    // A text is emitted when the threshold is not 0 and the call's level reaches it: threshold 3
    // passes 3 and 5 but not 2, and 0 passes nothing.
    const struct {
        int32_t threshold;
        int callLevel;
        bool emitted;
    } cases[] = {{0, 3, false}, {0, 0, false}, {3, 3, true}, {3, 2, false}, {3, 5, true}, {1, 3, true}, {4, 3, false}};
    for (const auto& c : cases) {
        CTraceCollector trace;
        trace.m_nLevel = c.threshold;
        CallTrace(trace, c.callLevel, "n=%d", 7);
        EXPECT_EQ(c.emitted ? std::vector<std::string>{"n=7"} : std::vector<std::string>{}, trace.texts)
            << c.threshold << " " << c.callLevel;
    }
}

TEST(DebugTraceTest, IdPrefixesAndLengthLimit) {
    char pid[16], tid[16];
    // Four digits are a minimum: 26 gives 0x001A, and a larger id simply takes more.
    std::snprintf(pid, sizeof pid, "0x%04X", static_cast<unsigned>(os::GetCurrentProcessId()));
    std::snprintf(tid, sizeof tid, "0x%04X", static_cast<unsigned>(os::GetCurrentThreadId()));
    const struct {
        uint32_t processId, threadId;
        std::string expected;
    } cases[] = {
        {1, 1, std::string(pid) + ":" + tid + " : msg"},
        {1, 0, std::string(pid) + " : msg"},
        {0, 1, std::string(tid) + " : msg"},
        {0, 0, "msg"},
    };
    for (const auto& c : cases) {
        CTraceCollector trace;
        trace.m_nLevel = 3;
        trace.m_bProcessId = c.processId;
        trace.m_bThreadId = c.threadId;
        CallTrace(trace, 3, "%s", "msg");
        EXPECT_EQ(std::vector<std::string>{c.expected}, trace.texts);
    }

    CTraceCollector trace;
    trace.m_nLevel = 3;
    CallTrace(trace, 3, "%s", std::string(2047, 'x').c_str());
    CallTrace(trace, 3, "%s", std::string(2048, 'y').c_str());  // dropped, not cut
    trace.m_bProcessId = 1;
    // The prefix, such as "0x001A : ", has at least 9 characters, and 2040 + 9 is over the limit
    // of 2047.
    CallTrace(trace, 3, "%s", std::string(2040, 'z').c_str());  // fits alone, not with the prefix
    ASSERT_EQ(1u, trace.texts.size());
    EXPECT_EQ(std::string(2047, 'x'), trace.texts[0]);
}

TEST(DebugTraceTest, NextTakesOverAndDebugTraceReachesIt) {
    EXPECT_EQ(0, g_debugTrace.m_nLevel);
    EXPECT_EQ(1u, g_debugTrace.m_bThreadId);
    EXPECT_EQ(1u, g_debugTrace.m_bProcessId);
    EXPECT_EQ(nullptr, g_debugTrace.m_pNext);

    CTraceCollector collector;
    // The collector's own settings apply to a forwarded call: g_debugTrace has level 0 and both id
    // flags set, yet the text arrives, and without a prefix.
    collector.m_nLevel = TRACE_DEFAULT_LEVEL;
    g_debugTrace.m_pNext = &collector;
    DebugTrace("path %s failed (%d)", "C:\\x", 2);
    // Unhooked before collector is destroyed; otherwise the next DebugTrace would go through a
    // dangling pointer.
    g_debugTrace.m_pNext = nullptr;
    DebugTrace("not seen");
    EXPECT_EQ(std::vector<std::string>{"path C:\\x failed (2)"}, collector.texts);

    CTraceCollector silent;  // level 0: a forwarded call ends there
    g_debugTrace.m_pNext = &silent;
    DebugTrace("dropped");
    g_debugTrace.m_pNext = nullptr;
    EXPECT_TRUE(silent.texts.empty());
}

}  // namespace
}  // namespace vantrel
