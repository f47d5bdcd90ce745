// The host's HTML decomposer against a scripted element handler: what it hands over (order, parent
// chain, tag ids, attributes) and how edits come back out on the original bytes.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "host_objects.h"
#include "html_decomposer.h"

using namespace vantrel;
using namespace vantrel::host;

namespace {

// Runs short HTML strings through FilterPage with a handler whose reactions each test supplies,
// then compares the recorded events and the output bytes with literal expectations. The handler
// writes an event down before it calls the test's callback, so an element shows up in the record
// even when the callback removes it. Edits are made on the element itself during a callback and
// show only in the returned PageResult, while the events stay in the handler for the test to read
// afterwards. The later tests check that a page over a bound reaches no handler at all, and that
// parsers reused across pages and threads carry nothing over.
class ScriptedHandler final : public IElementHandler {
public:
    // Both callbacks may stay empty; the handler then answers 0 and makes no edit, which is how
    // the tests that only watch events or expect unchanged output use it.
    std::function<int32_t(IHtmlElement*)> onStart;
    std::function<int32_t(IHtmlElement*)> onEnd;
    std::string prefix;
    std::string suffix;
    std::vector<std::string> events;
    int initialized = 0;

    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {
        *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    // The count is a constant because the handlers live on the test's stack; no Release may ever
    // delete one.
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
    // Counted rather than flagged, so a test can tell one call per page (1) from none (0, for a
    // page refused by a bound) and from a repeated one.
    int32_t VANTREL_CALL Initialize(IDocumentContext*) override { return ++initialized; }
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* e) override {
        events.push_back("start " + Describe(e));
        return onStart ? onStart(e) : 0;
    }
    int32_t VANTREL_CALL OnElementEnd(IHtmlElement* e) override {
        events.push_back("end " + std::string(e->GetName()));
        return onEnd ? onEnd(e) : 0;
    }
    int32_t VANTREL_CALL GetDocumentPrefix(char* buffer, int32_t* length) override { return Put(prefix, buffer, length); }
    // On entry *length is the buffer's capacity, on return the text's length. The comparison is >=
    // because Put also writes a terminator: the 23 characters of "<script>done()</script>" need a
    // capacity of at least 24. When the text does not fit, the answer is 0 and neither the buffer
    // nor *length is touched.
    int32_t VANTREL_CALL GetDocumentSuffix(char* buffer, int32_t* length) override {
        if (static_cast<int32_t>(suffix.size()) >= *length) return 0;
        return Put(suffix, buffer, length);
    }
    void VANTREL_CALL Reserved(int32_t, int32_t) override {}

private:
    // Gives the name, the tag id, then the ancestors from the nearest outwards, so an image in a
    // link in a DIV reads "IMG 105 <A <DIV". The walk ends at the first null parent, so it also
    // shows where the chain handed to the module stops.
    static std::string Describe(IHtmlElement* e) {
        std::string s = std::string(e->GetName()) + " " + std::to_string(e->GetTagId());
        for (IHtmlElement* p = e->GetParent(); p; p = p->GetParent()) s += std::string(" <") + p->GetName();
        return s;
    }
    // Copies the terminator too, but reports the length without it.
    static int32_t Put(const std::string& text, char* buffer, int32_t* length) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        *length = static_cast<int32_t>(text.size());
        return *length;
    }
};

// Each page gets a context of its own, while the handler belongs to the caller: its events and its
// initialize count add up if it is used for more than one page.
PageResult Decompose(ScriptedHandler& handler, const std::string& page, const PageLimits& limits = PageLimits()) {
    DocumentContext context;
    return FilterPage(&handler, &context, page.data(), page.size(), limits);
}

// Compares with exact case, so tests must spell names in the upper case that elements report,
// whatever the page wrote.
bool Named(IHtmlElement* e, const char* name) { return std::string(e->GetName()) == name; }

