// Loading family modules by file, with and without the trust verifier, over the real stand-ins.
#include <gtest/gtest.h>

#include <string>

#include "installation_fixture.h"
#include "platform/module_loader.h"
#include "platform/os.h"
#include "test_support.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace {

using testing::ModuleProbe;
using testing::RegistryHeader;
using testing::RegistrySection;
using testing::RegQuoted;
using testing::TestInstallation;
using testing::TestRegistry;

// A loader whose verifier's state the test can see.
class InspectableTrustedLoader : public CTrustedModuleLoader {
public:
    // Together with HoldsVerifierModule this tells two cases apart: no verifier module at all, and
    // a module that was loaded but whose verifier did not start.
    bool HasVerifier() const { return m_pVerifier != nullptr; }
    bool HoldsVerifierModule() const { return m_verifierLoader.HoldsModule(); }
};

// Each test gets its own fixture object and so its own installation, which is why tests may
// overwrite or delete modules and the manifest freely. The loaders are locals of the test body, so
// they are gone before m_install is destroyed.
class ModuleLoaderTest : public ::testing::Test {
protected:
    // The registry text that tells the loaders where the installation is. A test has to put it
    // into a TestRegistry before it calls LoadFamilyModule.
    std::string Registry() const { return RegistryHeader() + m_install.InstalledAppsSection(); }

    TestInstallation m_install;
};

TEST_F(ModuleLoaderTest, PlainLoaderLoadsBindsAndKeepsItsFirstModule) {
    CModuleLoader loader;
    EXPECT_EQ(loader.LoadModule(nullptr), RESULT_INVALID_ARGUMENT);
    void* object = nullptr;
    // Without a module there is nothing to ask for a factory, so the call fails on its arguments.
    EXPECT_EQ(loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, &object),
              RESULT_INVALID_ARGUMENT);
    // A failed load leaves the loader empty, and the same loader can then load another file.
    EXPECT_EQ(loader.LoadModule(m_install.File("missing.dll").c_str()), RESULT_MODULE_NOT_FOUND);
    EXPECT_FALSE(loader.HoldsModule());

    ASSERT_EQ(loader.LoadModule(m_install.File("kvSet.dll").c_str()), RESULT_OK);
    EXPECT_TRUE(loader.IsLoaded());
    // Already loaded: any path, even one that does not exist, keeps the first module.
    EXPECT_EQ(loader.LoadModule(m_install.File("kvVrTrst.dll").c_str()), RESULT_OK);
    EXPECT_EQ(loader.LoadModule(m_install.File("missing.dll").c_str()), RESULT_OK);
    // The settings manager can only come from kvSet.dll, so this also shows that the two loads
    // above did not replace the module.
    ASSERT_EQ(loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, &object), RESULT_OK);
    ASSERT_NE(object, nullptr);
    // The object's code lives in the module, so it must be released before UnloadModule; a later
    // call would run into unmapped memory.
    static_cast<ISettingsManager*>(object)->Release();

    EXPECT_EQ(loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, nullptr),
              RESULT_INVALID_ARGUMENT);
    loader.UnloadModule();
    EXPECT_FALSE(loader.HoldsModule());
    EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvSet.dll")));
}

TEST_F(ModuleLoaderTest, ModuleWithoutObjectCountIsUnloadedAgain) {
    // The broken module takes the place of kvSet.dll. It can be mapped but lacks an entry the
    // loader requires, so the loader has to undo the mapping before it reports the error.
    m_install.Copy("broken_no_object_count.dll", "kvSet.dll");
    CModuleLoader loader;
    EXPECT_EQ(loader.LoadModule(m_install.File("kvSet.dll").c_str()), RESULT_ENTRY_NOT_FOUND);
    EXPECT_FALSE(loader.HoldsModule());
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvSet.dll")));
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, &object),
              RESULT_INVALID_ARGUMENT);
}

