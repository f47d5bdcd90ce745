// The registry calls of the platform layer. On Linux they read and write the registry file; on the
// Windows target (under Wine) they are the real registry, filled from the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "test_support.h"

using namespace vantrel;
using vantrel::testing::TestRegistry;

namespace {

// Relative to HKEY_LOCAL_MACHINE, which Key passes as the root; the section lines of the registry
// texts spell out the root in front of it.
const char kRoot[] = "Software\\Quorvane";

// Puts the header line in front of the sections. Without one the text counts as no registry at
// all, as GarbageIsAnEmptyRegistry checks.
std::string Reg(const std::string& body) { return "Windows Registry Editor Version 5.00\r\n\r\n" + body; }

// An open key that closes itself.
struct Key {
    // Stays null when the open fails, which tells the destructor that there is nothing to close.
    os::RegKey handle = nullptr;
    // Kept beside the handle so that a test can check which error an open gave.
    int32_t result = -1;
    Key(const char* path, uint32_t access = os::KEY_READ_ACCESS) {
        result = os::RegOpenKey(os::HkeyLocalMachine(), path, access, &handle);
    }
    // The key is closed at the end of its scope, so a test that needs it closed earlier puts the
    // Key into a block of its own.
    ~Key() {
        if (handle != nullptr) os::RegCloseKey(handle);
    }
    bool open() const { return result == os::ERR_SUCCESS && handle != nullptr; }
};

// An error or a wrong type comes back as text in angle brackets with its number, so that the
// caller's comparison fails and shows the reason. A test that expects a failure passes result and
// looks at the code.
std::string QueryString(os::RegKey key, const char* name, int32_t* result = nullptr) {
    // Zeroed, so that the text ends somewhere even if the stored data brought no terminator.
    char buffer[512] = {};
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    int32_t r = os::RegQueryValue(key, name, &type, reinterpret_cast<uint8_t*>(buffer), &size);
    if (result != nullptr) *result = r;
    if (r != os::ERR_SUCCESS) return "<error " + std::to_string(r) + ">";
    if (type != os::REG_TYPE_SZ) return "<type " + std::to_string(type) + ">";
    return std::string(buffer);
}

uint32_t QueryDword(os::RegKey key, const char* name, int32_t* result = nullptr) {
    // A value that no test expects, so a query that stores nothing cannot pass for a right answer.
    uint32_t value = 0xDEADBEEF;
    uint32_t size = sizeof value;
    uint32_t type = 0;
    int32_t r = os::RegQueryValue(key, name, &type, reinterpret_cast<uint8_t*>(&value), &size);
    if (result != nullptr) *result = r;
    // These are EXPECTs because an ASSERT returns without a value, which a function answering a
    // number cannot do. They also mean that this helper suits only values that must exist.
    EXPECT_EQ(r, os::ERR_SUCCESS) << name;
    EXPECT_EQ(type, os::REG_TYPE_DWORD) << name;
    EXPECT_EQ(size, 4u) << name;
    return value;
}

// The names one of the two enumerations lists, checking each call on the way.
std::vector<std::string> EnumeratedNames(os::RegKey key, int32_t (*enumerate)(os::RegKey, uint32_t, char*, uint32_t*)) {
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
        char name[256];
        // The length goes in as the capacity and comes out as the length of the name without its
        // terminator, so it has to be set again for every call.
        uint32_t length = sizeof name;
        int32_t r = enumerate(key, i, name, &length);
        if (r == os::ERR_NO_MORE_ITEMS) break;
        EXPECT_EQ(r, os::ERR_SUCCESS);
        // The bound on i ends the loop even if the enumeration were never to report its end.
        if (r != os::ERR_SUCCESS || i > 1000) break;
        EXPECT_EQ(length, std::strlen(name));
        names.push_back(name);
    }
    return names;
}

// Both enumerations share one signature, so the walk above serves values here and subkeys in
// SubkeyNames.
std::vector<std::string> ValueNames(os::RegKey key) { return EnumeratedNames(key, os::RegEnumValue); }

// The registry file keeps the order it was written in; Wine's registry sorts names, so there only
// the set of names is compared.
std::vector<std::string> InStoreOrder(std::vector<std::string> names) {
#if defined(_WIN32)
    // Sorts without regard to case, as the registry does: "zeta", "alpha", "Mid" become "alpha",
    // "Mid", "zeta", where a plain byte order would put "Mid" first.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return _stricmp(a.c_str(), b.c_str()) < 0;
    });