// The HTML and BODY elements a parser adds to such a fragment appear neither as events nor as
// parents: the first DIV has an empty chain. P has no end tag here, yet its end is reported,
// before that of the DIV whose end tag closes it.
TEST(HtmlDecomposer, HandsOverSourceElementsInOrderWithTheirParents) {
    ScriptedHandler h;
    Decompose(h, "<div id=a><a href=\"x\"><img src=y></a><p>t<map><area href=z></map></div>"
           "<noscript>n</noscript><Applet code=c></applet>");
    std::vector<std::string> expected = {
        "start DIV 0",        "start A 13 <DIV",         "start IMG 105 <A <DIV", "end IMG",
        "end A",              "start P 0 <DIV",          "start MAP 5 <P <DIV",  "start AREA 9 <MAP <P <DIV",
        "end AREA",           "end MAP",                 "end P",                "end DIV",
        "start NOSCRIPT 60",  "end NOSCRIPT",            "start APPLET 102",     "end APPLET"};
    EXPECT_EQ(h.events, expected);
    EXPECT_EQ(h.initialized, 1);
}

// The id depends on more than the name: a SCRIPT in HTML is 77 but one inside SVG is 0, as is a
// name without a number such as BLINK. The parser turns "image" into IMG, so it shares 105.
TEST(HtmlDecomposer, NumbersTagsAsTheModuleExpects) {
    struct Case {
        const char* markup;
        const char* name;
        int32_t id;
    } cases[] = {
        {"<base href=x>", "BASE", 2},       {"<a>", "A", 13},           {"<iframe></iframe>", "IFRAME", 61},
        {"<form></form>", "FORM", 65},       {"<script></script>", "SCRIPT", 77},
        {"<applet></applet>", "APPLET", 102}, {"<embed>", "EMBED", 104}, {"<img>", "IMG", 105},
        {"<image>", "IMG", 105},             {"<object></object>", "OBJECT", 108},
        {"<object><param></object>", "PARAM", 109},                      {"<map></map>", "MAP", 5},
        {"<area>", "AREA", 9},               {"<noscript></noscript>", "NOSCRIPT", 60},
        {"<blink>", "BLINK", 0},             {"<svg><script></script></svg>", "SCRIPT", 0},
    };
    for (const Case& c : cases) {
        ScriptedHandler h;
        // The id check runs only inside the callback; without this flag a case whose element never
        // arrived would pass.
        bool seen = false;
        h.onStart = [&](IHtmlElement* e) {
            if (Named(e, c.name)) {
                EXPECT_EQ(e->GetTagId(), c.id) << c.markup;
                seen = true;
            }
            return 0;
        };
        Decompose(h, std::string("<body>") + c.markup);
        EXPECT_TRUE(seen) << c.markup;
    }
}

// Three rules in one page: of two attributes with the same name the first wins, character
// references are decoded, and an empty attribute counts as present, giving "yes " with nothing
// after it.
TEST(HtmlDecomposer, ElementsAnswerTheirAttributesDecodedAndByAnyCase) {
    ScriptedHandler h;
    std::vector<std::string> got;
    h.onStart = [&](IHtmlElement* e) {
        // A marker that must survive a failed lookup: GetAttribute leaves the caller's pointer
        // alone when the attribute is missing, hence "no untouched" for the second link.
        const char* v = "untouched";
        bool found = e->GetAttribute("HREF", &v);
        got.push_back(std::string(found ? "yes " : "no ") + v);
        return 0;
    };
    Decompose(h, "<A HREF=\"x?a=1&amp;b=2\" href=second>1</A><a name=n>2</a><a href=''>3</a>");
    EXPECT_EQ(got, (std::vector<std::string>{"yes x?a=1&b=2", "no untouched", "yes "}));
}

// Each case removes or inserts at the named element, at its start or its end.
struct EditCase {
    const char* what;
    const char* page;
    const char* element;
    // At its start an element is acted on before its content is handed over, at its end after it.
    // Either way a removal takes the whole element, content included.
    bool atEnd;
    const char* insert;  // null: remove; else insert this text before the element
    const char* expected;
};

