// The subscriptions file, the lists' state files and when a list is due again.
#include <gtest/gtest.h>

#include "list_subscriptions.h"
#include "test_support.h"

using namespace vantrel::host;
using vantrel::testing::TempDirectory;
using vantrel::testing::WriteWholeFile;

namespace {

// Both are in seconds, the unit of the epoch times in these tests.
constexpr int64_t kHour = 3600, kDay = 24 * kHour;

TEST(ListSubscriptions, TheFileListsNamesAndSourcesAndABadLineIsRefused) {
    TempDirectory dir;
    std::vector<ListSubscription> lists;
    std::string error;
    // A file that does not exist counts as success and gives the two default lists, while an
    // existing file without entries, read further down, gives none.
    ASSERT_TRUE(ReadSubscriptions(dir.File("missing.conf"), &lists, &error));
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].name, "easylist");
    EXPECT_EQ(lists[1].source, "https://easylist.to/easylist/easyprivacy.txt");

    // The same vector goes through each read, so a size of 2 here also shows that a read replaces
    // the earlier entries: appending would give 4.
    WriteWholeFile(dir.File("lists.conf"), SubscriptionsText({{"mine", "/home/u/mine.txt"}, {"x.y", "https://l.test/x"}}));
    ASSERT_TRUE(ReadSubscriptions(dir.File("lists.conf"), &lists, &error)) << error;
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_FALSE(lists[0].IsUrl());
    EXPECT_TRUE(lists[1].IsUrl());
    WriteWholeFile(dir.File("empty.conf"), "# nothing\n\n");
    ASSERT_TRUE(ReadSubscriptions(dir.File("empty.conf"), &lists, &error));
    EXPECT_TRUE(lists.empty());  // every list removed is not the defaults again

    // Each text breaks one rule: a name without a source, capitals in a name, http instead of
    // https, a path that is not absolute, the name a used twice, and a name with path parts in it.
    const char* const bad[] = {"a\n", "UPPER https://l.test/\n", "a http://l.test/\n", "a relative/path\n",
                               "a /x\nb /y\na /z\n", "../up /x\n"};
    for (const char* text : bad) {
        WriteWholeFile(dir.File("bad.conf"), text);
        EXPECT_FALSE(ReadSubscriptions(dir.File("bad.conf"), &lists, &error)) << text;
        EXPECT_NE(error.find("bad.conf:"), std::string::npos) << error;
        // The duplicate case has two good lines before its bad one, and even those must not be
        // left in the result.
        EXPECT_TRUE(lists.empty());
    }
}

TEST(ListSubscriptions, NamesComeFromTheSourceAndStayUnique) {
    std::vector<ListSubscription> lists = {{"mylist", "/a/mylist.txt"}};
    // The name is the last part of the path with its query and extension cut off and its capitals
    // lowered. Without a file name the host supplies it, as in the lists.test case below.
    EXPECT_EQ(ListNameFor("https://lists.test/path/Fanboy-Annoyance.txt?v=2", {}), "fanboy-annoyance");
    EXPECT_EQ(ListNameFor("/b/mylist.txt", lists), "mylist-2");
    EXPECT_EQ(ListNameFor("https://lists.test/", {}), "lists");
    // No list is passed in, yet the name gets a suffix, so my-rules counts as taken from the
    // start.
    EXPECT_EQ(ListNameFor("/x/my-rules.txt", {}), "my-rules-2");
    EXPECT_EQ(ListNameFor("/x/.hidden", {}), "hidden");
    EXPECT_TRUE(ValidListName(ListNameFor("/x/" + std::string(300, 'a') + ".txt", {})));
    EXPECT_FALSE(ValidListName("../x"));
    EXPECT_FALSE(ValidListName(""));
}

TEST(ListSubscriptions, StateSurvivesItsFileAndALineBreakCannotForgeAKey) {
    TempDirectory dir;
    ListState s;
    // Written as it stands, this etag would add a line reading due 1 to the state file, in
    // conflict with the real due time. The break has to become a space on the way.
    s.etag = "\"abc\"\ndue 1";
    s.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    s.version = "202607140953";
    s.checked = 1798978834;
    s.due = 1799000000;
    s.rules = 50702;
    s.patterns = 102319;
    WriteWholeFile(dir.File("x.state"), ListStateText(s));
    ListState back = ReadListState(dir.File("x.state"));
    EXPECT_EQ(back.etag, "\"abc\" due 1");
    EXPECT_EQ(back.lastModified, s.lastModified);
    EXPECT_EQ(back.version, s.version);
    EXPECT_EQ(back.due, s.due);
    EXPECT_EQ(back.patterns, s.patterns);
    EXPECT_EQ(ReadListState(dir.File("none.state")).due, 0);
}

TEST(ListSubscriptions, ADueTimeFollowsTheListsExpiresThenTheServersWithinBounds) {
    int64_t t = 0;
    ASSERT_TRUE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", &t));
    EXPECT_EQ(t, 784111777);
    for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 PST",
                            "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT extra"})
        EXPECT_FALSE(ParseHttpDate(bad, &t)) << bad;

    const std::string easylist = "[Adblock Plus 2.0]\n! Version: 202607140953\n! Expires: 4 days (update frequency)\n||a.test^\n";
    const std::string hourly = "! Title: x\n! Expires: 12 hours\n||a.test^\n";
    const std::string none = "[Adblock Plus 2.0]\n||a.test^\n! Expires: 2 days\n";  // not in the header
    EXPECT_EQ(ListExpiresLine(easylist), 4 * kDay);
    EXPECT_EQ(ListExpiresLine(hourly), 12 * kHour);
    EXPECT_EQ(ListExpiresLine(none), 0);
    EXPECT_EQ(ListVersion(easylist), "202607140953");
    EXPECT_EQ(ListVersion("! Last modified: %timestamp%\n"), "");

    // This clock is decades past the 1994 dates. In the second case 14:49:37 less the Date of
    // 08:49:37 gives 6 hours, whereas measuring the header against now would give a time long
    // past.
    const int64_t now = 1798978834;
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    struct Case {
        std::string list, expires, date;
        int64_t wait;
    } cases[] = {
        {easylist, "Sun, 06 Nov 1994 09:49:37 GMT", date, 4 * kDay},  // the list's own line first
        {none, "Sun, 06 Nov 1994 14:49:37 GMT", date, 6 * kHour},     // the header, against its Date
        {none, "Sun, 06 Nov 1994 08:50:37 GMT", date, kHour},         // never sooner than an hour
        {none, "Sun, 06 Nov 2094 08:49:37 GMT", date, 14 * kDay},     // nor later than two weeks
        {none, "0", date, kDay},                                      // an invalid header: a day
        {none, "", "", kDay},
        {"! Expires: 1 hours\n", "", "", kHour},
    };
    for (const Case& c : cases) EXPECT_EQ(NextDue(now, c.list, c.expires, c.date), now + c.wait) << c.expires;
    EXPECT_EQ(FormatTime(784111777), "1994-11-06 08:49 UTC");
    // Zero is also the due time read from a missing state file, so it prints as a word and not as
    // a date in 1970.
    EXPECT_EQ(FormatTime(0), "never");
}

}  // namespace
