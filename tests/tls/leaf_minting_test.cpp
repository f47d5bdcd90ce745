// Leaves minted by the local CA, checked with OpenSSL's own verification: the chain, the name, the
// purpose, the dates; and the cache that keeps them.
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "certificate_builder.h"
#include "inspection_status.h"
#include "leaf_minter.h"
#include "tls_test_support.h"

namespace vantrel::testing {
namespace {

using tls::LeafMinter;

// X509_verify_cert as a TLS client would run it for `name`; returns the verify error (0 = good).
int VerifyAsServer(X509* leaf, X509* anchor, const std::string& name) {
    tls::StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), anchor);
    tls::StoreCtxPtr ctx(X509_STORE_CTX_new());
    X509_STORE_CTX_init(ctx.get(), store.get(), leaf, nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (tls::IsIpAddress(name))
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    int ok = X509_verify_cert(ctx.get());
    return ok == 1 ? 0 : X509_STORE_CTX_get_error(ctx.get());
}

class LeafMintingTest : public ::testing::Test {
protected:
    std::unique_ptr<LeafMinter> Minter(tls::LocalCa ca, size_t capacity = LeafMinter::kDefaultCapacity) {
        auto minter = std::make_unique<LeafMinter>(std::move(ca), capacity);
        EXPECT_TRUE(minter->ok()) << minter->error();
        return minter;
    }
};

TEST_F(LeafMintingTest, LeafVerifiesForItsNameOnlyAsAServerCertificate) {
    tls::LocalCa ca = MakeTestCa("mint test CA");
    tls::CertPtr anchor = tls::ShareCert(ca.cert.get());
    auto minter = Minter(std::move(ca));
    struct Case {
        const char* name;
        const char* other;
    };
    for (const Case& c : {Case{"www.example.test", "example.test"}, Case{"127.0.0.1", "127.0.0.2"},
                          Case{"::1", "::2"}, Case{"a-b_c.d", "www.a-b_c.d"}}) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto leaf = minter->Leaf(c.name, &error);
        ASSERT_TRUE(leaf) << error;
        EXPECT_EQ(VerifyAsServer(leaf->cert.get(), anchor.get(), c.name), X509_V_OK);
        int wrong = VerifyAsServer(leaf->cert.get(), anchor.get(), c.other);
        EXPECT_TRUE(wrong == X509_V_ERR_HOSTNAME_MISMATCH || wrong == X509_V_ERR_IP_ADDRESS_MISMATCH) << wrong;
        EXPECT_NE(X509_get_extended_key_usage(leaf->cert.get()) & XKU_SSL_SERVER, 0u);
        EXPECT_EQ(X509_check_ca(leaf->cert.get()), 0);
        // Signed by the CA, with the one leaf key of the process.
        EXPECT_EQ(X509_check_issued(anchor.get(), leaf->cert.get()), X509_V_OK);
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(leaf->cert.get()), minter->leaf_key()), 1);
    }
}

TEST_F(LeafMintingTest, ValidityStartsAnHourBackAndStaysWithin397DaysAndTheCa) {
    const std::time_t now = std::time(nullptr);
    struct Case {
        std::time_t ca_end;
        std::time_t expected_end;  // from now
    };
    for (const Case& c : {Case{5 * 365 * kDay, 397 * kDay - 3600}, Case{30 * kDay, 30 * kDay}}) {
        auto minter = Minter(MakeTestCa("dates CA", -kDay, c.ca_end));
        std::string error;
        auto leaf = minter->Leaf("dates.test", &error);
        ASSERT_TRUE(leaf) << error;
        std::time_t begin = tls::CertificateNotBefore(leaf->cert.get());
        std::time_t end = tls::CertificateNotAfter(leaf->cert.get());
        EXPECT_NEAR(static_cast<double>(begin), static_cast<double>(now - 3600), 5);
        EXPECT_NEAR(static_cast<double>(end), static_cast<double>(now + c.expected_end), 5);
        EXPECT_LE(end - begin, 397 * kDay);
        EXPECT_EQ(leaf->not_after, end);
    }
}

