// Host objects that break every promise they can: null texts everywhere, texts of a megabyte,
// buffers filled to the last byte without a terminator, a parent chain that is a cycle, empty
// attributes, a response writer that refuses. Every call must come back with a bounded answer,
// read and write only what it was given (the ASan build checks that), and never hang.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/ad_blocking_filter.h"
#include "component/blocked_image.h"
#include "html/html_filter_factory.h"
#include "rules/rule_store.h"
#include "script/script_scanner_factory.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace {

const std::string MEGABYTE(1 << 20, 'a');

// How a hostile object answers texts.
enum class Texts { Null, Huge, Empty };

class HostileContext : public IDocumentContext {
public:
    explicit HostileContext(Texts texts) : m_texts(texts) {}
    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    int32_t VANTREL_CALL AddRef() override { return ++refs; }
    int32_t VANTREL_CALL Release() override { return --refs; }
    const char* VANTREL_CALL GetPageString(int32_t) override { return Text(); }
    const char* VANTREL_CALL GetOption(const char*) override { return Text(); }
    bool VANTREL_CALL IsFeatureEnabled(int32_t) override { return true; }
    // Promised never null; a broken host answers null, or a mask whose end lies before its start.
    const FeatureExceptions* VANTREL_CALL GetFeatureExceptions() override {
        if (m_texts == Texts::Null) return nullptr;
        m_exceptions.first = m_words + 2;
        m_exceptions.end = m_words;
        return &m_exceptions;
    }
    int32_t VANTREL_CALL ReportBlockedItem(int32_t, int32_t, const char* description, const char* detail) override {
        ++reports;
        if (description == nullptr || detail == nullptr) ++nullReports;
        return -1;
    }

    int refs = 0;
    int reports = 0;
    int nullReports = 0;

private:
    const char* Text() const {
        switch (m_texts) {
        case Texts::Null: return nullptr;
        case Texts::Huge: return MEGABYTE.c_str();
        case Texts::Empty: return "";
        }
        return nullptr;
    }
    Texts m_texts;
    uint32_t m_words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    FeatureExceptions m_exceptions{};
};

class HostileElement final : public IHtmlElement {
public:
    HostileElement(int32_t tag, Texts texts) : tag(tag), texts(texts) {}
    const char* VANTREL_CALL GetName() override { return texts == Texts::Null ? nullptr : Value(); }
    int32_t VANTREL_CALL GetTagId() override { return tag; }
    IHtmlElement* VANTREL_CALL GetParent() override {
        // A walk that goes on this long has lost its way in a cycle; stop it so the test fails
        // instead of hanging.
        if (++(*parentCalls) > PARENT_CALL_LIMIT) return nullptr;
        return parent;
    }
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    // Present with a null value when texts are null: the broken host's answer.
    bool VANTREL_CALL GetAttribute(const char*, const char** value) override {
        if (value != nullptr) *value = texts == Texts::Null ? nullptr : Value();
        return true;
    }
    void VANTREL_CALL Reserved6() override {}
    void VANTREL_CALL Reserved7() override {}
    void VANTREL_CALL Reserved8() override {}
    void VANTREL_CALL Reserved9() override {}
    void VANTREL_CALL Reserved10() override {}
    int32_t VANTREL_CALL InsertBefore(const char* text, int32_t) override {
        ++inserts;
        if (text == nullptr) ++nullInserts;
        return -1;
    }
    int32_t VANTREL_CALL Remove() override { return -1; }
    void VANTREL_CALL Reserved13() override {}
    uint32_t VANTREL_CALL GetFlags() override { return flags; }
    int32_t VANTREL_CALL SetFlags(uint32_t bits) override {
        flags |= bits;
        return -1;
    }
    void VANTREL_CALL Reserved16() override {}
    int32_t VANTREL_CALL NotifyOuterInsert(int32_t) override { return -1; }

    static constexpr long PARENT_CALL_LIMIT = 50000000;
    int32_t tag;
    Texts texts;
    IHtmlElement* parent = nullptr;
    uint32_t flags = 0;
    int inserts = 0;
    int nullInserts = 0;
    long ownParentCalls = 0;
    long* parentCalls = &ownParentCalls;

private:
    const char* Value() const { return texts == Texts::Huge ? MEGABYTE.c_str() : ""; }
};

