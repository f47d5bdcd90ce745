// The script scanner's text and size checks as a test at every position of the text: one IsAdText
// per position, one IsAdSize at each width or height assignment, each call taking the store's lock
// and selecting the site anew. The one-pass scanner must agree with it in every result; shared by
// the differential test, the fuzz target and the benchmark.
#ifndef VANTREL_TESTS_PER_POSITION_SCANNER_H
#define VANTREL_TESTS_PER_POSITION_SCANNER_H

#include <cstdint>
#include <string>

#include "html/markup_helpers.h"
#include "rules/rule_store.h"
#include "script/script_scanner.h"

namespace vantrel {
namespace oracle {

class PerPositionScanner {
public:
    PerPositionScanner(CAdRuleStore* store, const char* host, bool checkText, bool checkSizes, int32_t textFeature,
                       int32_t sizeFeature)
        : m_pStore(store),
          m_host(host != nullptr ? host : ""),
          m_bCheckText(checkText),
          m_bCheckSizes(checkSizes),
          m_nTextFeature(textFeature),
          m_nSizeFeature(sizeFeature) {}

    void Scan(const char* text, int32_t length) {
        if (text == nullptr && length > 0) length = 0;
        if (length > SCRIPT_TEXT_LIMIT) {
            m_bPass = true;
            return;
        }
        for (int32_t p = 0; p < length; ++p) {
            const bool textCheck = m_bCheckText && !m_bPass;
            const bool sizeCheck = m_bCheckSizes && !m_bPass && !m_bFound;
            if (!textCheck && !sizeCheck) break;
            const char* at = text + p;
            const int32_t remaining = length - p;
            if (textCheck) {
                char pattern[1024];
                pattern[0] = '\0';
                if (m_pStore->IsAdText(m_host.c_str(), at, remaining, pattern, sizeof pattern, &m_bPass) &&
                    !m_bPass && !m_bFound) {
                    pattern[sizeof pattern - 1] = '\0';
                    Record(m_nTextFeature, QuoteText(pattern));
                }
            }
            if (!(m_bCheckSizes && !m_bPass && !m_bFound)) continue;
            if (remaining >= 5 && StartsWith(at, "width", 5)) {
                if (ParseAssignedNumber(at + 5, remaining - 5, &m_nWidth)) CheckSize();
            } else if (remaining >= 6 && StartsWith(at, "height", 6)) {
                if (ParseAssignedNumber(at + 6, remaining - 6, &m_nHeight)) CheckSize();
            }
        }
    }

    // As GetScanResult, without counting.
    bool Result(int32_t* feature, std::string* text) const {
        if (!m_bFound || m_bPass) return false;
        *feature = m_nResultFeature;
        *text = m_resultText;
        return true;
    }

private:
    static bool StartsWith(const char* text, const char* keyword, int32_t length) {
        for (int32_t i = 0; i < length; ++i) {
            if (ToLowerAscii(text[i]) != keyword[i]) return false;
        }
        return true;
    }
    void CheckSize() {
        if (m_pStore->IsAdSize(m_host.c_str(), m_nWidth, m_nHeight)) Record(m_nSizeFeature, SizeText(m_nWidth, m_nHeight));
    }
    void Record(int32_t feature, std::string text) {
        m_nResultFeature = feature;
        m_resultText = std::move(text);
        m_bFound = true;
    }

    CAdRuleStore* m_pStore;
    std::string m_host;
    bool m_bCheckText;
    bool m_bCheckSizes;
    int32_t m_nTextFeature;
    int32_t m_nSizeFeature;
    bool m_bPass = false;
    bool m_bFound = false;
    int32_t m_nResultFeature = 0;
    std::string m_resultText;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
};

}  // namespace oracle
}  // namespace vantrel

#endif