#endif
    // Off Windows the expected names pass through unchanged, so there the order is checked too.
    return names;
}

std::vector<std::string> SubkeyNames(os::RegKey key) { return EnumeratedNames(key, os::RegEnumKey); }

// Backslashes are escaped twice, once for C++ and once for the registry text: four in this source
// are two in the file and one in the value. Several tests share this text, so a value or subkey
// added here changes what they enumerate.
const std::string kSample = Reg(
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\r\n"
    "\"DebugLog\"=dword:0000000a\r\n"
    "@=\"the default\"\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Quorvane\\\\\"\r\n"
    "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
    "\"Empty\"=\"\"\r\n"
    "\"Max\"=dword:FFFFFFFF\r\n"
    "\"Blob\"=hex:01,02,ff\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\InstalledApps]\r\n"
    "\"Tessmar\"=\"C:\\\\Tessmar\\\\\"\r\n");

TEST(OsRegistry, ReadsStringsDwordsDefaultAndEscapes) {
    TestRegistry reg(kSample);
    Key key(kRoot);
    ASSERT_TRUE(key.open()) << key.result;
    // The data of a dword is hexadecimal, so 0000000a reads as 10.
    EXPECT_EQ(QueryDword(key.handle, "DebugLog"), 10u);
    EXPECT_EQ(QueryDword(key.handle, "Max"), 0xFFFFFFFFu);
    // The value written as "@" has no name; a null name and an empty one both reach it.
    EXPECT_EQ(QueryString(key.handle, nullptr), "the default");
    EXPECT_EQ(QueryString(key.handle, ""), "the default");
    EXPECT_EQ(QueryString(key.handle, "Path"), "C:\\Program Files\\Quorvane\\");
    EXPECT_EQ(QueryString(key.handle, "Quote"), "say \"hi\"");
    EXPECT_EQ(QueryString(key.handle, "Empty"), "");

    uint8_t blob[8] = {};
    uint32_t size = sizeof blob;
    uint32_t type = 0;
    ASSERT_EQ(os::RegQueryValue(key.handle, "Blob", &type, blob, &size), os::ERR_SUCCESS);
    EXPECT_EQ(type, os::REG_TYPE_BINARY);
    // The size went in as the 8 bytes of the buffer and comes back as the 3 bytes stored, which is
    // the only way to tell the length of binary data.
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(blob[0], 1);
    EXPECT_EQ(blob[2], 0xFF);
}

TEST(OsRegistry, NamesAreCaseInsensitiveAndKeepTheirCase) {
    TestRegistry reg(kSample);
    // The path differs in case from the section line in all three of its parts and must still find
    // the key.
    Key key("SOFTWARE\\quorvane\\INSTALLEDAPPS");
    ASSERT_TRUE(key.open()) << key.result;
    EXPECT_EQ(QueryString(key.handle, "TESSMAR"), "C:\\Tessmar\\");
    // Found as "TESSMAR" above, the value is still listed in the spelling it was written in.
    EXPECT_EQ(ValueNames(key.handle), std::vector<std::string>{"Tessmar"});
    Key parent("software\\QUORVANE");
    ASSERT_TRUE(parent.open());
    EXPECT_EQ(SubkeyNames(parent.handle), std::vector<std::string>{"InstalledApps"});
}

TEST(OsRegistry, AbsentKeysAndValuesAnswerAsWin32) {
    TestRegistry reg(kSample);
    Key missing("Software\\Quorvane\\NoSuchKey");
    EXPECT_EQ(missing.result, os::ERR_FILE_NOT_FOUND);
    // A failed open must leave the handle null, or the destructor of Key would close something
    // that was never opened.
    EXPECT_EQ(missing.handle, nullptr);

    Key key(kRoot);
    ASSERT_TRUE(key.open());
    int32_t result = 0;
    // The returned text is of no interest here; the code behind it is.
    QueryString(key.handle, "NoSuchValue", &result);
    EXPECT_EQ(result, os::ERR_FILE_NOT_FOUND);
}

