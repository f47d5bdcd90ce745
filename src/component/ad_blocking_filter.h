// The filter object the factory creates: it owns the rule store and hands out HTML filter instances
// and script scanners that point into it. The host may call it from any thread; it has no lock of
// its own (the store has).
#ifndef VANTREL_COMPONENT_AD_BLOCKING_FILTER_H
#define VANTREL_COMPONENT_AD_BLOCKING_FILTER_H

#include "base/component_object.h"
#include "rules/rule_store.h"
#include "vantrel/abi.h"

namespace vantrel {

class CAdBlockingFilter
    : public CComponentObject<IAdFilterControl, IHttpRequestFilter, IHtmlFilterProvider, IScriptFilterProvider,
                              IRequestJudge> {
public:
    // Reference count 0; sets g_blockedCount to 0.
    CAdBlockingFilter();

    // Slot 3 of IAdFilterControl, IHtmlFilterProvider and IScriptFilterProvider alike; always true.
    bool VANTREL_CALL Reload() override;
    // Kinds 3 (reload), 6 (link query), 5 (statistics); any other kind does nothing and answers false.
    bool VANTREL_CALL ExecuteCommand(IFilterCommand* command) override;

    // FILTER_ANSWERED when the request was an ad image and the canned answer has been written.
    int32_t VANTREL_CALL FilterRequest(IProxyConnection* connection, int32_t unused, IProxyRequest* request) override;
    int32_t VANTREL_CALL FilterReserved1(int32_t a, int32_t b, int32_t c) override;
    int32_t VANTREL_CALL FilterReserved2(int32_t a, int32_t b, int32_t c) override;

    // A request of any kind by the rules of the page it belongs to (abi.h).
    int32_t VANTREL_CALL JudgeRequest(const char* host, const char* path, int32_t kind, const char* pageHost,
                                      int32_t thirdParty, char* rule, int32_t* ruleLength) override;
    ResultCode VANTREL_CALL GetBlockedImage(const uint8_t** data, int32_t* length) override;

    void VANTREL_CALL ProviderReserved() override;
    // RESULT_OK and a new instance with one reference in *out; 1 when memory runs out (*out untouched).
    int32_t VANTREL_CALL CreateHtmlFilter(IElementHandler** out) override;
    int32_t VANTREL_CALL CreateScriptScanner(IScriptScanner** out) override;

    // For white-box tests and in-process callers; not reachable through the interfaces.
    CAdRuleStore* RuleStore() { return &m_ruleStore; }

private:
    bool RunCommand(IFilterCommand* command);
    int32_t AnswerRequest(IProxyConnection* connection, IProxyRequest* request);
    int32_t Judge(const char* host, const char* path, int32_t kind, const char* pageHost, int32_t thirdParty,
                  char* rule, int32_t* ruleLength);

    CAdRuleStore m_ruleStore;
};

}  // namespace vantrel

#endif