TEST(HtmlDecomposer, AppliesEditsToTheOriginalBytes) {
    // Cuts follow the parser's idea of where an element ends, not the nearest matching text. The
    // "</div>" inside a script is text, and the one inside a table cell is ignored, so in the last
    // case the DIV runs to the final "</div>" and only "d" is left. Text after "</body>" still
    // belongs to BODY, so removing it empties the page. An element the tree moves in front of its
    // table is nevertheless cut where its bytes stand, inside the table.
    const EditCase cases[] = {
        {"image at its start", "<p>a<img src=ad.gif>b</p>", "IMG", false, nullptr, "<p>ab</p>"},
        {"element with its content", "x<div><b>ad</b>text</div>y", "DIV", true, nullptr, "xy"},
        {"implied end tag ends at the last content", "<ul><li>one <b>x</b><li>two</ul>", "LI", true, nullptr,
         "<ul><li>two</ul>"},
        {"end tag the parser does not record on the element", "a<form action=x><input name=q></FORM >b", "FORM",
         true, nullptr, "ab"},
        {"unclosed at the end of the page", "<div>keep<span>ad", "SPAN", true, nullptr, "<div>keep"},
        {"end tag of another element is not its end", "<div><p>para</div>tail", "P", true, nullptr,
         "<div></div>tail"},
        {"script holding an end tag", "<div><script>document.write(\"</div>\")</script></div>after", "DIV", true,
         nullptr, "after"},
        {"script alone", "<div><script>document.write(\"</div>\")</script></div>after", "SCRIPT", true, nullptr,
         "<div></div>after"},
        {"upper-case tags, unquoted attributes", "<DIV CLASS=ad><IMG SRC=http://x/a.gif WIDTH=468></DIV>", "IMG",
         false, nullptr, "<DIV CLASS=ad></DIV>"},
        {"insert before", "<p>a<script>s()</script></p>", "SCRIPT", false, "[X]", "<p>a[X]<script>s()</script></p>"},
        {"comments and doctype untouched", "<!DOCTYPE html><!-- c --><img src=a><!-- d -->", "IMG", false, nullptr,
         "<!DOCTYPE html><!-- c --><!-- d -->"},
        {"text joined across an ignored end tag", "<p>a</span>b<p>c", "P", true, nullptr, "<p>c"},
        {"element put in front of its table", "<table><tr><td>1</td></tr><b>x</b></table>", "B", true, nullptr,
         "<table><tr><td>1</td></tr></table>"},
        {"second element put in front of a table", "<table><li>a<li>b</table>", "LI", true, nullptr,
         "<table><li>b</table>"},
        {"element put in front of a table after a column group", "<table><col><select>s</select></table>",
         "SELECT", true, nullptr, "<table><col></table>"},
        {"table text placed by the next token", "<table><TBODY><script> <tr>x </script> </table>", "TBODY", true,
         nullptr, "<table></table>"},
        {"white space split off the text after it", "<table><colgroup> foo</colgroup></table>", "COLGROUP", true,
         nullptr, "<table>foo</colgroup></table>"},
        {"CDATA section at the end", "<svg><![CDATA[a<b]]]>", "SVG", true, nullptr, ""},
        {"template content", "<template><img src=ad></template>x", "IMG", false, nullptr, "<template></template>x"},
        {"tag with a quoted '>'", "<img alt=\"a>b\" src=ad>c", "IMG", false, nullptr, "c"},
        {"body with text after its end tag", "<body>x</body>y", "BODY", true, nullptr, ""},
        {"template closed over an open table", "<template><table><tr><td>x</span></template>y", "TEMPLATE", true,
         nullptr, "y"},
        {"end tag inside a cell for an element outside the table", "<div><table><td>a</div>b</table>c</div>d", "DIV",
         true, nullptr, "d"},
    };
    for (const EditCase& c : cases) {
        ScriptedHandler h;
        bool done = false;
        auto act = [&](IHtmlElement* e) -> int32_t {
            // Only the first element of that name is edited. In the list case the first LI goes
            // and the second stays, which shows that the cut stops where the next item begins.
            if (done || !Named(e, c.element)) return 0;
            done = true;
            return c.insert ? e->InsertBefore(c.insert, 0) : e->Remove();
        };
        (c.atEnd ? h.onEnd : h.onStart) = act;
        PageResult r = Decompose(h, c.page);
        EXPECT_TRUE(done) << c.what;
        EXPECT_TRUE(r.filtered) << c.what;
        EXPECT_EQ(r.output, c.expected) << c.what;
    }
}