// The probes read how many objects a module has alive. A factory counts as one, so a count above
// the expected number after CreateObject means that some path forgot to release it.
TEST_F(ModuleLoaderTest, CreateObjectReleasesTheFactoryOnEveryPath) {
    m_install.Copy("broken_factory_refuses.dll", "refuses.dll");
    ModuleProbe refusing(m_install.File("refuses.dll"));
    ModuleProbe settings(m_install.File("kvSet.dll"));
    ASSERT_TRUE(refusing.ok() && settings.ok());

    CModuleLoader failing;
    ASSERT_EQ(failing.LoadModule(m_install.File("refuses.dll").c_str()), RESULT_OK);
    // Starting from a non-null value makes the null check below meaningful: CreateObject must
    // clear the output itself when it fails.
    void* object = reinterpret_cast<void*>(1);
    // Here the factory is obtained but refuses to create the object, so the release has to happen
    // on the error path too.
    EXPECT_EQ(failing.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, &object),
              RESULT_NO_INTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(refusing.Objects(), 0) << "the factory was not released";

    CModuleLoader loader;
    ASSERT_EQ(loader.LoadModule(m_install.File("kvSet.dll").c_str()), RESULT_OK);
    // GetFactory's own failure comes back unchanged.
    object = reinterpret_cast<void*>(1);
    // The module does not know this object id, so the call fails before there is a factory. The
    // call after it gets a factory but asks for an interface the object lacks, which gives
    // RESULT_NO_INTERFACE instead.
    EXPECT_EQ(loader.CreateObject(&TRUST_VERIFIER_ID, &SETTINGS_MANAGER_INTERFACE_ID, &object),
              RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &TRUST_VERIFIER_ID, &object), RESULT_NO_INTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(settings.Objects(), 0);
    ASSERT_EQ(loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, &object), RESULT_OK);
    // A factory still held would make this 2.
    EXPECT_EQ(settings.Objects(), 1) << "only the manager may be left";
    static_cast<ISettingsManager*>(object)->Release();
    EXPECT_EQ(settings.Objects(), 0);
}

// LoadFamilyModule takes only a file name and finds the directory through the registry. A missing
// entry and a path that is too long both come back as module not found, and the same loader still
// succeeds once the entry is right.
TEST_F(ModuleLoaderTest, FamilyModulesComeFromTheInstallationDirectory) {
    CModuleLoader loader;
    {
        // Only the header, without the section that names the installation directory.
        TestRegistry reg(RegistryHeader());
        EXPECT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_MODULE_NOT_FOUND);
    }
    {
        // A directory and file name together too long for the path buffer.
        std::string deep = m_install.Directory() + std::string(1, os::PATH_SEPARATOR) + std::string(250, 'd');
        TestRegistry reg(RegistryHeader() + RegistrySection("HKEY_LOCAL_MACHINE\\Software\\Quorvane\\InstalledApps",
                                                            {{"Tessmar", RegQuoted(deep)}}));
        EXPECT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_MODULE_NOT_FOUND);
    }
    TestRegistry reg(Registry());
    EXPECT_EQ(loader.LoadFamilyModule(nullptr), RESULT_INVALID_ARGUMENT);
    ASSERT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_OK);
    EXPECT_TRUE(testing::IsModuleMapped(m_install.File("kvSet.dll")));
}

// The trusted loader keeps the verifier's module in a second loader of its own, so two modules are
// mapped after one load. The inner block ends the loader while the registry is still in place, and
// both mappings must go with it.
TEST_F(ModuleLoaderTest, TrustedLoaderAcceptsAListedModuleAndUnloadsBothAtDestruction) {
    TestRegistry reg(Registry());
    {
        InspectableTrustedLoader loader;
        ASSERT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_OK);
        EXPECT_TRUE(loader.HasVerifier());
        EXPECT_TRUE(testing::IsModuleMapped(m_install.File("kvSet.dll")));
        EXPECT_TRUE(testing::IsModuleMapped(m_install.File("kvVrTrst.dll")));
        EXPECT_EQ(loader.VerifyModuleFile(nullptr), RESULT_INVALID_ARGUMENT);
    }
    EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvSet.dll")));
    EXPECT_FALSE(testing::IsModuleMapped(m_install.File("kvVrTrst.dll")));
}