// The module's tags, the three the host numbers itself, and ids nobody uses.
const int32_t ALL_TAGS[] = {TAG_A,      TAG_IMG,    5,          9,         60,         TAG_IFRAME,
                            TAG_FORM,   TAG_OBJECT, TAG_EMBED,  TAG_APPLET, TAG_PARAM, TAG_SCRIPT,
                            TAG_BASE,   0,          TAG_CATCH_ALL, 0x7FFFFFFF};

void FillRules(CAdRuleStore& store) {
    std::vector<AdPattern> patterns;
    for (const char* text : {"a", "aaaa", "/"}) {
        AdPattern p;
        p.pattern = text;
        p.bBlock = true;
        patterns.push_back(p);
    }
    store.ReplaceAllForTest({{"(defaults)", {{{468, 60}, {0, 0}}, patterns}}});
}

// One page: every tag, start and end, then both document texts into tight buffers.
void RunPage(CAdRuleStore& store, HostileContext& context, Texts texts) {
    IElementHandler* filter = NewHtmlFilter(&store);
    filter->AddRef();
    filter->Initialize(&context);
    std::vector<std::unique_ptr<HostileElement>> elements;
    for (int32_t tag : ALL_TAGS) {
        elements.emplace_back(new HostileElement(tag, texts));
        HostileElement* e = elements.back().get();
        if (elements.size() > 1) e->parent = elements[elements.size() - 2].get();
        filter->OnElementStart(e);
        filter->OnElementEnd(e);
    }
    filter->OnElementStart(nullptr);
    filter->OnElementEnd(nullptr);
    for (int32_t capacity : {0, 1, 26, 27}) {
        std::vector<char> buffer(static_cast<size_t>(capacity > 27 ? capacity : 27), '#');
        int32_t length = capacity;
        const int32_t written = filter->GetDocumentSuffix(buffer.data(), &length);
        EXPECT_GE(written, 0);
        EXPECT_LE(written, capacity > 0 ? capacity - 1 : 0);
        length = 27;
        EXPECT_LE(filter->GetDocumentPrefix(buffer.data(), &length), 26);
    }
    EXPECT_EQ(filter->GetDocumentSuffix(nullptr, nullptr), 0);
    EXPECT_EQ(filter->Release(), 0);
    for (const auto& e : elements) EXPECT_EQ(e->nullInserts, 0);
}

TEST(HostileHost, PagesWithNullHugeAndEmptyTexts) {
    CAdRuleStore store;
    FillRules(store);
    for (Texts texts : {Texts::Null, Texts::Huge, Texts::Empty}) {
        SCOPED_TRACE(static_cast<int>(texts));
        HostileContext context(texts);
        RunPage(store, context, texts);
        EXPECT_EQ(context.refs, 0);
        EXPECT_EQ(context.nullReports, 0);
        // A megabyte long address starts with "a": every URL-bearing element is reported.
        if (texts == Texts::Huge) {
            EXPECT_GT(context.reports, 0);
        }
    }
}

TEST(HostileHost, ParentChainThatIsACycleOf10000) {
    CAdRuleStore store;
    FillRules(store);
    HostileContext context(Texts::Empty);
    IElementHandler* filter = NewHtmlFilter(&store);
    filter->AddRef();
    filter->Initialize(&context);
    long parentCalls = 0;
    std::vector<std::unique_ptr<HostileElement>> ring;
    for (int i = 0; i < 10000; ++i) {
        ring.emplace_back(new HostileElement(i == 0 ? TAG_SCRIPT : 0, Texts::Empty));
        ring.back()->parentCalls = &parentCalls;
        // Some of the ring is marked for removal, so a walk looking for the outermost one has
        // no outermost to find.
        if (i % 1000 == 500) ring.back()->flags = ELEMENT_FLAG_REMOVE;
    }
    for (int i = 0; i < 10000; ++i) ring[i]->parent = ring[(i + 1) % 10000].get();
    // The first script inserts the pop-up script in front of its outermost removed ancestor.
    filter->OnElementStart(ring[0].get());
    filter->OnElementEnd(ring[0].get());
    filter->OnElementStart(ring[5].get());
    EXPECT_LT(parentCalls, HostileElement::PARENT_CALL_LIMIT) << "the parent walk did not stop on its own";
    int inserts = 0;
    for (const auto& e : ring) inserts += e->inserts;
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(filter->Release(), 0);
    EXPECT_EQ(context.refs, 0);
}

