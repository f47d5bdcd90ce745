/*
 * Checks the script text put around a page's own scripts: the pieces of the prefix, when and where
 * it goes in, the removal of scripts by their source, and the load script at the page's end. The
 * tests drive fake elements through a page's Start and End steps and read back what each element
 * recorded. State kept on the page links the steps: the first script settles the language and uses
 * up the one chance for a prefix, and having seen a script later decides whether the load script
 * is given out.
 */
#include "html/popup_scripts.h"

#include <gtest/gtest.h>

#include "diag/debug_log.h"
#include "html/element_handlers.h"
#include "html_fakes.h"

namespace vantrel {
namespace {

using testing::EachReportCountedOnce;
using testing::FakeElement;
using testing::Page;
using testing::RuleSet;

// Installs a log capture for the life of the object.
class CapturedLog {
public:
    CapturedLog() { SetLogCaptureForTest(&m_collector); }
    // Sets the capture to null rather than to an earlier one, so a second capture nested inside
    // the first would end both.
    ~CapturedLog() { SetLogCaptureForTest(nullptr); }
    // The reference points into this object, so copy the lines if they must outlive the capture.
    const std::vector<std::string>& lines() const { return m_collector.lines; }

private:
    CLogLineCollector m_collector;
};

TEST(PopupScriptsTest, PiecesHaveTheirFixedLengths) {
    EXPECT_EQ(1u, std::strlen(SCRIPT_LEAD));
    EXPECT_EQ(40u, std::strlen(SCRIPT_VBSCRIPT_BLOCK));
    EXPECT_EQ(37u, std::strlen(SCRIPT_JAVASCRIPT_OPEN));
    // A window.onerror handler that returns true tells the browser the error is dealt with, so
    // none is reported to the user.
    EXPECT_EQ(68u, std::strlen(SCRIPT_ERROR_SUPPRESSION));
    EXPECT_EQ(135u, std::strlen(SCRIPT_WINDOW_OPEN_OVERRIDE));
    EXPECT_EQ(17u, std::strlen(SCRIPT_JAVASCRIPT_CLOSE));
    EXPECT_EQ(442u, std::strlen(SCRIPT_ON_LOAD));
    EXPECT_EQ(26u, std::strlen(DEBUG_COMMENT));
    // Spot checks of the exact text, where a slip would still keep the length.
    EXPECT_STREQ("function OxaError()\n{\n  return true;\n}\n\nwindow.onerror = OxaError;\n\n", SCRIPT_ERROR_SUPPRESSION);
    EXPECT_NE(nullptr, std::strstr(SCRIPT_ON_LOAD, "\n  if(OxaRealOnUnload != null)\n     OxaRealOnUnload();\n}\n"));
    // The replacement returns an empty object instead of null, so page code that checks the result
    // of window.open for null still carries on.
    EXPECT_NE(nullptr, std::strstr(SCRIPT_WINDOW_OPEN_OVERRIDE, "function OxaWinOpen(url, name, attributes)\n{\n  return (new Object());\n}"));
}

// Any of 304, 305, 307 and 308 brings in the error suppression. The override comes with 307, as
// the third case shows, but not with 304 or 308 alone. The VBScript block goes between the lead
// and the JavaScript opening, and just when the script's language is VBScript.
TEST(ScriptHandlerTest, PrefixTextFollowsFeaturesAndLanguage) {
    const std::string lead(SCRIPT_LEAD), vb(SCRIPT_VBSCRIPT_BLOCK), open(SCRIPT_JAVASCRIPT_OPEN),
        errors(SCRIPT_ERROR_SUPPRESSION), override_(SCRIPT_WINDOW_OPEN_OVERRIDE), close(SCRIPT_JAVASCRIPT_CLOSE);
    const struct {
        const char* label;
        std::set<int32_t> features;
        std::map<std::string, std::string> attributes;
        std::string expected;
    } cases[] = {
        {"305 and 307 on a VBScript page", {305, 307}, {{"language", "VBScript"}},
         lead + vb + open + errors + override_ + close},
        {"only 304: no override", {304}, {}, lead + open + errors + close},
        {"only 307", {307}, {{"type", "text/javascript"}}, lead + open + errors + override_ + close},
        {"only 308", {308}, {{"type", "text/vbscript"}}, lead + vb + open + errors + close},
        {"none of the four", {306}, {{"language", "vbscript"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs a new page, because a page gives its prefix to the first script and to
        // no later one.
        Page page(RuleSet{}, c.features);
        FakeElement script("SCRIPT", TAG_SCRIPT, nullptr, c.attributes);
        int32_t result = page.Start(script);
        if (c.expected.empty()) {
            EXPECT_TRUE(script.inserted.empty());
            EXPECT_EQ(0, result);
        } else {
            ASSERT_EQ(1u, script.inserted.size());
            EXPECT_EQ(c.expected, script.inserted[0]);
            EXPECT_EQ(0, script.insertReserved);
            EXPECT_EQ(script.insertResult, result);
            // With no marked ancestor the text goes before the script itself, so there is no
            // element below the insertion point to tell about it.
            EXPECT_TRUE(script.notified.empty());
        }
        // Holds for the last case too, where nothing was inserted: the flag means that the first
        // script has been handled, not that text went in.
        EXPECT_TRUE(page.ads->m_bPrefixInserted);
        EXPECT_EQ(std::vector<uint32_t>{3}, script.flagCalls);
    }
    std::string vbPage = lead + vb + open + errors + override_ + close;
    // 1 + 40 + 37 + 68 + 135 + 17 = 298, the six pieces with the lengths pinned above.
    EXPECT_EQ(298u, vbPage.size());
}

// JavaScript is the outcome unless something names VBScript and nothing names JavaScript: a
// JavaScript type beats a vbscript language, and the reverse pair also gives JavaScript. Case does
// not matter, but a trailing space in the type spoils the match.
TEST(ScriptHandlerTest, LanguageDecisionOfTheFirstScript) {
    const struct {
        const char* type;  // null: absent
        const char* language;
        bool javascript;
    } cases[] = {
        {"text/vbscript", "JavaScript", true},  // the language rule comes before the vbscript type
        {nullptr, "JScript.Encode", true},
        {"TEXT/JAVASCRIPT", "vbscript", true},
        {"text/VBScript", nullptr, false},
        {nullptr, "VBScript", false},
        {"text/ecmascript", "vbs", true},
        {nullptr, nullptr, true},
        {"text/vbscript ", nullptr, true},  // not equal, so not VBScript
    };
    for (const auto& c : cases) {
        Page page(RuleSet{}, {305});
        std::map<std::string, std::string> attributes;
        if (c.type) attributes["type"] = c.type;
        if (c.language) attributes["language"] = c.language;
        FakeElement script("SCRIPT", TAG_SCRIPT, nullptr, attributes);
        // Starts from the opposite value, so a handler that left the field alone would fail the
        // case.
        page.ads->m_bJavascript = !c.javascript;
        page.Start(script);
        EXPECT_EQ(c.javascript, page.ads->m_bJavascript) << (c.type ? c.type : "-") << " / " << (c.language ? c.language : "-");
        ASSERT_EQ(1u, script.inserted.size());
        EXPECT_EQ(!c.javascript, script.inserted[0].find("VBScript") != std::string::npos);
    }
}

TEST(ScriptHandlerTest, OnlyTheFirstScriptIsExamined) {
    Page page(RuleSet{}, {});
    FakeElement first("SCRIPT", TAG_SCRIPT, nullptr, {{"language", "VBScript"}});
    FakeElement second("SCRIPT", TAG_SCRIPT, nullptr, {{"language", "JavaScript"}});
    page.Visit(first);
    EXPECT_TRUE(page.ads->m_bPrefixInserted);
    EXPECT_FALSE(page.ads->m_bJavascript);
    // Now the features come on: still nothing goes in, and the language stays.
    page.ads->m_bBlockPopups = true;
    page.ads->m_bSuppressErrors = true;
    page.Visit(second);
    EXPECT_FALSE(page.ads->m_bJavascript);
    EXPECT_TRUE(first.inserted.empty());
    EXPECT_TRUE(second.inserted.empty());
    EXPECT_EQ(std::vector<uint32_t>{3}, second.flagCalls);
}

// Bit 4 of the flags is the mark. The walk goes from the script up to the root, logs each marked
// element, and does not stop at an unmarked one. In the fourth case link (6 = 4 + 2) and body (4)
// are marked and div is not: the prefix goes before body, div gets no log line, yet it is notified
// because it lies below body.
TEST(ScriptHandlerTest, PrefixGoesBeforeTheOutermostMarkedAncestor) {
    const struct {
        const char* label;
        uint32_t bodyFlags, divFlags, linkFlags, scriptFlags;
        const char* target;
        std::vector<std::string> traces;
        std::vector<std::string> notifiedNames;
    } cases[] = {
        {"nothing marked", 0, 0, 0, 0, "SCRIPT", {}, {}},
        {"marked link", 0, 0, 7, 0, "A", {"A"}, {"SCRIPT"}},
        {"marked link inside marked div", 0, 4, 7, 0, "DIV", {"A", "DIV"}, {"SCRIPT", "A"}},
        {"unmarked element between marked ones", 4, 0, 6, 0, "BODY", {"A", "BODY"}, {"SCRIPT", "A", "DIV"}},
        {"bits 1 and 2 are no mark", 3, 2, 1, 0, "SCRIPT", {}, {}},
        {"the script itself", 0, 0, 0, 4, "SCRIPT", {"SCRIPT"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Page page(RuleSet{}, {307});
        FakeElement body("BODY", 40), div("DIV", 3, &body), link("A", TAG_A, &div), script("SCRIPT", TAG_SCRIPT, &link);
        // Distinct results, so the value returned by Start tells which element took the insertion.
        body.insertResult = 101;
        div.insertResult = 102;
        link.insertResult = 103;
        script.insertResult = 104;
        body.flags = c.bodyFlags;
        div.flags = c.divFlags;
        link.flags = c.linkFlags;
        script.flags = c.scriptFlags;
        // Innermost first, so the names collected below come out in the order the table lists
        // them, whatever the order of the notifications.
        FakeElement* chain[] = {&script, &link, &div, &body};
        CapturedLog log;
        int32_t result = page.Start(script);
        std::vector<std::string> expectedLines;
        for (const std::string& name : c.traces) expectedLines.push_back("*** outer " + name + " flagged for removal\n");
        EXPECT_EQ(expectedLines, log.lines());
        std::vector<std::string> notified;
        for (FakeElement* e : chain) {
            if (e->name == c.target) {
                ASSERT_EQ(1u, e->inserted.size());
                EXPECT_EQ(e->insertResult, result);
            } else {
                EXPECT_TRUE(e->inserted.empty()) << e->name;
            }
            if (!e->notified.empty()) {
                EXPECT_EQ(std::vector<int32_t>{result}, e->notified) << e->name;
                notified.push_back(e->name);
            }
        }
        EXPECT_EQ(c.notifiedNames, notified);
    }
}

TEST(ScriptHandlerTest, MarkedLinkFromTheLinkHandlerTakesThePrefix) {
    RuleSet rules;
    rules.defaults = {{"ads.example.net/", true}};
    Page page(rules, {305, 307});
    FakeElement link("A", TAG_A, nullptr, {{"href", "http://ads.example.net/click"}});
    FakeElement script("SCRIPT", TAG_SCRIPT, &link);
    CapturedLog log;
    // The link has to start first: its handler sets the mark that the script's walk up the
    // ancestors then finds.
    page.Start(link);
    EXPECT_EQ(link.insertResult, page.Start(script));
    EXPECT_EQ(1u, link.inserted.size());
    EXPECT_EQ(std::vector<int32_t>{link.insertResult}, script.notified);
    EXPECT_EQ(std::vector<std::string>{"*** outer A flagged for removal\n"}, log.lines());
    page.End(script);
    EXPECT_EQ(link.removeResult, page.End(link));
}

TEST(ScriptHandlerTest, SrcTestedAtTheEnd) {
    RuleSet rules;
    // The flag tells blocked (true) from allowed (false). The address ending in ok.js matches both
    // entries and must be kept, pop.js matches the second alone.
    rules.defaults = {{"ads.example.net/ok", false}, {"ads.example.net/", true}};
    const struct {
        const char* label;
        std::set<int32_t> features;
        std::map<std::string, std::string> attributes;
        uint32_t flags;
        bool removed;
    } cases[] = {
        {"ad src", {305}, {{"src", "http://ads.example.net/pop.js"}}, 0, true},
        {"allowed src", {305}, {{"src", "http://ads.example.net/ok.js"}}, 0, false},
        {"url tests off", {304}, {{"src", "http://ads.example.net/pop.js"}}, 0, false},
        {"no src, marked by someone else", {305}, {}, 4, false},
        {"clean src", {305}, {{"src", "/app.js"}}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Page page(rules, c.features);
        FakeElement first("SCRIPT", TAG_SCRIPT);
        // Uses up the page's prefix, so that Start on the script under test inserts nothing and
        // returns 0.
        page.Visit(first);
        FakeElement script("SCRIPT", TAG_SCRIPT, nullptr, c.attributes);
        // The count is global and carries over between cases and tests, so only its change can be
        // checked.
        int32_t before = g_blockedCount.load();
        EXPECT_EQ(0, page.Start(script));
        // Added after Start to stand for a mark set by another handler; without an ad source, End
        // must leave the script in place and return 0.
        script.flags |= c.flags;
        EXPECT_EQ(c.removed ? script.removeResult : 0, page.End(script));
        EXPECT_EQ(c.removed ? 1 : 0, script.removeCount);
        if (c.removed) {
            ASSERT_EQ(1u, page.context.reports.size());
            EXPECT_EQ(305, page.context.reports[0].feature);
            EXPECT_EQ("SCRIPT src=http://ads.example.net/pop.js", page.context.reports[0].description);
            EXPECT_EQ("\"ads.example.net/\"", page.context.reports[0].detail);
        } else {
            EXPECT_TRUE(page.context.reports.empty());
        }
        EXPECT_TRUE(EachReportCountedOnce(page.context.reports, before, g_blockedCount.load()));
    }
}

// The load script needs 308 and at least one script seen on the page. A page without scripts gets
// an empty suffix even with 308 on, and 307 alone does not bring it.
TEST(ScriptHandlerTest, LoadScriptAtTheEndOnlyAfterAFirstScript) {
    const struct {
        std::set<int32_t> features;
        bool script;
        bool expected;
    } cases[] = {
        {{307, 308}, true, true},
        {{308}, true, true},  // the load script does not need the override
        {{307, 308}, false, false},
        {{307}, true, false},
    };
    for (const auto& c : cases) {
        Page page(RuleSet{}, c.features);
        if (c.script) {
            FakeElement script("SCRIPT", TAG_SCRIPT);
            page.Visit(script);
        }
        EXPECT_EQ(c.expected ? std::string(SCRIPT_ON_LOAD) : std::string(), page.Suffix(4096));
    }
}

}  // namespace
}  // namespace vantrel