TEST(OsRegistry, QueryReportsTheSizeNeeded) {
    TestRegistry reg(kSample);
    Key key(kRoot);
    ASSERT_TRUE(key.open());
    // The size of the literal counts its terminator: 26 characters and one more make 27 bytes, the
    // same way the registry counts a string.
    const uint32_t needed = sizeof("C:\\Program Files\\Quorvane\\");  // terminator included

    uint32_t type = 0;
    uint32_t size = 0;
    // Without a data buffer the call is a question for the size, and it succeeds although nothing
    // is copied.
    EXPECT_EQ(os::RegQueryValue(key.handle, "Path", &type, nullptr, &size), os::ERR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, os::REG_TYPE_SZ);

    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    // With a buffer that is too small the same size is reported, but as an error, so a caller can
    // enlarge the buffer and ask again.
    EXPECT_EQ(os::RegQueryValue(key.handle, "Path", nullptr, reinterpret_cast<uint8_t*>(small), &size),
              os::ERR_MORE_DATA);
    EXPECT_EQ(size, needed);

    // A buffer of just the reported size must do, so the size asks for neither too little nor one
    // byte too much.
    std::vector<char> exact(needed);
    size = needed;
    EXPECT_EQ(os::RegQueryValue(key.handle, "Path", nullptr, reinterpret_cast<uint8_t*>(exact.data()), &size),
              os::ERR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_STREQ(exact.data(), "C:\\Program Files\\Quorvane\\");

    uint32_t dword = 0;
    // Numbers follow the same rule: a dword is not cut to two bytes but refused, with 4 as the
    // size needed.
    size = 2;
    EXPECT_EQ(os::RegQueryValue(key.handle, "DebugLog", nullptr, reinterpret_cast<uint8_t*>(&dword), &size),
              os::ERR_MORE_DATA);
    EXPECT_EQ(size, 4u);

    Key apps("Software\\Quorvane\\InstalledApps");
    ASSERT_TRUE(apps.open());
    // "Tessmar" has 7 characters and needs 8 bytes, so this array is short by the terminator
    // alone.
    char name[7];
    uint32_t length = sizeof name;  // "Tessmar" and its terminator do not fit
    EXPECT_EQ(os::RegEnumValue(apps.handle, 0, name, &length), os::ERR_MORE_DATA);
    // Set again because the failed call may have changed it. The key has one value, so index 1 is
    // past the end, and that is reported rather than the lack of room.
    length = sizeof name;
    EXPECT_EQ(os::RegEnumValue(apps.handle, 1, name, &length), os::ERR_NO_MORE_ITEMS);
    length = 4;  // "InstalledApps"
    EXPECT_EQ(os::RegEnumKey(key.handle, 0, name, &length), os::ERR_MORE_DATA);
}

TEST(OsRegistry, ValuesEnumerateInStoreOrderAndDeeperSectionsImplyTheirParents) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Sites\\b.example\\Ads\\Patterns]\n"
                         "\"zeta\"=dword:00000001\n"
                         "\"alpha\"=dword:00000000\n"
                         "\"Mid\"=dword:00000001\n"
                         "\"ALPHA\"=dword:00000001\n"));
    // The text names this deepest key alone; the keys above it come into being with it.
    Key patterns("Software\\Quorvane\\Settings\\Sites\\b.example\\Ads\\Patterns");
    ASSERT_TRUE(patterns.open()) << patterns.result;
    // A repeated name replaces the value and keeps its first place and spelling.
    EXPECT_EQ(ValueNames(patterns.handle), InStoreOrder({"zeta", "alpha", "Mid"}));
    // The later line "ALPHA" brings 1 and replaces the 0 of "alpha", though the list above still
    // shows the first spelling.
    EXPECT_EQ(QueryDword(patterns.handle, "alpha"), 1u);

    Key sites("Software\\Quorvane\\Settings\\Sites");
    ASSERT_TRUE(sites.open()) << sites.result;
    EXPECT_EQ(SubkeyNames(sites.handle), std::vector<std::string>{"b.example"});
    // A key that exists just because a deeper one was written has subkeys but no values.
    EXPECT_TRUE(ValueNames(sites.handle).empty());
}

#if !defined(_WIN32)
// A subkey takes its place where it is first mentioned, even if only as the parent of a deeper
// section, as "(Defaults)" is. "ZZ.EXAMPLE" is the first key again in another case and adds no
// fourth name.
TEST(OsRegistry, SubkeysEnumerateInFileOrderOnLinux) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Sites\\zz.example]\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Sites\\(Defaults)\\Ads]\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Sites\\aa.example]\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Sites\\ZZ.EXAMPLE\\Ads]\n"));
    Key sites("Software\\Quorvane\\Sites");
    ASSERT_TRUE(sites.open());
    EXPECT_EQ(SubkeyNames(sites.handle), (std::vector<std::string>{"zz.example", "(Defaults)", "aa.example"}));
}
#endif

