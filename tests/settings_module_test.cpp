// The settings module stand-in (kvSet.dll) as the reload sees it: key and value lists in the store's
// order, the name length protocol, numbers, and a count of every object it hands out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "installation_fixture.h"
#include "kv_set_results.h"
#include "platform/module_loader.h"
#include "platform/os.h"
#include "test_support.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace {

using testing::Dword;
using testing::RegistryNames;
using testing::RegistryHeader;
using testing::RegistrySection;
using testing::TestInstallation;
using testing::TestRegistry;

// Puts a test registry in place, loads the module twice (once through CModuleLoader, once through
// a plain handle for its object counter) and creates one settings manager for each test. From that
// manager the tests open keys, key lists and value lists, and compare what comes back with the
// seeded registry. Objects are reference counted: a test releases what it opened, and TearDown
// then expects the manager to be the last one alive. The count is read before the module is
// unloaded, because the counter is code inside it.
const std::string SETTINGS = "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings";

class SettingsModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seeded names are deliberately out of order: Zeta, alpha, Mid matches neither a
        // byte-wise sort (Mid, Zeta, alpha) nor one that ignores case (alpha, Mid, Zeta), so a
        // module that sorted its lists would be caught.
        std::string text = RegistryHeader() + m_install.InstalledAppsSection() +
                           RegistrySection(SETTINGS + "\\Store\\Zeta", {}) +
                           RegistrySection(SETTINGS + "\\Store\\alpha", {}) +
                           RegistrySection(SETTINGS + "\\Store\\Mid", {{"z-last", Dword(1)},
                                                                       {"a-first", Dword(0xFFFFFFFF)},
                                                                       {"text", "\"12\""},
                                                                       {"binary", "hex:01,00,00,00"},
                                                                       {"twelve", Dword(12)}});
        m_registry.reset(new TestRegistry(text));
        ASSERT_EQ(m_loader.LoadModule(m_install.File("kvSet.dll").c_str()), RESULT_OK);
        // The handle is stored within the call, so TearDown can free it even when the symbol is
        // not found and the assertion below ends SetUp.
        m_count = reinterpret_cast<GetObjectCountFn>(os::GetSymbol(m_probe = os::LoadModule(m_install.File("kvSet.dll").c_str()), "GetObjectCount"));
        ASSERT_NE(m_count, nullptr);
        void* object = nullptr;
        ASSERT_EQ(m_loader.CreateObject(&SETTINGS_MANAGER_OBJECT_ID, &SETTINGS_MANAGER_INTERFACE_ID, &object), RESULT_OK);
        m_manager = static_cast<ISettingsManager*>(object);
    }
    // Also runs when SetUp stopped at a failed assertion, hence the null checks. A result other
    // than 0 from Release means a test kept an extra reference to the manager.
    void TearDown() override {
        if (m_manager != nullptr) {
            EXPECT_EQ(m_manager->Release(), 0);
        }
        if (m_count != nullptr) {
            EXPECT_EQ(m_count(), 0) << "an object of the settings module is still alive";
        }
        m_loader.UnloadModule();
        if (m_probe != nullptr) os::FreeModule(m_probe);
    }

    TestInstallation m_install;
    std::unique_ptr<TestRegistry> m_registry;
    CModuleLoader m_loader;
    os::ModuleHandle m_probe = nullptr;
    GetObjectCountFn m_count = nullptr;
    ISettingsManager* m_manager = nullptr;
};

TEST_F(SettingsModuleTest, KeyListNamesSubkeysInStoreOrder) {
    ISettingsKeyList* list = nullptr;
    ASSERT_EQ(m_manager->OpenKeyList("Store", &list), RESULT_OK);
    // Two objects: the manager and the list.
    EXPECT_EQ(m_count(), 2);
    uint32_t count = 0;
    ASSERT_EQ(list->GetCount(&count), RESULT_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        char name[260];
        // In and out: the buffer's size goes in, terminator included, and the name's length
        // without it comes back.
        uint32_t length = sizeof name;
        ASSERT_EQ(list->GetNameAt(i, name, &length), RESULT_OK);
        EXPECT_EQ(length, std::strlen(name));
        names.push_back(name);
    }
    EXPECT_EQ(names, RegistryNames(std::string(suite::SETTINGS_ROOT_KEY) + "\\Store", false));
#if !defined(_WIN32)
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "Mid"}));  // the registry file's order
#endif
    char name[8];
    uint32_t length = sizeof name;
    // The index equal to count is the first one past the end; it gets a code of its own rather
    // than a general failure.
    EXPECT_EQ(list->GetNameAt(count, name, &length), suite::SETTINGS_NO_MORE_ITEMS);
    EXPECT_EQ(list->Release(), 0);
}