// Each manifest leaves the module on disk unchanged, so only the manifest can cause the refusal.
// One bad or conflicting line is enough to refuse the module, even beside a line that matches it.
TEST_F(ModuleLoaderTest, TrustedLoaderRefusesWhatTheManifestDoesNotVouchFor) {
    TestRegistry reg(Registry());
    const std::string settings = m_install.File("kvSet.dll");
    const std::string goodLine = testing::Sha256OfFile(settings) + "  kvSet.dll\n";
    std::string otherHash = testing::Sha256OfFile(settings);
    // Changing one digit keeps the hash well formed and of the right length, so the refusal comes
    // from the comparison and not from parsing.
    otherHash[0] = otherHash[0] == '0' ? '1' : '0';
    // The present flag separates a manifest that does not exist from one that exists but is empty;
    // the text is empty in both cases.
    struct Case {
        const char* what;
        std::string manifest;
        bool present;
    };
    const Case cases[] = {
        {"missing manifest", "", false},
        {"empty manifest", "", true},
        {"not listed", testing::Sha256OfFile(m_install.File("kvVrTrst.dll")) + "  kvVrTrst.dll\n", true},
        {"different hash", otherHash + "  kvSet.dll\n", true},
        {"malformed line beside a good one", goodLine + "not a manifest line\n", true},
        {"short hash", goodLine.substr(2), true},
        {"conflicting lines", goodLine + otherHash + " *kvSet.dll\n", true},
    };
    for (const Case& c : cases) {
        // The installation comes with a valid manifest, which would otherwise still be there for
        // the first case.
        std::remove(m_install.File("trusted-modules.sha256").c_str());
        if (c.present) m_install.WriteManifestText(c.manifest);
        // A new loader for each case, because one that already held a module would return
        // RESULT_OK without checking again.
        CTrustedModuleLoader loader;
        EXPECT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_MODULE_UNTRUSTED) << c.what;
        EXPECT_FALSE(loader.HoldsModule()) << c.what;
        EXPECT_FALSE(testing::IsModuleMapped(settings)) << c.what;
    }
    // The same checks accept binary-mode lines, CR LF ends and blank lines.
    m_install.WriteManifestText("\r\n" + testing::Sha256OfFile(settings) + " *kvSet.dll\r\n\r\n");
    CTrustedModuleLoader loader;
    EXPECT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_OK);
}

TEST_F(ModuleLoaderTest, OneChangedByteAfterHashingIsRefused) {
    TestRegistry reg(Registry());
    const std::string settings = m_install.File("kvSet.dll");
    std::string bytes = testing::ReadWholeFile(settings);
    ASSERT_GT(bytes.size(), 100u);
    // Flipping the lowest bit changes the byte whatever its value, for example 0x41 to 0x40, and
    // leaves the file size as it was. The manifest still holds the hash of the old contents.
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(testing::WriteWholeFile(settings, bytes));

    CTrustedModuleLoader loader;
    EXPECT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_MODULE_UNTRUSTED);
    EXPECT_FALSE(loader.HoldsModule());
    EXPECT_FALSE(testing::IsModuleMapped(settings));
}

TEST_F(ModuleLoaderTest, WithoutAVerifierOnlyExistenceIsChecked) {
    TestRegistry reg(Registry());
    std::remove(m_install.File("kvVrTrst.dll").c_str());
    // With the manifest gone as well, a successful load shows that it is not consulted when there
    // is no verifier.
    std::remove(m_install.File("trusted-modules.sha256").c_str());
    {
        InspectableTrustedLoader loader;
        ASSERT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_OK);
        EXPECT_FALSE(loader.HasVerifier());
    }
    // The first loader has already left its block, so it no longer holds this file. A new one is
    // needed because a loaded loader would not look at the disk again.
    std::remove(m_install.File("kvSet.dll").c_str());
    InspectableTrustedLoader loader;
    EXPECT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_MODULE_NOT_FOUND);
    EXPECT_FALSE(loader.HoldsModule());
}