// The variants differ in line ends, comments, blanks, header, letter case and sections, and one
// lacks its last line end. All must give the same two values; the short form dword:2 counts as
// 00000002.
TEST(OsRegistry, LayoutVariantsReadTheSame) {
    const std::vector<std::string> variants = {
        // CR LF, LF, comments, blank lines, blanks around the parts
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\r\n"
        "\"A\"=\"one\"\r\n\"B\"=dword:00000002\r\n",
        "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"A\"=\"one\"\n"
        "\"B\"=dword:00000002",
        "; exported\nWindows Registry Editor Version 5.00\n\n; the root\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n"
        "; a comment between values\n  \"A\" = \"one\"  \n\t\"B\"=dword:2\n\n",
        "REGEDIT4\r\n\r\n[hkey_local_machine\\software\\quorvane]\r\n\"a\"=\"one\"\r\n\"b\"=dword:00000002\r\n",
        // the same key in two sections
        "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"A\"=\"one\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"X\"=\"y\"\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n"
        "\"B\"=dword:00000002\n",
    };
    for (size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE("variant " + std::to_string(i));
        TestRegistry reg(variants[i]);
        Key key(kRoot);
        ASSERT_TRUE(key.open()) << key.result;
        EXPECT_EQ(QueryString(key.handle, "A"), "one");
        EXPECT_EQ(QueryDword(key.handle, "b"), 2u);
        // Counting the values shows that no comment or blank line was taken for one, and that the
        // section in between kept its "X" to itself.
        EXPECT_EQ(ValueNames(key.handle).size(), 2u);
    }
}

// A line that cannot be read costs that line and nothing after it. The dword 123456789, for one,
// has nine hexadecimal digits where 32 bits hold eight.
TEST(OsRegistry, MalformedLinesAreSkippedAndTheRestIsRead) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n"
                         "\"Good1\"=\"kept\"\n"
                         "\"Unterminated=\"x\"\n"
                         "\"NoData\"=\n"
                         "\"BadDword\"=dword:123456789\n"
                         "\"HexDword\"=dword:xyz\n"
                         "\"BadHex\"=hex:1,zz\n"
                         "\"Open\"=\"no end\n"
                         "junk without quotes\n"
                         "\"Word\"=word:1\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Broken\n"
                         "\"Lost\"=\"in a broken section\"\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n"
                         "\"Good2\"=dword:00000007\n"));
    Key key(kRoot);
    ASSERT_TRUE(key.open()) << key.result;
    // "Lost" must not appear: after a section line without its closing bracket, values are dropped
    // rather than added to the section before. The good section line that follows continues the
    // same key, so "Good2" joins "Good1".
    EXPECT_EQ(ValueNames(key.handle), (std::vector<std::string>{"Good1", "Good2"}));
    EXPECT_EQ(QueryString(key.handle, "Good1"), "kept");
    EXPECT_EQ(QueryDword(key.handle, "Good2"), 7u);
    // The section without a closing bracket must not have created the key "Broken" either.
    EXPECT_EQ(SubkeyNames(key.handle), std::vector<std::string>{});
}

TEST(OsRegistry, GarbageIsAnEmptyRegistry) {
    std::string binary;
    // The factor is odd, so each run of 256 steps goes through all byte values, zero and line ends
    // included. The bytes are the same in every run, so a failure can be repeated.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    // Some of these texts lack the header, and then even a well-formed section counts for nothing.
    // The others have it, but no section line that names a usable key.
    const std::vector<std::string> texts = {
        "",
        "[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"A\"=\"no header\"\n",
        binary,
        "Windows Registry Editor Version 5.00\n" + binary,
        "Windows Registry Editor Version 5.00\n[",
        "Windows Registry Editor Version 5.00\n[]\n\"A\"=\"x\"\n[\\\\\\]\n\"B\"=\"y\"\n",
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i));
        TestRegistry reg(texts[i]);
        Key key(kRoot);
        // Unreadable text must look like an absent key and not bring up an error of its own, so
        // callers need to handle one case.
        EXPECT_EQ(key.result, os::ERR_FILE_NOT_FOUND);
    }
}

TEST(OsRegistry, AChangeIsSeenAtTheNextOpen) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"DebugLog\"=dword:00000001\n"));
    {
        // In a block of its own, so that the key is closed before the text is replaced.
        Key key(kRoot);
        ASSERT_TRUE(key.open());
        EXPECT_EQ(QueryDword(key.handle, "DebugLog"), 1u);
    }
    // Changes a value and adds a subkey, so that both kinds of change are looked for after the
    // next open.
    reg.Replace(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"DebugLog\"=dword:00000004\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\New]\n"));
    Key key(kRoot);
    ASSERT_TRUE(key.open());
    EXPECT_EQ(QueryDword(key.handle, "DebugLog"), 4u);
    EXPECT_EQ(SubkeyNames(key.handle), std::vector<std::string>{"New"});
}