TEST_F(SettingsModuleTest, NameThatDoesNotFitReportsTheSizeNeeded) {
    ISettingsKey* key = nullptr;
    ASSERT_EQ(m_manager->OpenKey("Store\\Mid", &key), RESULT_OK);
    ISettingsValueList* values = nullptr;
    ASSERT_EQ(key->GetValueList(&values), RESULT_OK);
    // Three objects: the manager, the key and its value list.
    EXPECT_EQ(m_count(), 3);
    std::vector<std::string> names;
    uint32_t count = 0;
    ASSERT_EQ(values->GetCount(&count), RESULT_OK);
    for (uint32_t i = 0; i < count; ++i) {
        char name[260];
        uint32_t length = sizeof name, further = 0;
        ASSERT_EQ(values->GetNameAt(i, name, &length, &further), RESULT_OK);
        names.push_back(name);
    }
    EXPECT_EQ(names, RegistryNames(std::string(suite::SETTINGS_ROOT_KEY) + "\\Store\\Mid", true));
    ASSERT_EQ(names.size(), 5u);

    const std::string first = names[0];
    // Filled with a marker so that a refused call can be shown to have written nothing.
    std::vector<char> buffer(first.size() + 4, '#');
    uint32_t further = 0;
    uint32_t length = static_cast<uint32_t>(first.size());  // no room for the terminator
    // For a six-letter name such as z-last, 6 goes in and is refused, and length becomes 7, the
    // size with the terminator. The next call passes that 7 straight back, succeeds, and sets
    // length to 6.
    EXPECT_EQ(values->GetNameAt(0, buffer.data(), &length, &further), suite::SETTINGS_NAME_TOO_LONG);
    EXPECT_EQ(length, first.size() + 1);
    EXPECT_EQ(buffer[0], '#');
    ASSERT_EQ(values->GetNameAt(0, buffer.data(), &length, &further), RESULT_OK);
    EXPECT_EQ(std::string(buffer.data()), first);
    EXPECT_EQ(length, first.size());
    // A null buffer is an error, not a way to ask for the size.
    EXPECT_EQ(values->GetNameAt(0, nullptr, &length, &further), RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(values->Release(), 0);
    EXPECT_EQ(key->Release(), 0);
}

TEST_F(SettingsModuleTest, GetDwordReadsNumbersOnly) {
    ISettingsKey* key = nullptr;
    ASSERT_EQ(m_manager->OpenKey("Store\\Mid", &key), RESULT_OK);
    struct Case {
        const char* name;
        ResultCode result;
        uint32_t value;
    };
    // Failures must leave the caller's 77 alone. The text "12" is not parsed, and the binary value
    // is refused although it has a number's four bytes. 0xFFFFFFFF is an ordinary value, so only
    // the result code tells failure from success. TWELVE finds twelve: names ignore case.
    for (const Case& c : {Case{"twelve", RESULT_OK, 12}, Case{"a-first", RESULT_OK, 0xFFFFFFFFu},
                          Case{"text", suite::SETTINGS_NOT_A_NUMBER, 77}, Case{"binary", suite::SETTINGS_NOT_A_NUMBER, 77},
                          Case{"missing", suite::SETTINGS_VALUE_NOT_FOUND, 77}, Case{"TWELVE", RESULT_OK, 12}}) {
        uint32_t value = 77;
        EXPECT_EQ(key->GetDword(c.name, &value), c.result) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    EXPECT_EQ(key->Release(), 0);
}

TEST_F(SettingsModuleTest, MissingKeysAndForeignIdsAreRefused) {
    // Starts as a non-null junk pointer, so the null seen afterwards must have been written by the
    // failing call.
    ISettingsKey* key = reinterpret_cast<ISettingsKey*>(1);
    EXPECT_EQ(m_manager->OpenKey("Store\\Nowhere", &key), suite::SETTINGS_KEY_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    ISettingsKeyList* list = reinterpret_cast<ISettingsKeyList*>(1);
    EXPECT_EQ(m_manager->OpenKeyList("Nowhere", &list), suite::SETTINGS_KEY_NOT_FOUND);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(m_manager->OpenKey("Store", nullptr), RESULT_INVALID_ARGUMENT);

    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_manager->QueryInterface(&TRUST_VERIFIER_ID, &object), RESULT_NO_INTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(m_manager->QueryInterface(&IID_IObjectBase, &object), RESULT_OK);
    EXPECT_EQ(object, m_manager);
    // The successful query added one reference, so one remains after this Release. Had the refused
    // query above added one too, this would return 2. The object count stays at 1, since it counts
    // objects and not references.
    EXPECT_EQ(m_manager->Release(), 1);
    EXPECT_EQ(m_count(), 1);
}

}  // namespace
}  // namespace vantrel