TEST(HtmlDecomposer, InsertedTextSurvivesRemovalOfItsElementAndOfEnclosingOnes) {
    ScriptedHandler h;
    h.onStart = [](IHtmlElement* e) {
        if (Named(e, "SCRIPT")) {
            // From SCRIPT the parents are SPAN, then A. The link's start has already been handed
            // over by now, so this also shows that text can still be put in front of an ancestor
            // that is open.
            IHtmlElement* link = e->GetParent()->GetParent();
            EXPECT_EQ(link->InsertBefore("<!--kept-->", 0), 1);
            EXPECT_EQ(link->InsertBefore(nullptr, 0), 0);
            // Flags are added to those already set, not replaced: 1 and then 2 read back as 3.
            e->SetFlags(1);
            e->SetFlags(2);
            EXPECT_EQ(e->GetFlags(), 3u);
            EXPECT_EQ(e->NotifyOuterInsert(1), 0);
        }
        return 0;
    };
    h.onEnd = [](IHtmlElement* e) {
        if (!Named(e, "A")) return 0;
        EXPECT_EQ(e->Remove(), 1);
        // A second removal of the same element answers 0 and is not counted again.
        EXPECT_EQ(e->Remove(), 0);
        return 1;
    };
    PageResult r = Decompose(h, "<p>a<a href=ad><span><script>x()</script></span>t</a>b</p>");
    EXPECT_EQ(r.output, "<p>a<!--kept-->b</p>");
    // Counts accepted edits, not affected elements: SPAN and SCRIPT vanish along with the link but
    // add nothing. Likewise the refused null text is left out of the insertion count.
    EXPECT_EQ(r.removed, 1u);
    EXPECT_EQ(r.inserted, 1u);
}

// The end event still comes for an element removed at its start, so a handler that pairs starts
// with ends stays balanced; only PARAM and EMBED are withheld.
TEST(HtmlDecomposer, ContentOfAnElementRemovedAtItsStartIsNotHandedOver) {
    ScriptedHandler h;
    h.onStart = [](IHtmlElement* e) { return Named(e, "OBJECT") ? e->Remove() : 0; };
    PageResult r = Decompose(h, "<object data=ad><param name=movie value=x><embed src=y></object>z");
    EXPECT_EQ(r.output, "z");
    EXPECT_EQ(h.events, (std::vector<std::string>{"start OBJECT 108", "end OBJECT"}));
}

// The prefix goes even before the DOCTYPE, and the suffix after the newline that follows
// "</html>": both are placed by the page's bytes, not by its tree.
TEST(HtmlDecomposer, PrefixGoesFirstAndSuffixLast) {
    ScriptedHandler h;
    h.prefix = "\n<!-- P -->\n";
    h.suffix = "<script>done()</script>";
    PageResult r = Decompose(h, "<!DOCTYPE html><html><body>x</body></html>\n");
    EXPECT_EQ(r.output, "\n<!-- P -->\n<!DOCTYPE html><html><body>x</body></html>\n<script>done()</script>");
}

TEST(HtmlDecomposer, JunkAndBrokenMarkupComeOutUnchanged) {
    std::string binary;
    // The fixed seed makes the 4096 random bytes the same on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(rng() & 0xFF);
    const std::string pages[] = {
        "",
        std::string("\0\0<\0a\0>", 7),
        binary,
        "<<<>>></</>",
        "<",
        "</",
        "<!--",
        "<a href=\"unterminated",
        "<table><tr><td>1<div>foster</table>",
        "<b><i>x</b>y</i><p>z",
        "\xEF\xBB\xBF<p>\xFF\xFE bad utf-8 \xC3</p>",
    };
    // A handler without callbacks asks for no edit, so even bytes that are no valid markup or
    // UTF-8 must come back exactly, zero bytes included.
    for (const std::string& page : pages) {
        ScriptedHandler h;
        PageResult r = Decompose(h, page);
        EXPECT_TRUE(r.filtered);
        EXPECT_EQ(r.output, page);
        // Removing everything there is leaves only bytes of the page, in order.
        ScriptedHandler remover;
        remover.onStart = [](IHtmlElement* e) { return e->Remove(); };
        PageResult cut = Decompose(remover, page);
        EXPECT_LE(cut.output.size(), page.size());
    }
}