TEST(OsRegistry, CreateAndSetThenReopen) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"Keep\"=\"me\"\n"));
    os::RegKey created = nullptr;
    // Neither "Made" nor "Deep" exists yet; one call has to create both.
    ASSERT_EQ(os::RegCreateKey(os::HkeyLocalMachine(), "Software\\Quorvane\\Made\\Deep", os::KEY_ALL_ACCESS_MASK,
                               &created),
              os::ERR_SUCCESS);
    ASSERT_NE(created, nullptr);
    // Holds the two characters that the registry text must escape, so the value comes back equal
    // only if writing and reading agree on the escapes. The size passed includes the terminator.
    const char text[] = "back\\slash \"quoted\"";
    EXPECT_EQ(os::RegSetValue(created, "Text", os::REG_TYPE_SZ, reinterpret_cast<const uint8_t*>(text), sizeof text),
              os::ERR_SUCCESS);
    uint32_t number = 0x01020304;
    EXPECT_EQ(os::RegSetValue(created, "Number", os::REG_TYPE_DWORD, reinterpret_cast<const uint8_t*>(&number), 4),
              os::ERR_SUCCESS);
    const uint8_t bytes[] = {0, 1, 0xFE};
    EXPECT_EQ(os::RegSetValue(created, "Bytes", os::REG_TYPE_BINARY, bytes, sizeof bytes), os::ERR_SUCCESS);
    number = 9;  // replaces the value in its place
    EXPECT_EQ(os::RegSetValue(created, "NUMBER", os::REG_TYPE_DWORD, reinterpret_cast<const uint8_t*>(&number), 4),
              os::ERR_SUCCESS);
    EXPECT_EQ(os::RegCloseKey(created), os::ERR_SUCCESS);

    // Creating an existing key opens it.
    os::RegKey again = nullptr;
    ASSERT_EQ(os::RegCreateKey(os::HkeyLocalMachine(), "software\\quorvane\\made", os::KEY_ALL_ACCESS_MASK, &again),
              os::ERR_SUCCESS);
    // "Made" was created on the way to "Deep" and must be a key in its own right. Its path is in
    // lower case here, so this call must find that key and not make a second one.
    EXPECT_EQ(SubkeyNames(again), std::vector<std::string>{"Deep"});
    os::RegCloseKey(again);

    // Opened afresh, so the values are read from the store and not from the handle they were
    // written through.
    Key key("Software\\Quorvane\\Made\\Deep");
    ASSERT_TRUE(key.open()) << key.result;
    // "Number" keeps its place and spelling although the last write called it "NUMBER"; its data
    // is the 9 of that write.
    EXPECT_EQ(ValueNames(key.handle), InStoreOrder({"Text", "Number", "Bytes"}));
    EXPECT_EQ(QueryString(key.handle, "Text"), text);
    EXPECT_EQ(QueryDword(key.handle, "Number"), 9u);
    uint8_t got[8];
    uint32_t size = sizeof got;
    ASSERT_EQ(os::RegQueryValue(key.handle, "Bytes", nullptr, got, &size), os::ERR_SUCCESS);
    // Compares exactly as many bytes as the query reported, so a wrong size fails as well as a
    // wrong byte.
    EXPECT_EQ(std::vector<uint8_t>(got, got + size), std::vector<uint8_t>(bytes, bytes + sizeof bytes));

    // Writing below this key must not have cost it the value that was there before.
    Key root(kRoot);
    ASSERT_TRUE(root.open());
    EXPECT_EQ(QueryString(root.handle, "Keep"), "me");
}

TEST(OsRegistry, AReadOnlyKeyRefusesWrites) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"A\"=\"one\"\n"));
    Key key(kRoot, os::KEY_READ_ACCESS);
    ASSERT_TRUE(key.open());
    const char text[] = "two";
    // The right to write is settled at the open: the value exists and the data is valid, but the
    // key was opened for reading.
    EXPECT_EQ(os::RegSetValue(key.handle, "A", os::REG_TYPE_SZ, reinterpret_cast<const uint8_t*>(text), sizeof text),
              os::ERR_ACCESS_DENIED);
    // A second open looks at the store again, so a write that was refused and yet carried out
    // would show.
    Key again(kRoot);
    EXPECT_EQ(QueryString(again.handle, "A"), "one");
}

