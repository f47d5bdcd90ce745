// `vantrel ca`: the files it makes, their modes, keeping or replacing an existing CA, and what the
// certificate says (read back with OpenSSL).
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "certificate_builder.h"
#include "local_ca.h"
#include "test_support.h"
#include "tls_test_support.h"

namespace vantrel::testing {
namespace {

class CaCommandTest : public ::testing::Test {
protected:
    ProcessResult Ca(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"ca"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProcess(BuiltProgramPath("vantrel"), all, {"XDG_DATA_HOME=" + data_.path()});
    }
    std::string Dir() const { return data_.File("vantrel"); }
    static int Mode(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    static void ExpectNoKey(const ProcessResult& r) {
        EXPECT_EQ(r.out.find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(r.err.find("PRIVATE KEY"), std::string::npos);
    }

    TempDirectory data_;
};

TEST_F(CaCommandTest, InitMakesKeyOwnerOnlyInAPrivateDirectoryWhateverTheUmask) {
    // A permissive umask must not widen the key; a strict one must not hide the certificate.
    for (mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        mode_t old = umask(mask);
        ProcessResult r = Ca({"init", "--force"});
        umask(old);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectNoKey(r);
        EXPECT_EQ(Mode(Dir()), 0700);
        EXPECT_EQ(Mode(tls::CaKeyPath(Dir())), 0600);
        EXPECT_EQ(Mode(tls::CaCertificatePath(Dir())), 0644);
    }
    // No temporary file is left beside them.
    EXPECT_EQ(RunProcess("/bin/sh", {"-c", "ls " + Dir()}).out, "ca-key.pem\nca.pem\n");
}

TEST_F(CaCommandTest, ExistingWiderDirectoryIsNarrowed) {
    ASSERT_EQ(mkdir(Dir().c_str(), 0755), 0);
    chmod(Dir().c_str(), 0755);
    ASSERT_EQ(Ca({"init"}).exitCode, 0);
    EXPECT_EQ(Mode(Dir()), 0700);
}

TEST_F(CaCommandTest, SecondInitKeepsTheFirstCaAndForceReplacesIt) {
    ASSERT_EQ(Ca({"init"}).exitCode, 0);
    const std::string cert = ReadWholeFile(tls::CaCertificatePath(Dir()));
    const std::string key = ReadWholeFile(tls::CaKeyPath(Dir()));
    ASSERT_FALSE(cert.empty());
    ASSERT_FALSE(key.empty());

    ProcessResult again = Ca({"init"});
    EXPECT_EQ(again.exitCode, 6);
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_EQ(ReadWholeFile(tls::CaCertificatePath(Dir())), cert);
    EXPECT_EQ(ReadWholeFile(tls::CaKeyPath(Dir())), key);

    ASSERT_EQ(Ca({"init", "--force"}).exitCode, 0);
    EXPECT_NE(ReadWholeFile(tls::CaCertificatePath(Dir())), cert);
    EXPECT_NE(ReadWholeFile(tls::CaKeyPath(Dir())), key);
    tls::LocalCa ca;
    std::string error;
    EXPECT_TRUE(tls::LoadLocalCa(Dir(), &ca, &error)) << error;
}

TEST_F(CaCommandTest, CertificateIsAnEcP256RootForLeavesOnlyValidTenYears) {
    ASSERT_EQ(Ca({"init"}).exitCode, 0);
    tls::LocalCa ca;
    std::string error;
    ASSERT_TRUE(tls::LoadLocalCa(Dir(), &ca, &error)) << error;
    X509* cert = ca.cert.get();
    EXPECT_EQ(X509_check_ca(cert), 1);
    EXPECT_EQ(X509_get_pathlen(cert), 0);
    EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
    char group[64] = {};
    size_t n = 0;
    ASSERT_EQ(EVP_PKEY_get_group_name(ca.key.get(), group, sizeof group, &n), 1);
    EXPECT_STREQ(group, "prime256v1");
    double years = static_cast<double>(tls::CertificateNotAfter(cert) - std::time(nullptr)) / (365.25 * 86400);
    EXPECT_NEAR(years, 10.0, 0.01);
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    EXPECT_NE(std::string(subject).find("filtering proxy"), std::string::npos) << subject;
    // Self-signed and verifiable as its own anchor.
    EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(cert)), 1);
}

TEST_F(CaCommandTest, ShowAndExportPrintTheCertificateOnly) {
    ProcessResult none = Ca({"show"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("vantrel ca init"), std::string::npos) << none.err;

    ASSERT_EQ(Ca({"init"}).exitCode, 0);
    const std::string pem = ReadWholeFile(tls::CaCertificatePath(Dir()));
    ProcessResult exported = Ca({"export"});
    EXPECT_EQ(exported.exitCode, 0);
    EXPECT_EQ(exported.out, pem);
    ExpectNoKey(exported);

    ProcessResult shown = Ca({"show"});
    EXPECT_EQ(shown.exitCode, 0);
    ExpectNoKey(shown);
    tls::CertPtr cert = tls::ReadCertificatePem(pem);
    ASSERT_TRUE(cert);
    EXPECT_NE(shown.out.find(tls::Sha256Fingerprint(cert.get())), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(tls::CaCertificatePath(Dir())), std::string::npos);
    EXPECT_NE(shown.out.find(tls::FormatUtc(tls::CertificateNotAfter(cert.get()))), std::string::npos);
}

TEST_F(CaCommandTest, ShowWarnsOfACaEndingWithinThirtyDaysAndOfAKeyOpenToOthers) {
    ASSERT_EQ(Ca({"init"}).exitCode, 0);
    ProcessResult fresh = Ca({"show"});
    EXPECT_EQ(fresh.exitCode, 0);
    EXPECT_EQ(fresh.err, "") << "a ten-year CA with a private key is nothing to warn of";

    tls::LocalCa ending = MakeTestCa("ending CA", -kDay, 20 * kDay);
    ASSERT_TRUE(WriteWholeFile(tls::CaCertificatePath(Dir()), tls::CertificatePem(ending.cert.get())));
    ASSERT_TRUE(WriteWholeFile(tls::CaKeyPath(Dir()), tls::PrivateKeyPem(ending.key.get())));
    ASSERT_EQ(chmod(tls::CaKeyPath(Dir()).c_str(), 0644), 0);
    ProcessResult shown = Ca({"show"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.err.find("warning: the CA expires in "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(tls::FormatUtc(tls::CertificateNotAfter(ending.cert.get()))), std::string::npos);
    EXPECT_NE(shown.err.find("chmod 600 " + tls::CaKeyPath(Dir())), std::string::npos) << shown.err;
    ExpectNoKey(shown);
}

// The proxy itself refuses to start on a key others may read, and says how to mend it. (The
// listen address is one this machine does not have, so a proxy that did start ends at once.)
TEST_F(CaCommandTest, ProxyRefusesAKeyOpenToOthers) {
    ASSERT_EQ(Ca({"init"}).exitCode, 0);
    ASSERT_EQ(chmod(tls::CaKeyPath(Dir()).c_str(), 0640), 0);
    ProcessResult r = RunProcess(BuiltProgramPath("vantrel"),
                                 {"proxy", "--inspect-tls", "--listen", "192.0.2.1:1", "--module",
                                  BuiltModulePath("vantrel_adblock")},
                                 {"XDG_DATA_HOME=" + data_.path()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("the CA key " + tls::CaKeyPath(Dir()) + " is readable by others (mode 0640); make it "
                         "yours alone: chmod 600 " + tls::CaKeyPath(Dir())),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("cannot listen"), std::string::npos) << r.err;
}

TEST_F(CaCommandTest, BadArgumentsAreUsageErrors) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"make"}, {"show", "--force"}, {"init", "-f"}}) {
        ProcessResult r = Ca(args);
        EXPECT_EQ(r.exitCode, 1) << (args.empty() ? "" : args[0]);
    }
    EXPECT_FALSE(FileExists(Dir()));
}

TEST(LocalCaTest, KeyOpenToGroupOrOthersIsRefused) {
    TempDirectory dir;
    std::string error;
    ASSERT_EQ(tls::InitLocalCa(dir.path(), false, &error), tls::CaInitResult::kMade) << error;
    const std::string key = tls::CaKeyPath(dir.path());
    struct Case {
        mode_t mode;
        const char* fault;  // empty: loads
    };
    for (const Case& c : {Case{0600, ""}, Case{0400, ""}, Case{0700, ""}, Case{0644, "is readable by others (mode 0644)"},
                          Case{0640, "is readable by others (mode 0640)"}, Case{0604, "is readable by others"},
                          Case{0620, "is writable by others (mode 0620)"}, Case{0610, "is open to others"}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
        tls::LocalCa ca;
        error.clear();
        EXPECT_EQ(tls::LoadLocalCa(dir.path(), &ca, &error), c.fault[0] == '\0') << error;
        if (c.fault[0] != '\0') {
            EXPECT_NE(error.find(c.fault), std::string::npos) << error;
            EXPECT_NE(error.find("chmod 600 " + key), std::string::npos) << error;
            EXPECT_EQ(error.find("PRIVATE KEY"), std::string::npos);
            EXPECT_FALSE(ca.key);
        }
    }
}

TEST(LocalCaTest, KeyThatDoesNotBelongToTheCertificateIsRefused) {
    TempDirectory a, b;
    std::string error;
    ASSERT_EQ(tls::InitLocalCa(a.path(), false, &error), tls::CaInitResult::kMade) << error;
    ASSERT_EQ(tls::InitLocalCa(b.path(), false, &error), tls::CaInitResult::kMade) << error;
    ASSERT_TRUE(WriteWholeFile(tls::CaKeyPath(a.path()), ReadWholeFile(tls::CaKeyPath(b.path()))));
    tls::LocalCa ca;
    EXPECT_FALSE(tls::LoadLocalCa(a.path(), &ca, &error));
    EXPECT_NE(error.find("does not belong"), std::string::npos) << error;
    ASSERT_TRUE(WriteWholeFile(tls::CaKeyPath(a.path()), "not a key"));
    EXPECT_FALSE(tls::LoadLocalCa(a.path(), &ca, &error));
    EXPECT_EQ(error.find("not a key"), std::string::npos) << "key file content in the error: " << error;
}

}  // namespace
}  // namespace vantrel::testing