TEST_F(LeafMintingTest, ExpiredCaAndUnusableNamesMintNothing) {
    auto expired = Minter(MakeTestCa("old CA", -20 * kDay, -kDay));
    std::string error;
    EXPECT_FALSE(expired->Leaf("site.test", &error));
    EXPECT_NE(error.find("expired"), std::string::npos) << error;

    auto minter = Minter(MakeTestCa("names CA"));
    for (const std::string& bad : {std::string(), std::string("a b"), std::string("a..b"), std::string(".a"),
                                   std::string("a\0b", 3), std::string("x,DNS:evil.test"), std::string(10240, 'a'),
                                   std::string(64, 'a') + ".test", std::string("[::1]")}) {
        error.clear();
        EXPECT_FALSE(minter->Leaf(bad, &error)) << bad.size();
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(minter->Status().minted, 0u);
}

TEST_F(LeafMintingTest, CacheReusesLeavesIgnoringCaseAndDropsTheLeastRecent) {
    auto minter = Minter(MakeTestCa("cache CA"), 2);
    std::string error;
    auto a = minter->Leaf("a.test", &error);
    EXPECT_EQ(minter->Leaf("A.TEST", &error), a);
    auto b = minter->Leaf("b.test", &error);
    EXPECT_EQ(minter->Leaf("a.test", &error), a);  // a is now the most recent
    minter->Leaf("c.test", &error);                // drops b
    EXPECT_EQ(minter->Leaf("a.test", &error), a);
    EXPECT_NE(minter->Leaf("b.test", &error), b);
    tls::LeafCacheStatus status = minter->Status();
    EXPECT_EQ(status.cached, 2u);
    EXPECT_EQ(status.minted, 4u);
    EXPECT_EQ(status.earliest_expiry, std::min(a->not_after, minter->Leaf("b.test", &error)->not_after));
}

TEST_F(LeafMintingTest, ManyThreadsShareOneCache) {
    auto minter = Minter(MakeTestCa("threads CA"), 16);
    tls::CertPtr anchor = tls::ShareCert(minter->ca_cert());
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                std::string name = "h" + std::to_string((i * 7 + t) % 24) + ".test", error;
                auto leaf = minter->Leaf(name, &error);
                if (!leaf || VerifyAsServer(leaf->cert.get(), anchor.get(), name) != X509_V_OK) ++bad;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(minter->Status().cached, 16u);
}

TEST_F(LeafMintingTest, StatusShowsTheCaAndWarnsBeforeItOrALeafExpires) {
    const std::time_t now = std::time(nullptr);
    EXPECT_NE(tls::InspectionStatusHtml(nullptr, nullptr, now).find("off"), std::string::npos);

    tls::InspectionPolicy policy;
    policy.AddNoInspect("bank.test");
    auto lasting = Minter(MakeTestCa("long CA", -kDay, 3 * 365 * kDay));
    std::string error;
    lasting->Leaf("<x>.test", &error);  // refused: no such name gets into the page
    ASSERT_TRUE(lasting->Leaf("site.test", &error));
    std::string page = tls::InspectionStatusHtml(lasting.get(), &policy, now);
    EXPECT_NE(page.find("on"), std::string::npos);
    EXPECT_NE(page.find(tls::Sha256Fingerprint(lasting->ca_cert())), std::string::npos);
    EXPECT_NE(page.find(tls::FormatUtc(tls::CertificateNotAfter(lasting->ca_cert()))), std::string::npos);
    EXPECT_NE(page.find("bank.test"), std::string::npos);
    EXPECT_EQ(page.find("Warning"), std::string::npos) << page;
    // A year on, the leaf minted today is near its end.
    EXPECT_NE(tls::InspectionStatusHtml(lasting.get(), &policy, now + 380 * kDay).find("site.test expires in"),
              std::string::npos);

    auto ending = Minter(MakeTestCa("short CA", -kDay, 20 * kDay));
    ASSERT_TRUE(ending->Leaf("site.test", &error));
    page = tls::InspectionStatusHtml(ending.get(), nullptr, now);
    EXPECT_NE(page.find("Warning: the local CA expires in "), std::string::npos) << page;
    EXPECT_NE(page.find("site.test expires"), std::string::npos) << page;
}

}  // namespace
}  // namespace vantrel::testing
