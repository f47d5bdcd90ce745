// The filter object's commands against a store with content: statistics, link query, reload.
#include <gtest/gtest.h>

#include <string>

#include "component/ad_blocking_filter.h"
#include "fake_filter_command.h"

namespace vantrel {
namespace {

// Runs commands against a filter built directly in the test process, so that rules and link images
// can be put into its store beforehand. A fake command supplies the property values and records
// what is read and written; the tests compare these records, the returned bool and the store
// afterwards. g_blockedCount is a global and not a member of the filter, so a test that relies on
// it stores a starting value once SetUp has built the filter.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        filter = new CAdBlockingFilter();
        // The fixture's own reference, paired with the single Release in TearDown; the filter is
        // never deleted directly.
        filter->AddRef();
    }
    void TearDown() override { filter->Release(); }
    CAdBlockingFilter* filter = nullptr;
};

using NumberWrites = std::vector<std::pair<int32_t, int32_t>>;
using TextWrites = std::vector<std::pair<int32_t, std::string>>;

TEST_F(Commands, StatisticsReportsAndOptionallyResets) {
    g_blockedCount.store(7);
    fake::Command keep(COMMAND_STATISTICS);
    keep.numbers[PROP_RESET_COUNT] = 0;
    keep.writeResult = false;  // the write's result is the command's
    EXPECT_FALSE(filter->ExecuteCommand(&keep));
    EXPECT_EQ(keep.reads, std::vector<int32_t>{PROP_RESET_COUNT});
    EXPECT_EQ(keep.numberWrites, (NumberWrites{{PROP_BLOCKED_COUNT, 7}}));
    EXPECT_EQ(g_blockedCount.load(), 7);

    // A failed read of the reset property leaves the preset 0: no reset.
    fake::Command unread(COMMAND_STATISTICS);
    unread.numberReadResult = false;
    EXPECT_TRUE(filter->ExecuteCommand(&unread));
    EXPECT_EQ(unread.numberWrites, (NumberWrites{{PROP_BLOCKED_COUNT, 7}}));

    fake::Command reset(COMMAND_STATISTICS);
    // 5 and not 1: a reset is not tied to the value 1. The count written is already the one after
    // the reset, 0 and not 7.
    reset.numbers[PROP_RESET_COUNT] = 5;
    EXPECT_TRUE(filter->ExecuteCommand(&reset));
    EXPECT_EQ(reset.numberWrites, (NumberWrites{{PROP_BLOCKED_COUNT, 0}}));
    EXPECT_EQ(g_blockedCount.load(), 0);

    // Counting goes on from the reset value: 0 + 1 is reported as 1, not 8.
    g_blockedCount.fetch_add(1);
    fake::Command after(COMMAND_STATISTICS);
    EXPECT_TRUE(filter->ExecuteCommand(&after));
    EXPECT_EQ(after.numberWrites, (NumberWrites{{PROP_BLOCKED_COUNT, 1}}));
}

TEST_F(Commands, LinkQueryWritesPageHostThenImageUrl) {
    filter->RuleStore()->RecordLinkImage("http://ads.example/click", "page.example", "http://ads.example/b.gif");
    fake::Command query(COMMAND_LINK_QUERY);
    query.texts[PROP_LINK_URL] = "http://ads.example/click";
    query.writeResult = false;  // the second write's result is the command's
    EXPECT_FALSE(filter->ExecuteCommand(&query));
    EXPECT_EQ(query.textBufferSize, 260);
    EXPECT_EQ(query.textWrites,
              (TextWrites{{PROP_PAGE_HOST, "page.example"}, {PROP_IMAGE_URL, "http://ads.example/b.gif"}}));
    query.textWrites.clear();
    // The same query again, now with writes that succeed: true shows that the first lookup did not
    // use up the recorded link.
    query.writeResult = true;
    EXPECT_TRUE(filter->ExecuteCommand(&query));

    fake::Command miss(COMMAND_LINK_QUERY);
    // Differs from the recorded link only in its capital C. Links are compared with case, so this
    // is a miss, which writes nothing.
    miss.texts[PROP_LINK_URL] = "http://ads.example/Click";
    EXPECT_FALSE(filter->ExecuteCommand(&miss));
    EXPECT_TRUE(miss.textWrites.empty());
}

TEST_F(Commands, LinkQueryCutsLongValuesAndEndsTheHostsText) {
    // 259 characters are the most that a 260-byte buffer holds beside its ending zero.
    const std::string longLink(259, 'k');
    const std::string longImage(400, 'i');
    filter->RuleStore()->RecordLinkImage(longLink.c_str(), std::string(300, 'p').c_str(), longImage.c_str());

    // The host fills all 260 bytes and writes no zero: the text read is the first 259 bytes.
    fake::Command query(COMMAND_LINK_QUERY);
    query.texts[PROP_LINK_URL] = "k";
    query.unterminated = true;
    EXPECT_TRUE(filter->ExecuteCommand(&query));
    ASSERT_EQ(query.textWrites.size(), 2u);
    // 300 and 400 characters were recorded, and both come back as 259.
    EXPECT_EQ(query.textWrites[0].second, std::string(259, 'p'));
    EXPECT_EQ(query.textWrites[1].second, std::string(259, 'i'));
}

TEST_F(Commands, ReloadOnlyWhenAskedWithOne) {
    // None of these values asks for a reload, so the command's answer is just the result of the
    // property read.
    for (int32_t value : {0, 2, -1}) {
        fake::Command command(COMMAND_RELOAD);
        command.numbers[PROP_RELOAD] = value;
        for (bool readResult : {true, false}) {
            command.numberReadResult = readResult;
            EXPECT_EQ(filter->ExecuteCommand(&command), readResult) << value;
        }
    }
    // Rules put in place before a reload are gone after it (nothing could be loaded here).
    filter->RuleStore()->ReplaceAllForTest({{"(defaults)", {{}, {AdPattern{true, "ads"}}}}});
    fake::Command command(COMMAND_RELOAD);
    command.numbers[PROP_RELOAD] = 1;
    // The value delivered decides, not the read's result: 1 reloads and answers true although the
    // read reports failure.
    command.numberReadResult = false;
    EXPECT_TRUE(filter->ExecuteCommand(&command));
    char buffer[260] = {};
    bool bAllow = false;
    // "/ads" contains the pattern stored under "(defaults)", so a match here would mean that the
    // old rules had survived.
    EXPECT_FALSE(filter->RuleStore()->IsAdUrl("h", "/ads", buffer, sizeof buffer, &bAllow));
}

TEST_F(Commands, UnknownKindsAndNullCommandChangeNothing) {
    g_blockedCount.store(3);
    for (int32_t kind : {0, 1, 4, 7, 100, -3}) {
        fake::Command command(kind);
        // A kind mistaken for statistics would take this as a reset and turn the 3 into 0.
        command.numbers[PROP_RESET_COUNT] = 1;
        EXPECT_FALSE(filter->ExecuteCommand(&command));
        EXPECT_TRUE(command.reads.empty());
        EXPECT_TRUE(command.numberWrites.empty());
        EXPECT_TRUE(command.textWrites.empty());
    }
    EXPECT_FALSE(filter->ExecuteCommand(nullptr));
    EXPECT_EQ(g_blockedCount.load(), 3);
}

}  // namespace
}  // namespace vantrel