TEST(HostileHost, ScriptsWithoutTerminatorNullAndHuge) {
    CAdRuleStore store;
    FillRules(store);
    for (Texts texts : {Texts::Null, Texts::Huge}) {
        HostileContext context(texts);
        IScriptScanner* scanner = NewScriptScanner(&store);
        scanner->AddRef();
        scanner->Initialize(&context, 0);
        // Exactly the claimed bytes, no terminator behind them.
        std::unique_ptr<char[]> exact(new char[12]);
        std::memcpy(exact.get(), "width=468 he", 12);
        EXPECT_EQ(scanner->ScanScript(exact.get(), 12), 0);
        EXPECT_EQ(scanner->ScanScript(nullptr, 100), 0);
        EXPECT_EQ(scanner->ScanScript(exact.get(), -5), 0);
        EXPECT_EQ(scanner->ScanScript(MEGABYTE.data(), static_cast<int32_t>(MEGABYTE.size())), 0);
        int32_t feature = 0;
        const char* text = nullptr;
        if (scanner->GetScanResult(&feature, &text)) {
            ASSERT_NE(text, nullptr);
            EXPECT_LT(std::strlen(text), 300u);
        }
        EXPECT_EQ(scanner->Release(), 0);
        EXPECT_EQ(context.refs, 0);
    }
}

// A host object the module only borrows for a call: no interfaces to give, no count to keep.
template <class Interface>
class Borrowed : public Interface {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
};

class HostileRequest : public Borrowed<IProxyRequest> {
public:
    HostileRequest(const char* host, const char* path, const char* method, bool options)
        : m_host(host), m_path(path), m_method(method), m_withOptions(options) {}
    const char* VANTREL_CALL GetRequestField(int32_t field) override {
        return field == REQUEST_HOST ? m_host : field == REQUEST_PATH ? m_path : field == REQUEST_METHOD ? m_method : nullptr;
    }
    IRequestOptions* VANTREL_CALL GetRequestOptions() override { return m_withOptions ? &m_options : nullptr; }
    void VANTREL_CALL Reserved5() override {}
    int32_t VANTREL_CALL ReportRequestItem(int32_t, int32_t, const char* pattern, int32_t) override {
        ++reports;
        if (pattern == nullptr) ++nullReports;
        return -1;
    }
    int reports = 0;
    int nullReports = 0;

private:
    class Options : public Borrowed<IRequestOptions> {
    public:
        void VANTREL_CALL Reserved3() override {}
        int32_t VANTREL_CALL GetOptionValue(int32_t) override { return 1; }
    };
    const char* m_host;
    const char* m_path;
    const char* m_method;
    bool m_withOptions;
    Options m_options;
};

// A writer that takes `accept` bytes of each call at most (negative: answers that error).
class HostileWriter : public Borrowed<IResponseWriter> {
public:
    explicit HostileWriter(int32_t accept) : m_accept(accept) {}
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    void VANTREL_CALL Reserved5() override {}
    void VANTREL_CALL Reserved6() override {}
    int32_t VANTREL_CALL Write(const void*, int32_t length) override {
        ++calls;
        if (m_accept < 0) return m_accept;
        const int32_t taken = length < m_accept ? length : m_accept;
        taken_ += taken;
        return taken;
    }
    int calls = 0;
    int32_t taken_ = 0;

private:
    int32_t m_accept;
};

class HostileConnection : public Borrowed<IProxyConnection> {
public:
    explicit HostileConnection(IResponseWriter* writer) : m_writer(writer) {}
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    IResponseWriter* VANTREL_CALL GetResponseWriter() override { return m_writer; }

private:
    IResponseWriter* m_writer;
};

