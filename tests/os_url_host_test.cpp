// The host part of a URL with UrlGetPartA's two-call buffer protocol. On the Windows target the
// same table runs against the system's UrlGetPartA, so both sides answer alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os.h"

using namespace vantrel;

namespace {

// Asks the way the BASE handler does: one byte first, then exactly the size that call reported.
bool HostOf(const char* url, std::string* host) {
    char probe[1] = {'x'};
    uint32_t size = 1;
    int32_t first = os::UrlGetHostPart(url, probe, &size);
    if (first != os::HRESULT_E_POINTER) return false;
    std::vector<char> buffer(size, '\0');
    uint32_t needed = size;
    if (os::UrlGetHostPart(url, buffer.data(), &size) != os::HRESULT_S_OK) return false;
    EXPECT_EQ(size, needed - 1) << url;  // the second call answers the length without terminator
    EXPECT_EQ(buffer[size], '\0') << url;
    host->assign(buffer.data(), size);
    return true;
}

struct HostCase {
    const char* url;
    const char* host;  // null: no host can be taken
};

TEST(OsUrlHost, TakesTheHostOfAbsoluteUrls) {
    const HostCase cases[] = {
        {"http://www.example.com/path/page.html", "www.example.com"},
        {"http://ads.example.net", "ads.example.net"},
        {"https://secure.example.org/?q=1", "secure.example.org"},
        {"http://user@host.example/x", "host.example"},
        {"http://user:secret@host.example:8080/x", "host.example"},
        {"http://host.example:81/", "host.example"},
        {"http://host.example?query", "host.example"},
        {"http://host.example#frag", "host.example"},
        {"ftp://files.example.com/pub/", "files.example.com"},
        {"http://10.0.0.1/banner.gif", "10.0.0.1"},
        {"http://Mixed.Example.COM/", "Mixed.Example.COM"},
    };
    for (const HostCase& c : cases) {
        std::string host;
        ASSERT_TRUE(HostOf(c.url, &host)) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
    }
}

TEST(OsUrlHost, RefusesWhatHasNoHost) {
    const char* const urls[] = {"", "/dir/", "img/b.gif", "www.example.com/path", "//", "\"\""};
    for (const char* url : urls) {
        std::string host;
        EXPECT_FALSE(HostOf(url, &host)) << url << " gave " << host;
    }
}

TEST(OsUrlHost, ABufferThatFitsIsFilledAtOnce) {
    char buffer[64];
    uint32_t size = sizeof buffer;
    ASSERT_EQ(os::UrlGetHostPart("http://a.example/x", buffer, &size), os::HRESULT_S_OK);
    EXPECT_EQ(size, 9u);
    EXPECT_STREQ(buffer, "a.example");

    size = 9;  // one byte short of the terminator
    EXPECT_EQ(os::UrlGetHostPart("http://a.example/x", buffer, &size), os::HRESULT_E_POINTER);
    EXPECT_EQ(size, 10u);
}

TEST(OsUrlHost, NullArgumentsAreRefused) {
    char buffer[8];
    uint32_t size = sizeof buffer;
    EXPECT_NE(os::UrlGetHostPart(nullptr, buffer, &size), os::HRESULT_S_OK);
    EXPECT_NE(os::UrlGetHostPart("http://a.example/", buffer, nullptr), os::HRESULT_S_OK);
}

}  // namespace
