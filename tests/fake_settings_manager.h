// A settings manager without keys, for driving a site's reading without the settings module:
// derived fakes override OpenKey to watch or hold the reader. Not counted; every call answers at
// once.
#ifndef VANTREL_TESTS_FAKE_SETTINGS_MANAGER_H
#define VANTREL_TESTS_FAKE_SETTINGS_MANAGER_H

#include "vantrel/abi.h"

namespace vantrel {
namespace testing {

class EmptySettingsManager : public ISettingsManager {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {
        *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    void VANTREL_CALL Reserved5() override {}
    ResultCode VANTREL_CALL OpenKey(const char*, ISettingsKey** out) override {
        *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    void VANTREL_CALL Reserved7() override {}
    void VANTREL_CALL Reserved8() override {}
    ResultCode VANTREL_CALL OpenKeyList(const char*, ISettingsKeyList** out) override {
        *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
};

}  // namespace testing
}  // namespace vantrel

#endif