#if !defined(_WIN32)
TEST(OsRegistryFile, AMissingFileIsAnEmptyRegistryThatCreateWrites) {
    vantrel::testing::TempDirectory dir;
    const std::string file = dir.File("registry.reg");
    // Names a file that does not exist yet. The variable is set by hand, as TestRegistry would put
    // a text there.
    ASSERT_EQ(::setenv("QUORVANE_REGISTRY", file.c_str(), 1), 0);
    {
        Key key(kRoot);
        // A missing file is not an error of its own: the key is simply not there.
        EXPECT_EQ(key.result, os::ERR_FILE_NOT_FOUND);
    }
    os::RegKey created = nullptr;
    ASSERT_EQ(os::RegCreateKey(os::HkeyLocalMachine(), kRoot, os::KEY_ALL_ACCESS_MASK, &created), os::ERR_SUCCESS);
    uint32_t one = 1;
    ASSERT_EQ(os::RegSetValue(created, "DebugLog", os::REG_TYPE_DWORD, reinterpret_cast<uint8_t*>(&one), 4),
              os::ERR_SUCCESS);
    os::RegCloseKey(created);
    // Fixes the written form to the byte: the header and a blank line, CR LF line ends, a dword as
    // eight hexadecimal digits, and a blank line behind the section.
    EXPECT_EQ(vantrel::testing::ReadWholeFile(file),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\r\n\"DebugLog\"=dword:00000001\r\n\r\n");
    ::unsetenv("QUORVANE_REGISTRY");
}

TEST(OsRegistryFile, AFileThatCannotBeWrittenFailsTheWrite) {
    ASSERT_EQ(::setenv("QUORVANE_REGISTRY", "/nonexistent-dir/registry.reg", 1), 0);
    os::RegKey created = nullptr;
    // The directory does not exist, so the file cannot be made. The create itself has to report
    // that, before a caller goes on to set values that would be lost.
    EXPECT_EQ(os::RegCreateKey(os::HkeyLocalMachine(), kRoot, os::KEY_ALL_ACCESS_MASK, &created),
              os::ERR_ACCESS_DENIED);
    EXPECT_EQ(created, nullptr);
    ::unsetenv("QUORVANE_REGISTRY");
}

// To a reader this text is an empty registry, but a write must not treat it so: rewriting the file
// would destroy contents that were never understood.
TEST(OsRegistryFile, AFileThatIsNoRegistryIsNotOverwritten) {
    const std::string notRegistry = "[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"no header\"=\"kept\"\n";
    TestRegistry reg(notRegistry);
    os::RegKey created = nullptr;
    EXPECT_EQ(os::RegCreateKey(os::HkeyLocalMachine(), "Software\\Quorvane\\New", os::KEY_ALL_ACCESS_MASK, &created),
              os::ERR_ACCESS_DENIED);
    EXPECT_EQ(created, nullptr);
    // The error code alone is not enough; the file must still have its old bytes.
    EXPECT_EQ(vantrel::testing::ReadWholeFile(reg.filePath()), notRegistry);

    // A blank file is an empty registry that may be written.
    reg.Replace("\r\n");
    ASSERT_EQ(os::RegCreateKey(os::HkeyLocalMachine(), kRoot, os::KEY_ALL_ACCESS_MASK, &created), os::ERR_SUCCESS);
    os::RegCloseKey(created);
    Key key(kRoot);
    EXPECT_TRUE(key.open());
}

// A rewrite keeps every key of the file, also one whose path begins with '-' (written "[\-x]",
// since "[-x]" deletes).
TEST(OsRegistryFile, ARewriteKeepsAKeyWhosePathBeginsWithAMinus) {
    TestRegistry reg(Reg("[\\-Other\\Key]\r\n\"kept\"=dword:00000001\r\n\r\n"));
    os::RegKey created = nullptr;
    // Creating an unrelated key makes the whole file be written again, the section with the minus
    // included.
    ASSERT_EQ(os::RegCreateKey(os::HkeyLocalMachine(), kRoot, os::KEY_ALL_ACCESS_MASK, &created), os::ERR_SUCCESS);
    os::RegCloseKey(created);
    const std::string once = vantrel::testing::ReadWholeFile(reg.filePath());
    // Searches for the section rather than comparing the whole file, since its place beside the
    // new key does not matter.
    EXPECT_NE(once.find("[\\-Other\\Key]\r\n\"kept\"=dword:00000001\r\n"), std::string::npos) << once;
    // And again: what was written reads back as the same file.
    ASSERT_EQ(os::RegCreateKey(os::HkeyLocalMachine(), kRoot, os::KEY_ALL_ACCESS_MASK, &created), os::ERR_SUCCESS);
    os::RegCloseKey(created);
    // The key exists by now, so the second create has nothing to add, and the text must not gain
    // or lose an escape on the way.
    EXPECT_EQ(vantrel::testing::ReadWholeFile(reg.filePath()), once);
}

