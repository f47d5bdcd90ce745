// A document context for driving the filter's objects without a host: it answers from its public
// fields and records what it is asked. It needs no gtest, so the benchmarks use it too.
#ifndef VANTREL_TESTS_FAKE_DOCUMENT_CONTEXT_H
#define VANTREL_TESTS_FAKE_DOCUMENT_CONTEXT_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vantrel/abi.h"

namespace vantrel {
namespace testing {

// Keeps its own count and never deletes itself, so a test can hold it as a local and compare
// refCount with its starting value of 0. String answers point into the public fields, so those
// must stay unchanged while the code under test still holds one.
class FakeDocumentContext : public IDocumentContext {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {
        *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    int32_t VANTREL_CALL AddRef() override { return ++refCount; }
    int32_t VANTREL_CALL Release() override { return --refCount; }
    const char* VANTREL_CALL GetPageString(int32_t index) override {
        ++pageStringCalls;
        // With hasHost true and pageHost empty the answer is an empty string, not null, so a test
        // can set up either case.
        if (index == PAGE_STRING_HOST) return hasHost ? pageHost.c_str() : nullptr;
        if (index == PAGE_STRING_URL) return hasUrl ? pageUrl.c_str() : nullptr;
        return nullptr;
    }
    const char* VANTREL_CALL GetOption(const char* name) override {
        auto it = options.find(name);
        // An option set to "" is answered with an empty string; null means the name is not in the
        // map.
        return it == options.end() ? nullptr : it->second.c_str();
    }
    bool VANTREL_CALL IsFeatureEnabled(int32_t feature) override {
        // Recorded before the lookup, so queries for features that are off are listed too, in
        // order and with repeats.
        featureQueries.push_back(feature);
        return features.count(feature) != 0;
    }
    const FeatureExceptions* VANTREL_CALL GetFeatureExceptions() override {
        exceptions.unused = nullptr;
        // With no words both ends are null and end - first is 0. Otherwise end is one past the
        // last word, so two words give a difference of 2. Growing the vector later can leave these
        // pointers stale.
        exceptions.first = exceptionWords.empty() ? nullptr : exceptionWords.data();
        exceptions.end = exceptionWords.empty() ? nullptr : exceptionWords.data() + exceptionWords.size();
        return &exceptions;
    }
    int32_t VANTREL_CALL ReportBlockedItem(int32_t, int32_t, const char*, const char*) override { return 0; }

    std::string pageHost = "example.com";
    std::string pageUrl = "http://example.com/news/today.html";
    bool hasHost = true;
    bool hasUrl = true;
    std::map<std::string, std::string> options;
    std::set<int32_t> features;
    std::vector<uint32_t> exceptionWords;
    std::vector<int32_t> featureQueries;
    int pageStringCalls = 0;
    int32_t refCount = 0;

private:
    FeatureExceptions exceptions{};
};

}  // namespace testing
}  // namespace vantrel

#endif
