// Fake host objects for the HTML filter tests: an element tree and a document context that record
// what the filter does to them.
#ifndef VANTREL_TESTS_HTML_FAKES_H
#define VANTREL_TESTS_HTML_FAKES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/counted_object.h"
#include "html/advertisements.h"
#include "html/html_filter_factory.h"
#include "rules/rule_store.h"
#include "fake_document_context.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace testing {

// The data members at the bottom are both the element's state and the record of calls, and tests
// set and read them directly. All four recording methods append to events, so the order between
// different kinds of call can be checked there, while flagCalls, inserted and notified keep the
// arguments. The parent is a borrowed pointer and has to outlive this element.
class FakeElement : public IHtmlElement {
public:
    FakeElement(std::string name, int32_t tagId, FakeElement* parent = nullptr,
                std::map<std::string, std::string> attributes = {})
        : name(std::move(name)), tagId(tagId), parent(parent), attributes(std::move(attributes)) {}

    const char* VANTREL_CALL GetName() override { return name.c_str(); }
    int32_t VANTREL_CALL GetTagId() override { return tagId; }
    IHtmlElement* VANTREL_CALL GetParent() override { return parent; }
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    // The pointer handed out leads into the map's own string, so it holds only while that
    // attribute stays unchanged and the element lives. For a missing attribute *value is left as
    // it was, and the lookup is case-sensitive: "src" does not find "SRC".
    bool VANTREL_CALL GetAttribute(const char* attributeName, const char** value) override {
        auto it = attributes.find(attributeName);
        if (it == attributes.end()) return false;
        *value = it->second.c_str();
        return true;
    }
    void VANTREL_CALL Reserved6() override {}
    void VANTREL_CALL Reserved7() override {}
    void VANTREL_CALL Reserved8() override {}
    void VANTREL_CALL Reserved9() override {}
    void VANTREL_CALL Reserved10() override {}
    int32_t VANTREL_CALL InsertBefore(const char* text, int32_t reserved) override {
        inserted.push_back(text);
        events.push_back("insert");
        insertReserved = reserved;
        return insertResult;
    }
    int32_t VANTREL_CALL Remove() override {
        ++removeCount;
        events.push_back("remove");
        return removeResult;
    }
    void VANTREL_CALL Reserved13() override {}
    uint32_t VANTREL_CALL GetFlags() override { return flags; }
    // Bits are only ever added, as setting 1 and then 2 leaves flags at 3 while flagCalls holds 1
    // and 2. A test that wants a starting state assigns flags directly, which leaves no trace in
    // the record.
    int32_t VANTREL_CALL SetFlags(uint32_t bits) override {
        flags |= bits;
        flagCalls.push_back(bits);
        events.push_back("flags " + std::to_string(bits));
        return 0;
    }
    void VANTREL_CALL Reserved16() override {}
    int32_t VANTREL_CALL NotifyOuterInsert(int32_t insertResultValue) override {
        notified.push_back(insertResultValue);
        events.push_back("notify");
        return 0;
    }

    std::string name;
    int32_t tagId;
    FakeElement* parent;
    std::map<std::string, std::string> attributes;
    uint32_t flags = 0;
    std::vector<uint32_t> flagCalls;
    std::vector<std::string> inserted;
    std::vector<int32_t> notified;
    std::vector<std::string> events;
    // Starts at -1 so that a call passing 0 can be told from no call at all.
    int32_t insertReserved = -1;
    int removeCount = 0;
    // The two results are distinct and not zero, so a sum shows which calls went into it: 5, 11,
    // or 16 for both.
    int32_t removeResult = 11;
    int32_t insertResult = 5;
};

struct FakeReport {
    int32_t kind;
    int32_t feature;
    std::string description;
    std::string detail;
    // Value of the global g_blockedCount at the moment of the report, which lets a test prove that
    // counting came before reporting.
    int32_t blockedCountAtReport;
};

class FakeContext : public FakeDocumentContext {
public:
    // Both texts are copied into std::string, so the caller may reuse its buffers afterwards but
    // must not pass null for either.
    int32_t VANTREL_CALL ReportBlockedItem(int32_t kind, int32_t feature, const char* description,
                                           const char* detail) override {
        reports.push_back({kind, feature, description, detail, g_blockedCount.load()});
        return 0;
    }

    std::vector<FakeReport> reports;
};