TEST(OsRegistryFile, AnOpenKeyKeepsWhatItSawAtOpen) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"A\"=\"old\"\n"));
    Key key(kRoot);
    ASSERT_TRUE(key.open());
    reg.Replace(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"A\"=\"new\"\n\"B\"=\"added\"\n"));
    // The open key answers from the state it was opened on, so names and values fit together even
    // if the file changes in the middle of an enumeration. "B" is therefore missing from the count
    // too.
    EXPECT_EQ(QueryString(key.handle, "A"), "old");
    EXPECT_EQ(ValueNames(key.handle).size(), 1u);
}

// The parse that serves further opens may be let go while keys opened on it are still in use: their
// names and values stay readable (the names lie in the file's text), and the next open reads the
// file again.
TEST(OsRegistryFile, LettingGoOfTheParseLeavesOpenKeysWhole) {
    std::string body = "[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n";
    // Two hundred names give the text some size, so that names left pointing into released memory
    // are likely to show.
    for (int i = 0; i < 200; ++i) body += "\"value number " + std::to_string(i) + "\"=dword:00000001\n";
    TestRegistry reg(Reg(body + "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Sub]\n\"A\"=\"old\"\n"));
    Key key(kRoot);
    ASSERT_TRUE(key.open());
    os::RegReleaseCache();
    // The second release finds nothing left to let go and must do no harm.
    os::RegReleaseCache();
    // The new text has no values in the open key, so the 200 names below can only come from the
    // old one.
    reg.Replace(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Sub]\n\"A\"=\"new\"\n"));
    std::vector<std::string> names = ValueNames(key.handle);
    ASSERT_EQ(names.size(), 200u);
    EXPECT_EQ(names[199], "value number 199");
    // A lookup by name, in another case, has to work on the released parse as well as the
    // enumeration does.
    EXPECT_EQ(QueryDword(key.handle, "VALUE NUMBER 7"), 1u);
    Key sub("Software\\Quorvane\\Sub");
    ASSERT_TRUE(sub.open());
    // This open came after the release and the change, so it must have read the file anew.
    EXPECT_EQ(QueryString(sub.handle, "A"), "new");
    // Released once more, now with a key open on the newer parse, which has to stay readable in
    // its turn.
    os::RegReleaseCache();
    EXPECT_EQ(QueryString(sub.handle, "A"), "new");
}

TEST(OsRegistryFile, AnInPlaceRewriteOfTheSameSizeIsSeenAtTheNextOpen) {
    // Rewrites in quick succession, most of them within one tick of the file system's clock, so that
    // the file's size and times often stay as they were: only its bytes tell the change.
    auto text = [](uint32_t n) {
        char value[16];
        // Eight digits whatever the number, as 26 gives 0000001a, so the file keeps its size in
        // all rounds.
        std::snprintf(value, sizeof value, "%08x", static_cast<unsigned>(n));
        return Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n\"A\"=dword:" + std::string(value) + "\n");
    };
    TestRegistry reg(text(0));
    for (uint32_t n = 1; n <= 40; ++n) {
        reg.Replace(text(n));
        // A fresh open in every round; one that trusted size and times alone could still answer
        // the number of the round before.
        Key key(kRoot);
        ASSERT_TRUE(key.open());
        EXPECT_EQ(QueryDword(key.handle, "A"), n);
    }
}