TEST(HostileHost, RequestsWithNullAndHugeFields) {
    CAdBlockingFilter* filter = new CAdBlockingFilter();
    filter->AddRef();
    FillRules(*filter->RuleStore());
    const std::string hugePath = "/" + MEGABYTE + ".gif";
    // Half a million labels: every suffix is a site name to look up.
    std::string dottedHost;
    while (dottedHost.size() < MEGABYTE.size()) dottedHost += "a.";
    struct Case {
        const char* host;
        const char* path;
        const char* method;
        bool options;
        int32_t expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, true, FILTER_PASS},   // no path: nothing to match
        {nullptr, "/ad.gif", nullptr, true, FILTER_ANSWERED},
        {MEGABYTE.c_str(), hugePath.c_str(), "GET", true, FILTER_ANSWERED},
        {dottedHost.c_str(), "/x.gif", "GET", true, FILTER_ANSWERED},
        {"example.com", "/ad.gif", "POST", true, FILTER_PASS},
        {"example.com", "/ad.gif", "GET", false, FILTER_PASS},
    };
    for (const Case& c : cases) {
        HostileRequest request(c.host, c.path, c.method, c.options);
        HostileWriter writer(1 << 30);
        HostileConnection connection(&writer);
        EXPECT_EQ(filter->FilterRequest(&connection, 0, &request), c.expected) << (c.path ? c.path : "(null)");
        EXPECT_EQ(request.nullReports, 0);
        if (c.expected == FILTER_ANSWERED) {
            EXPECT_EQ(writer.taken_, static_cast<int32_t>(BLOCKED_IMAGE_HEADER_SIZE + BLOCKED_IMAGE_GIF_SIZE));
        }
    }
    HostileRequest request("example.com", "/ad.gif", "GET", true);
    EXPECT_EQ(filter->FilterRequest(nullptr, 0, &request), FILTER_PASS);
    HostileConnection noWriter(nullptr);
    EXPECT_EQ(filter->FilterRequest(&noWriter, 0, &request), FILTER_PASS);

    // The request question with the same texts as request and page host, kinds out of range, a
    // rule buffer of one byte and a length that claims none.
    for (const Case& c : cases) {
        for (int32_t kind : {REQUEST_KIND_IMAGE, -1, 1 << 30}) {
            char rule[1] = {'x'};
            int32_t length = 1;
            const int32_t answer = filter->JudgeRequest(c.host, c.path, kind, c.host, 1, rule, &length);
            EXPECT_TRUE(answer == JUDGE_NO_MATCH || answer == JUDGE_BLOCKED) << answer;
            if (answer != JUDGE_NO_MATCH) {
                EXPECT_EQ(rule[0], '\0');
            }
            length = -5;
            filter->JudgeRequest(c.host, c.path, kind, dottedHost.c_str(), 0, rule, &length);
        }
    }
    filter->Release();
}

// A writer that refuses or takes only part: the module does not look at Write's answer, so the
// request is answered with both writes, once each, and nothing more is tried.
TEST(HostileHost, ResponseWriterThatFails) {
    CAdBlockingFilter* filter = new CAdBlockingFilter();
    filter->AddRef();
    FillRules(*filter->RuleStore());
    for (int32_t accept : {-1, 0, 10}) {
        SCOPED_TRACE(accept);
        HostileRequest request("example.com", "/ad.gif", "GET", true);
        HostileWriter writer(accept);
        HostileConnection connection(&writer);
        EXPECT_EQ(filter->FilterRequest(&connection, 0, &request), FILTER_ANSWERED);
        EXPECT_EQ(writer.calls, 2);
        EXPECT_EQ(request.reports, 1);
    }
    filter->Release();
}

class HostileCommand : public Borrowed<IFilterCommand> {
public:
    HostileCommand(int32_t kind, Texts texts) : m_kind(kind), m_texts(texts) {}
    int32_t VANTREL_CALL GetCommandKind() override { return m_kind; }
    bool VANTREL_CALL GetNumberProperty(int32_t, int32_t* value) override {
        if (value != nullptr) *value = 1;
        return true;
    }
    bool VANTREL_CALL SetNumberProperty(int32_t, int32_t) override { return false; }
    // Fills every byte it is offered and leaves no terminator; or answers null without writing.
    char* VANTREL_CALL GetTextProperty(int32_t, char* buffer, int32_t size) override {
        if (m_texts == Texts::Null || buffer == nullptr) return nullptr;
        std::memset(buffer, 'h', static_cast<size_t>(size));
        return buffer;
    }
    bool VANTREL_CALL SetTextProperty(int32_t, const char* text) override {
        if (text == nullptr) ++nullTexts;
        return false;
    }
    int nullTexts = 0;

private:
    int32_t m_kind;
    Texts m_texts;
};

TEST(HostileHost, CommandsWhoseTextsFillTheBuffer) {
    CAdBlockingFilter* filter = new CAdBlockingFilter();
    filter->AddRef();
    // A link whose URL is as long as the command buffer without its terminator.
    const std::string link(4096, 'h');
    filter->RuleStore()->RecordLinkImage(link.c_str(), MEGABYTE.c_str(), MEGABYTE.c_str());
    for (Texts texts : {Texts::Null, Texts::Huge}) {
        for (int32_t kind : {COMMAND_LINK_QUERY, COMMAND_STATISTICS, 12345}) {
            HostileCommand command(kind, texts);
            filter->ExecuteCommand(&command);
            EXPECT_EQ(command.nullTexts, 0);
        }
    }
    EXPECT_FALSE(filter->ExecuteCommand(nullptr));
    filter->Release();
}

}  // namespace
}  // namespace vantrel
