// The pages the proxy tests and benchmarks serve, in a header of their own so that the page path
// benchmark can parse the same bytes without the proxy test support.
#ifndef VANTREL_TESTS_PROXY_TEST_PAGES_H
#define VANTREL_TESTS_PROXY_TEST_PAGES_H

#include <string>

namespace vantrel {
namespace testing {

// The test page: ad elements (an ad image, an ad-sized frame) between plain content, and an inline
// script that names an ad address.
inline std::string TestPage() {
    return "<!DOCTYPE html>\n<html><head><title>News</title></head><body>\n"
           "<h1>Today's news</h1>\n"
           "<p>First paragraph stays.</p>\n"
           "<img src=\"/ads/banner.gif\" alt=\"ad\">\n"
           "<p>Second paragraph stays.</p>\n"
           "<iframe src=\"/frame.html\" width=\"468\" height=\"60\"></iframe>\n"
           "<script>var slot = \"/ads/slot.js\";</script>\n"
           "<div style=\"background: url(/ads/bg.gif)\">Styled box stays.</div>\n"
           "<img src=\"/logo.gif\" alt=\"logo\">\n"
           "<p>Last paragraph stays.</p>\n"
           "</body></html>\n";
}

// About 100 KB: the test page with filler paragraphs before its end (the origin's /page100k).
inline std::string LongTestPage(size_t fillerBytes = 100 * 1024) {
    std::string page = TestPage();
    std::string filler;
    for (int i = 0; filler.size() < fillerBytes; ++i)
        filler += "<p>Filler paragraph " + std::to_string(i) + " of the long page, plain text only.</p>\n";
    page.insert(page.find("</body>"), filler);
    return page;
}

}  // namespace testing
}  // namespace vantrel

#endif