TEST(OsRegistryFile, ContinuedLinesAndRepeatedSectionsReadAsOneFile) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n"
                         "\"A\"=dword:00000001\n"
                         // a continued line takes in whatever follows it, a section line too
                         "\"Multi\"=hex:41,\\\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Swallowed]\n"
                         "\"B\"=dword:00000002\n"
                         "[-HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Deleted]\n"
                         "\"C\"=dword:00000003\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Sub]\n"
                         "\"D\"=dword:00000004\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QUORVANE]\n"
                         "\"a\"=dword:00000005\n"
                         "\"E\"=dword:00000006\n"));
    Key key(kRoot);
    ASSERT_TRUE(key.open());
    // The line after "Multi" is joined to its data, which is then no valid hex, so "Multi" is
    // dropped. The swallowed section never starts, and "B" stays in this key. "C" goes with the
    // section marked for deletion, and "D" belongs to "Sub".
    EXPECT_EQ(ValueNames(key.handle), (std::vector<std::string>{"A", "B", "E"}));
    // The third section is this key again in capitals, so its "a" replaces the 1 from the first
    // section and "E" is added behind.
    EXPECT_EQ(QueryDword(key.handle, "A"), 5u);
    EXPECT_EQ(QueryDword(key.handle, "B"), 2u);
    // Neither the swallowed nor the deleted section may leave a subkey behind.
    EXPECT_EQ(SubkeyNames(key.handle), std::vector<std::string>{"Sub"});
    Key sub("Software\\Quorvane\\Sub");
    ASSERT_TRUE(sub.open());
    EXPECT_EQ(ValueNames(sub.handle), std::vector<std::string>{"D"});
    EXPECT_EQ(Key("Software\\Quorvane\\Swallowed").result, os::ERR_FILE_NOT_FOUND);
}

TEST(OsRegistryFile, ReadsRegeditsUtf16Export) {
    const std::string text = Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\r\n\"A\"=\"wide\"\r\n");
    // The byte order mark of little-endian UTF-16. Each character of the text is plain ASCII, so
    // adding a zero byte to it gives the wide form.
    std::string wide = "\xFF\xFE";
    for (char c : text) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    TestRegistry reg(wide);
    Key key(kRoot);
    ASSERT_TRUE(key.open()) << key.result;
    EXPECT_EQ(QueryString(key.handle, "A"), "wide");
}

TEST(OsRegistryFile, HexValuesContinueOverLines) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n"
                         "\"Multi\"=hex(7):41,00,\\\n  42,00,00,00\n"
                         "\"After\"=\"still read\"\n"));
    Key key(kRoot);
    ASSERT_TRUE(key.open());
    uint8_t data[16];
    uint32_t size = sizeof data;
    uint32_t type = 0;
    ASSERT_EQ(os::RegQueryValue(key.handle, "Multi", &type, data, &size), os::ERR_SUCCESS);
    // The number in the brackets of hex(7) is the value's type and is handed on as it is.
    EXPECT_EQ(type, 7u);
    // Two bytes on the first line and four on the next; the blanks before the continued part do
    // not count.
    EXPECT_EQ(size, 6u);
    // Shows that the continuation ends with its line and does not take in the value that follows.
    EXPECT_EQ(QueryString(key.handle, "After"), "still read");
}

// Each thread writes through its own handle into the same file. A set has to read, change and
// write the file as one step; otherwise a writer would put back a text that lacks what another had
// just added.
TEST(OsRegistryFile, ConcurrentWritersLoseNoValue) {
    TestRegistry reg(Reg("[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\n"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            os::RegKey key = nullptr;
            ASSERT_EQ(os::RegCreateKey(os::HkeyLocalMachine(), kRoot, os::KEY_ALL_ACCESS_MASK, &key), os::ERR_SUCCESS);
            for (uint32_t i = 0; i < 25; ++i) {
                // The names differ between threads and rounds, from t0_0 to t3_24, so no write
                // replaces another and a lost one is missing from the count.
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_EQ(os::RegSetValue(key, name.c_str(), os::REG_TYPE_DWORD, reinterpret_cast<uint8_t*>(&i), 4),
                          os::ERR_SUCCESS);
            }
            os::RegCloseKey(key);
        });
    }
    for (auto& thread : threads) thread.join();
    // Opened after all threads have ended, so it sees the final file: 4 threads with 25 values
    // make 100.
    Key key(kRoot);
    ASSERT_TRUE(key.open());
    EXPECT_EQ(ValueNames(key.handle).size(), 100u);
}
#endif

TEST(OsRegistry, BadArgumentsAreRefused) {
    TestRegistry reg(kSample);
    os::RegKey out = nullptr;
    // Without a place for the handle the open must fail; which error it gives is left open.
    EXPECT_NE(os::RegOpenKey(os::HkeyLocalMachine(), kRoot, os::KEY_READ_ACCESS, nullptr), os::ERR_SUCCESS);
    Key key(kRoot);
    ASSERT_TRUE(key.open());
    uint8_t data[4];
    // Without a size the call cannot know how much room the data has, so it must refuse rather
    // than copy.
    EXPECT_EQ(os::RegQueryValue(key.handle, "DebugLog", nullptr, data, nullptr), os::ERR_INVALID_PARAMETER);
    (void)out;
}

}  // namespace