TEST(HtmlDecomposer, PagesPastTheBoundsPassUnfilteredWithANote) {
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += "<div>";
    std::string formatting;
    // The source never nests deeper than two, but the tree does. A B left open when its DIV closes
    // is opened again by the parser in front of later content, so each round nests one more. The
    // ids differ because the parser keeps at most three identical formatting elements for
    // reopening; with equal tags the depth would stay small.
    for (int i = 0; i < 600; ++i) formatting += "<div><b id=" + std::to_string(i) + "></div>";
    formatting += "x";
    struct Case {
        const char* what;
        std::string page;
        PageLimits limits;
        const char* note;  // null: filtered
    };
    PageLimits small;
    // The page used with this limit has 15 bytes, just enough to pass a bound of 10.
    small.maxBytes = 10;
    PageLimits fewNodes;
    fewNodes.maxNodes = 100;
    std::string manyAttributes = "<div", spacedAttributes = "<div";
    // The names are numbered because a repeated name on one tag would be dropped as a duplicate.
    // The other strings reuse this tag's attributes through substr(4), which skips "<div".
    for (int i = 0; i < 300; ++i) manyAttributes += " a" + std::to_string(i);
    manyAttributes += ">";
    // A quoted '>' does not end the tag, so it hides no attributes from the count; a long tag
    // with few attributes is no tag with many.
    std::string hiddenAttributes = "<div title=\"a>b\"" + manyAttributes.substr(4), longUrl = "<a href=http://x/";
    longUrl += std::string(2000, 'p') + ">link</a>";
    // 200 attributes written as name = "value" count as 200, not 600.
    for (int i = 0; i < 200; ++i) spacedAttributes += " a" + std::to_string(i) + " = \"v w\"";
    spacedAttributes += ">";
    // The bound is on one start tag as the tokenizer reads it: 256 pass, 257 do not; what only
    // looks like attributes (script text, a comment, an end tag's, which the tree ignores) is none.
    std::string atBound = "<p", pastBound = "<p", lookalikes = "<script>x = '<a";
    for (int i = 0; i < 256; ++i) atBound += " a" + std::to_string(i);
    // Copied while the tag is still open: the 256 attributes a0 to a255 plus a256 make 257.
    // Closing atBound first would leave the extra name outside the tag.
    pastBound = atBound + " a256>";
    atBound += ">";
    lookalikes += manyAttributes.substr(4) + "';</script><!--" + manyAttributes + "--></p" + manyAttributes.substr(4);
    // Each later <body> tag's attributes join the body's, each checked against all it has; what
    // they bring in all is bounded at four times one tag's bound.
    std::string bodies = "<body>", gluedBodies;
    // 500 tags with two attributes each bring 1000, just under the 1024 allowed in all, so this
    // page must still be filtered.
    for (int t = 0; t < 500; ++t) gluedBodies += "<body class=page" + std::to_string(t) + " id=p>text";
    // Eleven tags with 100 new names each bring 1100, over 1024, although no single tag comes near
    // 256. This reaches the total bound without touching the one on a single tag.
    for (int t = 0; t < 11; ++t) {
        bodies += "<body";
        for (int i = 0; i < 100; ++i) bodies += " b" + std::to_string(t * 100 + i);
        bodies += ">";
    }
    // 2000 of each would go far past the depth bound of 512 if they nested. They become siblings,
    // because a new P or LI closes the one before it and "/>" closes an SVG element.
    std::string paragraphs, paths = "<svg>", list;
    for (int i = 0; i < 2000; ++i) paragraphs += "<p>text";
    for (int i = 0; i < 2000; ++i) paths += "<path d='M0 0'/>";
    for (int i = 0; i < 2000; ++i) list += "<li>item";
    const Case cases[] = {
        {"deep nesting", deep, PageLimits(), "deeper than 512"},
        {"too large", "<p>twelve bytes", small, "larger than the 10-byte bound"},
        {"too many elements", paragraphs, fewNodes, "more than 100 elements"},
        {"rebuilt formatting elements", formatting, PageLimits(), "deeper than 512"},
        {"too many attributes", manyAttributes, PageLimits(), "more than 256 attributes"},
        {"attributes with spaced values", spacedAttributes, PageLimits(), nullptr},
        {"attributes after a quoted '>'", hiddenAttributes, PageLimits(), "more than 256 attributes"},
        {"256 attributes", atBound, PageLimits(), nullptr},
        {"257 attributes", pastBound, PageLimits(), "more than 256 attributes"},
        {"attributes that are not a start tag's", lookalikes, PageLimits(), nullptr},
        {"attributes of repeated body tags", bodies, PageLimits(), "more than 1024 attributes in all"},
        {"a class and an id on each of 500 body tags", gluedBodies, PageLimits(), nullptr},
        {"one long attribute", longUrl, PageLimits(), nullptr},
        {"doctype inside noscript", "<head><noscript><!DOCTYPE html></noscript>", PageLimits(), nullptr},
        {"doctype after noscript", "<head><noscript></noscript><!DOCTYPE html>", PageLimits(), nullptr},
        {"unclosed paragraphs do not nest", paragraphs, PageLimits(), nullptr},
        {"self-closed SVG elements do not nest", paths, PageLimits(), nullptr},
        {"unclosed list items do not nest", "<ul>" + list, PageLimits(), nullptr},
    };
    for (const Case& c : cases) {
        ScriptedHandler h;
        PageResult r = Decompose(h, c.page, c.limits);
        // Holds for refused and filtered pages alike: a refused page is passed through whole,
        // never cut short.
        EXPECT_EQ(r.output, c.page) << c.what;
        if (c.note) {
            EXPECT_FALSE(r.filtered) << c.what;
            EXPECT_NE(r.note.find(c.note), std::string::npos) << c.what << ": " << r.note;
            // Bounds are checked before the handler is involved, so a refused page leaves no
            // half-seen document behind in it.
            EXPECT_EQ(h.initialized, 0) << c.what;
            EXPECT_TRUE(h.events.empty()) << c.what;
        } else {
            EXPECT_TRUE(r.filtered) << c.what << ": " << r.note;
        }
    }
}