// Rules for the tests: block and allow patterns for the defaults site, 468x60 and 120x600 as ad
// sizes, and optionally further sites.
struct RuleSet {
    std::vector<std::pair<std::string, bool>> defaults;  // pattern, block
    std::vector<AdSize> sizes{{468, 60}, {120, 600}};
    // Keyed by site name. These entries get patterns only; the ad sizes above go to the defaults
    // site alone.
    std::map<std::string, std::vector<std::pair<std::string, bool>>> sites;
};

inline void FillStore(CAdRuleStore& store, const RuleSet& rules) {
    std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> sites;
    auto toPatterns = [](const std::vector<std::pair<std::string, bool>>& list) {
        std::vector<AdPattern> patterns;
        // The order flips here: a RuleSet entry {"example.com", true} becomes a pattern whose
        // first member is the block flag and whose second is the text.
        for (const auto& p : list) patterns.push_back({p.second, p.first});
        return patterns;
    };
    sites[DEFAULTS_SITE] = {rules.sizes, toPatterns(rules.defaults)};
    // Runs after the defaults entry is set, so a site listed under DEFAULTS_SITE would replace
    // that entry together with its sizes.
    for (const auto& site : rules.sites) sites[site.first] = {{}, toPatterns(site.second)};
    store.ReplaceAllForTest(sites);
}

// Every report was preceded by exactly one increment of g_blockedCount and nothing else counted.
inline bool EachReportCountedOnce(const std::vector<FakeReport>& reports, int32_t countBefore, int32_t countAfter) {
    // With a count of 7 before and two reports, the reports must have seen 8 and 9. A report made
    // before its increment would see 7 and fail.
    for (size_t i = 0; i < reports.size(); ++i)
        if (reports[i].blockedCountAtReport != countBefore + static_cast<int32_t>(i) + 1) return false;
    // Catches increments that no report followed. With no reports at all the count must not have
    // moved.
    return countAfter == countBefore + static_cast<int32_t>(reports.size());
}

// One document: a store, a context with the given features, and an initialised filter instance.
class Page {
public:
    // Store, features and options are all filled in before Initialize, because the filter reads
    // the features there. A test that changes them later has to call Initialize again for the
    // change to be seen.
    explicit Page(const RuleSet& rules, std::set<int32_t> features = {FEATURE_SIZE_CHECK, FEATURE_URL_CHECK},
                  bool debugComments = false) {
        FillStore(store, rules);
        context.features = std::move(features);
        if (debugComments) context.options["HTMLDebugComments"] = "";
        filter = NewHtmlFilter(&store);
        // A new instance starts with a count of zero, so this reference makes the page its owner
        // until the destructor gives it back.
        filter->AddRef();
        filter->Initialize(&context);
        // The same object under its concrete type, for tests that look at its members. It holds no
        // reference of its own.
        ads = static_cast<CAdvertisements*>(filter);
    }
    // The release happens in the destructor body, before the members are destroyed, so the context
    // and the store are still alive while the filter lets go of them.
    ~Page() { filter->Release(); }
    // A copy would release the same filter a second time.
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    int32_t Start(FakeElement& element) { return filter->OnElementStart(&element); }
    int32_t End(FakeElement& element) { return filter->OnElementEnd(&element); }
    // Start and end of an element without children.
    int32_t Visit(FakeElement& element) { return Start(element) + End(element); }
    std::string Suffix(int32_t capacity) {
        // At least one byte is allocated so that data() is a real address even for a capacity of
        // 0. The '#' filling makes bytes that were counted but not written show up in the returned
        // text.
        std::vector<char> buffer(capacity > 0 ? capacity : 1, '#');
        int32_t length = capacity;
        // The length goes in as the capacity and comes back as the number of characters written,
        // without the terminating zero.
        int32_t result = filter->GetDocumentSuffix(buffer.data(), &length);
        EXPECT_EQ(result, length);
        return std::string(buffer.data(), static_cast<size_t>(result));
    }

    CAdRuleStore store;
    FakeContext context;
    IElementHandler* filter;
    CAdvertisements* ads;
};

// The handlers Initialize registers, in the order it registers them.
constexpr int32_t REGISTRATION_ORDER[] = {13, 102, 2, 5, 104, 65, 60, 9, 61, 105, 108, 109, 77};

// Asks for each known id in turn, so the result follows the order of the list, not the order of
// the actual registrations, and a handler under an id outside the list goes unnoticed. A gap in
// the table shows as a sequence that is no prefix of the list.
inline std::vector<int32_t> RegisteredIds(CAdvertisements* ads) {
    std::vector<int32_t> ids;
    for (int32_t id : REGISTRATION_ORDER)
        if (ads->HandlerFor(id) != nullptr) ids.push_back(id);
    return ids;
}

}  // namespace testing
}  // namespace vantrel

#endif
