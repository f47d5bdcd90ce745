// When the proxy returns freed memory: once after a change of activity, when a whole tick then
// passes without one; never while connections come and go, and not again until something changes.
#include <gtest/gtest.h>

#include <vector>

#include "memory_release.h"

namespace vantrel {
namespace proxy {
namespace {

TEST(QuietWatch, ReturnsMemoryOnceAfterActivityWhenATickPassesQuiet) {
    using A = QuietWatch::Activity;
    struct Step {
        A activity;
        bool returns;
    };
    const std::vector<Step> steps = {
        {A{0, 0, 0}, false},     // nothing happened since the start
        {A{0, 0, 0}, false},
        {A{5, 9, 3}, false},     // connections and requests: busy
        {A{7, 20, 4}, false},    // still busy
        {A{7, 20, 4}, true},     // a quiet tick after the activity
        {A{7, 20, 4}, false},    // returned already
        {A{7, 20, 0}, false},    // the connections closed
        {A{7, 20, 0}, true},
        {A{8, 21, 1}, false},    // one more request, on a new connection that stays open
        {A{8, 21, 1}, true},
        {A{8, 30, 1}, false},    // requests on it, tick after tick
        {A{8, 40, 1}, false},
        {A{8, 50, 1}, false},
        {A{8, 50, 1}, true},
    };
    QuietWatch watch;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(watch.Tick(steps[i].activity), steps[i].returns) << "tick " << i;
}

TEST(QuietWatch, AReturnMadeElsewhereCountsAsTheOneAfterActivity) {
    QuietWatch watch;
    EXPECT_FALSE(watch.Tick({3, 3, 1}));
    watch.Released({3, 3, 1});  // a reload returned the memory
    EXPECT_FALSE(watch.Tick({3, 3, 1}));
    EXPECT_FALSE(watch.Tick({3, 3, 1}));
    EXPECT_FALSE(watch.Tick({3, 4, 1}));
    EXPECT_TRUE(watch.Tick({3, 4, 1}));
}

}  // namespace
}  // namespace proxy
}  // namespace vantrel