// Documents are reused from page to page and from thread to thread: nothing of one page stays for the
// next (here the quirks mode a page without DOCTYPE sets, in which a table does not close a P).
TEST(HtmlDecomposer, EachPageIsParsedAfreshWhateverCameBefore) {
    const std::string quirks = "<p><table></table>", standard = "<!DOCTYPE html><p><table></table>";
    ScriptedHandler a, b, c;
    // The order matters: quirks, standard, quirks again. The second page would show a mode left
    // over from the first, the third one left over from the second.
    Decompose(a, quirks);
    Decompose(b, standard);
    Decompose(c, quirks);
    // In quirks mode the table opens inside P and is the second event. In standard mode P ends
    // first, which moves the table to the third event and leaves it without a parent.
    EXPECT_EQ(a.events[1], "start TABLE 0 <P");
    EXPECT_EQ(b.events[2], "start TABLE 0");
    EXPECT_EQ(c.events, a.events);

    std::vector<std::string> pages = {quirks, standard, "<div><a href=x>1</a><img src=y></div>", "<table>x<tr><td>y"};
    // Filled on this thread before the others start and only read afterwards, so the threads can
    // share it without a lock.
    std::vector<std::vector<std::string>> expected;
    for (const std::string& page : pages) {
        ScriptedHandler h;
        Decompose(h, page);
        expected.push_back(h.events);
    }
    std::vector<std::thread> threads;
    // One slot per thread, so no two threads write to the same element; the results are judged
    // after the join.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // rest may be captured by reference since the threads are joined before those locals go
        // away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The offset by t makes the threads start on different pages, so unlike documents
                // are being parsed side by side.
                const size_t k = static_cast<size_t>(i + t) % pages.size();
                ScriptedHandler h;
                Decompose(h, pages[k]);
                if (h.events != expected[k]) ++mismatches[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace

// The parsers kept for the next pages can be let go at any time; pages after that parse in fresh
// ones, with the same result.
TEST(HtmlDecomposer, IdleParsersGoAndFreshOnesServeTheNextPages) {
    const std::string page = "<html><body><div class=ad><img src=/ad.gif></div><p>text</p></body></html>";
    ScriptedHandler first;
    const PageResult before = Decompose(first, page);
    // At least one, not exactly one: tests run earlier in the same process may have left parsers
    // idle as well.
    EXPECT_GE(ReleaseIdlePageParsers(), 1u);
    EXPECT_EQ(ReleaseIdlePageParsers(), 0u);
    ScriptedHandler second;
    const PageResult after = Decompose(second, page);
    EXPECT_EQ(after.output, before.output);
    EXPECT_EQ(second.events, first.events);
    // Exact this time, since the pool was emptied just before and a single page has been parsed
    // since: its parser went back to wait for the next.
    EXPECT_EQ(ReleaseIdlePageParsers(), 1u);
}