// Three states are checked here: the verifier module stays loaded, the verifier pointer stays
// null, and no object of that module stays alive. Checking then falls back to whether the file
// exists.
TEST_F(ModuleLoaderTest, VerifierThatWillNotStartIsReleasedAndSkipped) {
    // This verifier would refuse every file, but it never answers Start with 1.
    m_install.Copy("broken_verifier_no_start.dll", "kvVrTrst.dll");
    std::remove(m_install.File("trusted-modules.sha256").c_str());
    TestRegistry reg(Registry());
    ModuleProbe verifier(m_install.File("kvVrTrst.dll"));
    ASSERT_TRUE(verifier.ok());

    InspectableTrustedLoader loader;
    ASSERT_EQ(loader.LoadFamilyModule(SETTINGS_MODULE_NAME), RESULT_OK);
    EXPECT_FALSE(loader.HasVerifier());
    EXPECT_TRUE(loader.HoldsVerifierModule());
    EXPECT_EQ(verifier.Objects(), 0) << "the unstarted verifier or its factory was kept";
    // The next check tries again, and again goes on without it.
    EXPECT_EQ(loader.VerifyModuleFile(m_install.File("kvSet.dll").c_str()), RESULT_OK);
    EXPECT_EQ(loader.VerifyModuleFile(m_install.File("missing.dll").c_str()), RESULT_MODULE_NOT_FOUND);
    // Each of the two checks above created a verifier again, so a missing release would show up
    // here.
    EXPECT_EQ(verifier.Objects(), 0);
}

// Uses the verifier directly through a plain loader, without the trusted loader's own start logic.
// It refuses files until Start has been called with 1, and a failed Start(2) neither starts it nor
// prevents the later Start(1).
TEST_F(ModuleLoaderTest, TrustVerifierStartsOnlyWithOneAndRefusesUntilStarted) {
    TestRegistry reg(Registry());
    CModuleLoader loader;
    ASSERT_EQ(loader.LoadModule(m_install.File("kvVrTrst.dll").c_str()), RESULT_OK);
    void* object = nullptr;
    // The same id names both the object and its interface.
    ASSERT_EQ(loader.CreateObject(&TRUST_VERIFIER_ID, &TRUST_VERIFIER_ID, &object), RESULT_OK);
    auto* verifier = static_cast<ITrustVerifier*>(object);
    const std::string settings = m_install.File("kvSet.dll");
    EXPECT_EQ(verifier->CheckModuleFile(settings.c_str(), TRUST_CHECK_MODE), TRUST_REFUSED);
    EXPECT_NE(verifier->Start(2), TRUST_START_OK);
    EXPECT_EQ(verifier->CheckModuleFile(settings.c_str(), TRUST_CHECK_MODE), TRUST_REFUSED);
    EXPECT_EQ(verifier->Start(1), TRUST_START_OK);
    EXPECT_NE(verifier->CheckModuleFile(settings.c_str(), TRUST_CHECK_MODE), TRUST_REFUSED);
    // Once started, the verifier still refuses a file that does not exist and a null path.
    EXPECT_EQ(verifier->CheckModuleFile(m_install.File("missing.dll").c_str(), TRUST_CHECK_MODE), TRUST_REFUSED);
    EXPECT_EQ(verifier->CheckModuleFile(nullptr, TRUST_CHECK_MODE), TRUST_REFUSED);
    // A count of 0 shows that the test held the last reference. The release comes before the
    // loader is destroyed at the end of the test, while the verifier's code is still mapped.
    EXPECT_EQ(verifier->Release(), 0);
}

}  // namespace
}  // namespace vantrel
