// The filter instance when its Initialize runs out of memory at each allocation in turn.
#include "html/advertisements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "allocation_failure.h"
#include "html_fakes.h"

namespace vantrel {
namespace {

using testing::FakeContext;
using testing::FakeElement;
using testing::REGISTRATION_ORDER;
using testing::RegisteredIds;

// Each pass lets one more allocation succeed than the pass before, until all the handlers are in.
// More memory may never lead to fewer handlers.
TEST(HtmlFilterInstanceTest, AllocationFailureLeavesAPrefixOfTheHandlerTable) {
    const std::vector<int32_t> order(std::begin(REGISTRATION_ORDER), std::end(REGISTRATION_ORDER));
    const std::vector<int32_t> firstFour(order.begin(), order.begin() + 4);
    int32_t objectsBefore = g_objectCount.load();
    size_t previous = 0;
    bool sawFirstFour = false;
    bool completed = false;
    // The bound only ends the loop if the table never fills; the last check then fails.
    for (long failAt = 0; failAt < 10000 && !completed; ++failAt) {
        CAdRuleStore store;
        FakeContext context;
        context.pageHost = "a-page-host-long-enough-to-need-the-heap.example.com";
        IElementHandler* filter = NewHtmlFilter(&store);
        filter->AddRef();
        {
            // failAt allocations succeed, then every one fails.
            testing::FailAllocationAt fail(static_cast<int>(failAt) + 1, testing::FailAllocationAt::FROM_THEN_ON);
            filter->Initialize(&context);
        }
        // The failure scope has ended, so the vectors and the element below can allocate again.
        std::vector<int32_t> ids = RegisteredIds(static_cast<CAdvertisements*>(filter));
        ASSERT_LE(ids.size(), order.size());
        EXPECT_TRUE(std::equal(ids.begin(), ids.end(), order.begin())) << failAt;
        EXPECT_GE(ids.size(), previous);
        previous = ids.size();
        sawFirstFour = sawFirstFour || ids == firstFour;
        completed = ids.size() == order.size();
        // A partial instance still dispatches what it has.
        FakeElement link("A", TAG_A);
        filter->OnElementStart(&link);
        // Relies on the handler for links coming first in the order: any non-empty prefix flags
        // the link with 2, and an empty table leaves it alone.
        EXPECT_EQ(ids.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{2}, link.flagCalls);
        filter->Release();
        // A half-built instance must still give back every reference it took.
        EXPECT_EQ(0, context.refCount) << failAt;
        EXPECT_EQ(objectsBefore, g_objectCount.load()) << failAt;
    }
    // Shows that a table cut off partway really occurred, not just empty and full ones.
    EXPECT_TRUE(sawFirstFour);
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace vantrel
