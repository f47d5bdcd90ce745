// Allocation failures inside the component boundary: each allocation in turn is made to fail, and
// the call must answer the out-of-memory result, leave its out argument untouched (CreateInstance:
// null), keep the object count and leak nothing (the sanitizer build checks the last).
#include <gtest/gtest.h>

#include "component/ad_blocking_filter.h"
#include "component/filter_factory.h"
#include "allocation_failure.h"

namespace vantrel {
namespace {

using testing::FailAllocationAt;

// Bounds the loops below, so that a call which never gets through fails the test instead of
// running forever.
constexpr int MAX_ALLOCATIONS = 200;

// Pass n makes the nth allocation of the call fail, and the first pass in which no failure
// happened ends the loop. A call with three allocations thus fails three times and succeeds at n =
// 4, with each of its failure paths run once.
TEST(AllocationFailure, GetFactory) {
    const int32_t before = g_objectCount.load();
    int failures = 0;
    bool succeeded = false;
    for (int n = 1; n <= MAX_ALLOCATIONS; ++n) {
        // A recognisable address that is never dereferenced; it only shows whether a failed call
        // wrote to out.
        IObjectFactory* sentinel = reinterpret_cast<IObjectFactory*>(static_cast<uintptr_t>(0x5678));
        IObjectFactory* out = sentinel;
        ResultCode result;
        bool failed;
        {
            // The block limits the injector's life to the one call, and Happened is read while it
            // still exists. The assertions come after it because they may allocate too.
            FailAllocationAt fail(n);
            result = CreateFilterFactory(&IID_IObjectBase, &out);
            failed = FailAllocationAt::Happened();
        }
        if (!failed) {
            ASSERT_EQ(result, RESULT_OK);
            // A result of 0 shows that the caller held the only reference, and this release
            // destroys the factory before the final count is compared.
            EXPECT_EQ(out->Release(), 0);
            succeeded = true;
            break;
        }
        ++failures;
        EXPECT_EQ(result, RESULT_OUT_OF_MEMORY) << n;
        EXPECT_EQ(out, sentinel) << n;
        EXPECT_EQ(g_objectCount.load(), before) << n;
    }
    EXPECT_TRUE(succeeded) << "no call succeeded within " << MAX_ALLOCATIONS << " allocations";
    // Guards against a vacuous pass in which the injection never took effect.
    EXPECT_GE(failures, 1);
    EXPECT_EQ(g_objectCount.load(), before);
}

TEST(AllocationFailure, CreateInstance) {
    IObjectFactory* factory = nullptr;
    ASSERT_EQ(CreateFilterFactory(&IID_IAdFilterControl, &factory), RESULT_OK);
    // Taken after the factory exists, so the factory is part of every count compared below.
    const int32_t before = g_objectCount.load();
    int failures = 0;
    for (const ObjectId& iid : {IID_IAdFilterControl, IID_IHttpRequestFilter, IID_IObjectBase}) {
        bool succeeded = false;
        for (int n = 1; n <= MAX_ALLOCATIONS; ++n) {
            // Starts as a non-null pointer so that the null expected after a failure must have
            // been written by CreateInstance.
            void* out = factory;
            ResultCode result;
            bool failed;
            {
                FailAllocationAt fail(n);
                result = factory->CreateInstance(&iid, &out);
                failed = FailAllocationAt::Happened();
            }
            if (!failed) {
                ASSERT_EQ(result, RESULT_OK);
                EXPECT_EQ(static_cast<IObjectBase*>(out)->Release(), 0);
                succeeded = true;
                break;
            }
            ++failures;
            EXPECT_EQ(result, RESULT_OUT_OF_MEMORY) << n;
            EXPECT_EQ(out, nullptr) << n;
            EXPECT_EQ(g_objectCount.load(), before) << n;
        }
        EXPECT_TRUE(succeeded) << "no call succeeded within " << MAX_ALLOCATIONS << " allocations";
    }
    // The total runs over all three interface ids, so it reaches 3 when each of them meets at
    // least one failure.
    EXPECT_GE(failures, 3);
    EXPECT_EQ(g_objectCount.load(), before);
    factory->Release();
}

// The two create operations answer 1 and leave the out argument alone.
template <class T, class Create>
void CheckCreateOperation(Create create) {
    // The filter is made once, outside the injection, and serves every pass. The reference taken
    // here keeps it alive until the Release at the end, and it is included in before.
    CAdBlockingFilter* filter = new CAdBlockingFilter();
    filter->AddRef();
    const int32_t before = g_objectCount.load();
    int failures = 0;
    bool succeeded = false;
    for (int n = 1; n <= MAX_ALLOCATIONS; ++n) {
        T* sentinel = reinterpret_cast<T*>(static_cast<uintptr_t>(0x9abc));
        T* out = sentinel;
        int32_t result;
        bool failed;
        {
            FailAllocationAt fail(n);
            result = create(filter, &out);
            failed = FailAllocationAt::Happened();
        }
        if (!failed) {
            ASSERT_EQ(result, static_cast<int32_t>(RESULT_OK));
            // The created object goes before the filter does, and its count must reach 0, so
            // nothing else may still hold a reference to it.
            EXPECT_EQ(out->Release(), 0);
            succeeded = true;
            break;
        }
        ++failures;
        EXPECT_EQ(result, 1) << n;
        EXPECT_EQ(out, sentinel) << n;
        EXPECT_EQ(g_objectCount.load(), before) << n;
    }
    EXPECT_TRUE(succeeded) << "no call succeeded within " << MAX_ALLOCATIONS << " allocations";
    EXPECT_GE(failures, 1);
    filter->Release();
}

TEST(AllocationFailure, CreateHtmlFilter) {
    // T is named explicitly because it cannot be deduced from a lambda; it fixes the type of the
    // out pointer, while Create is deduced.
    CheckCreateOperation<IElementHandler>(
        [](CAdBlockingFilter* f, IElementHandler** out) { return f->CreateHtmlFilter(out); });
}

TEST(AllocationFailure, CreateScriptScanner) {
    CheckCreateOperation<IScriptScanner>(
        [](CAdBlockingFilter* f, IScriptScanner** out) { return f->CreateScriptScanner(out); });
}

}  // namespace
}  // namespace vantrel
