// The script string scanner: looks for ad patterns at the start of every position of a script text
// and for width/height assignments whose pair is an ad size. One scanner serves one script on one
// thread at a time and records at most one result in its life.
#ifndef VANTREL_SCRIPT_SCRIPT_SCANNER_H
#define VANTREL_SCRIPT_SCRIPT_SCANNER_H

#include <cstdint>
#include <string>

#include "base/component_object.h"
#include "base/object_ref.h"
#include "rules/rule_store.h"
#include "vantrel/abi.h"

namespace vantrel {

// Longer texts are not scanned and switch the scanner to pass for good.
constexpr int32_t SCRIPT_TEXT_LIMIT = 10240;

// The number assigned after a keyword: white space, "=", white space, at most one quote, then
// decimal digits, read in 32-bit arithmetic that wraps. False (value untouched) when the n bytes
// hold no such assignment. Bytes of 128 and above are neither space nor digits.
bool ParseAssignedNumber(const char* bytes, int32_t n, int32_t* value);

class CScriptScanner : public CComponentObject<IScriptScanner> {
public:
    // The store is not owned and must outlive the scanner.
    explicit CScriptScanner(CAdRuleStore* ruleStore);

    // Takes one reference on the context until destruction. Always true.
    bool VANTREL_CALL Initialize(IDocumentContext* context, int32_t scriptType) override;
    // text need not be zero-terminated. Always 0.
    int32_t VANTREL_CALL ScanScript(const char* text, int32_t length) override;
    // False, writing nothing, unless a result was recorded and no pass was met. Every true answer
    // counts one blocked item.
    bool VANTREL_CALL GetScanResult(int32_t* feature, const char** text) override;

private:
    void ScanText(const char* text, int32_t length);
    void DumpScriptText(const char* text, int32_t length);
    void CheckScriptSize(const CAdRuleStore::CTextScan& scan);
    void Record(int32_t feature, std::string text);

    CObjectRef<IDocumentContext> m_pContext;
    int32_t m_nSizeFeature = 0;
    int32_t m_nTextFeature = 0;
    bool m_bCheckSizes = false;
    bool m_bCheckText = false;
    bool m_bPass = false;
    bool m_bFound = false;
    int32_t m_nResultFeature = 0;
    std::string m_resultText;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    bool m_bDumpScripts = false;
    CAdRuleStore* m_pRuleStore;
};

}  // namespace vantrel

#endif
