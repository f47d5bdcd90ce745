#include "script/script_scanner.h"

#include <cstring>
#include <utility>

#include "base/exception_barrier.h"
#include "diag/debug_log.h"
#include "html/markup_helpers.h"
#include "rules/rule_store.h"
#include "script/script_scanner_factory.h"

namespace vantrel {

namespace {

constexpr int32_t FEATURE_SCRIPT_1_SIZE = 102;
constexpr int32_t FEATURE_SCRIPT_1_TEXT = 103;
constexpr int32_t FEATURE_SCRIPT_2_SIZE = 202;
constexpr int32_t FEATURE_SCRIPT_2_TEXT = 203;

constexpr int PATTERN_BUFFER_SIZE = 1024;
constexpr int32_t DUMP_LINE_BYTES = 80;

// Finds where "width" (with 5 bytes left) or "height" (with 6) begins in a folded text, in order
// of position, with the library's byte search for the two first letters.
class CKeywordFinder {
public:
    CKeywordFinder(const char* folded, int32_t length) : m_pText(folded), m_nLength(length) {}

    // The first such position at or after `from`; length when there is none.
    int32_t Next(int32_t from) {
        while (from < m_nLength) {
            const int32_t w = NextLetter('w', m_nNextW, from);
            const int32_t h = NextLetter('h', m_nNextH, from);
            const int32_t at = w < h ? w : h;
            if (at >= m_nLength) break;
            const int32_t remaining = m_nLength - at;
            if (at == w ? (remaining >= 5 && std::memcmp(m_pText + at, "width", 5) == 0)
                        : (remaining >= 6 && std::memcmp(m_pText + at, "height", 6) == 0))
                return at;
            from = at + 1;
        }
        return m_nLength;
    }

private:
    int32_t NextLetter(char letter, int32_t& cached, int32_t from) const {
        if (cached >= from) return cached;
        const void* found = std::memchr(m_pText + from, letter, static_cast<size_t>(m_nLength - from));
        cached = found == nullptr ? m_nLength : static_cast<int32_t>(static_cast<const char*>(found) - m_pText);
        return cached;
    }

    const char* m_pText;
    int32_t m_nLength;
    int32_t m_nNextW = -1;
    int32_t m_nNextH = -1;
};

}  // namespace

bool ParseAssignedNumber(const char* bytes, int32_t n, int32_t* value) {
    int32_t i = 0;
    while (i < n && IsSpaceAscii(bytes[i])) ++i;
    if (i >= n || bytes[i] != '=') return false;
    ++i;
    while (i < n && IsSpaceAscii(bytes[i])) ++i;
    if (i >= n) return false;
    if (bytes[i] == '\'' || bytes[i] == '"') {
        ++i;
        if (i >= n) return false;
    }
    if (!IsDigitAscii(bytes[i])) return false;
    // Unsigned, so that an overflowing run of digits wraps instead of being undefined.
    uint32_t number = 0;
    for (; i < n && IsDigitAscii(bytes[i]); ++i) {
        number = number * 10u + static_cast<uint32_t>(bytes[i] - '0');
    }
    *value = static_cast<int32_t>(number);
    return true;
}

CScriptScanner::CScriptScanner(CAdRuleStore* ruleStore) : m_pRuleStore(ruleStore) {}

bool VANTREL_CALL CScriptScanner::Initialize(IDocumentContext* context, int32_t scriptType) {
    // A second Initialize replaces the context and its reference.
    m_pContext.Assign(context);

    if (scriptType == SCRIPT_TYPE_1) {
        m_nSizeFeature = FEATURE_SCRIPT_1_SIZE;
        m_nTextFeature = FEATURE_SCRIPT_1_TEXT;
    } else if (scriptType == SCRIPT_TYPE_2) {
        m_nSizeFeature = FEATURE_SCRIPT_2_SIZE;
        m_nTextFeature = FEATURE_SCRIPT_2_TEXT;
    } else {
        m_nSizeFeature = 0;
        m_nTextFeature = 0;
    }

    if (context == nullptr) {
        m_bCheckSizes = false;
        m_bCheckText = false;
        m_bDumpScripts = false;
        return true;
    }
    m_bCheckSizes = IsFeatureOn(context, m_nSizeFeature);
    m_bCheckText = IsFeatureOn(context, m_nTextFeature);
    m_bDumpScripts = EqualsNoCase(context->GetOption("DumpScriptStrings"), "true");
    return true;
}

int32_t VANTREL_CALL CScriptScanner::ScanScript(const char* text, int32_t length) {
    // A result text that cannot be built is not recorded, since Record sets m_bFound only after the
    // text is in place.
    RunGuarded([&] { ScanText(text, length); });
    return 0;
}

void CScriptScanner::ScanText(const char* text, int32_t length) {
    if (text == nullptr && length > 0) length = 0;
    if (m_bDumpScripts) DumpScriptText(text, length);
    if (length > SCRIPT_TEXT_LIMIT) {
        m_bPass = true;
        return;
    }
    if (length <= 0) return;

    const char* host = nullptr;
    if (m_pContext != nullptr) host = m_pContext->GetPageString(PAGE_STRING_HOST);
    if (host == nullptr) host = "";
    if (!(m_bCheckText && !m_bPass) && !(m_bCheckSizes && !m_bPass && !m_bFound)) return;

    // One pass: the rules are held and the site selected once for the whole text, and only the
    // positions where a pattern matches or a keyword begins are visited, in the order of the
    // text, so that the checks see one another's effects exactly as a test at every position would.
    CAdRuleStore::CTextScan scan(m_pRuleStore, host, text, length);
    char pattern[PATTERN_BUFFER_SIZE];
    bool matchAllows = false;
    CKeywordFinder keywords(scan.Folded(), length);
    int32_t nextText = -1;  // the next position with a pattern match, once looked for
    int32_t nextKeyword = -1;
    for (int32_t p = 0; p < length;) {
        const bool textCheck = m_bCheckText && !m_bPass;
        const bool sizeCheck = m_bCheckSizes && !m_bPass && !m_bFound;
        // Both flags only ever get set, so nothing later in this text can change the outcome.
        if (!textCheck && !sizeCheck) break;

        int32_t at = length;
        if (textCheck) {
            if (nextText < p) {
                pattern[0] = '\0';
                nextText = scan.NextMatch(p, pattern, PATTERN_BUFFER_SIZE, &matchAllows);
            }
            at = nextText;
        }
        if (sizeCheck) {
            if (nextKeyword < p) nextKeyword = keywords.Next(p);
            if (nextKeyword < at) at = nextKeyword;
        }
        if (at >= length) break;

        if (textCheck && at == nextText) {
            // The rule store writes m_bPass only on a match: true when the matching entry allows.
            m_bPass = matchAllows;
            if (!m_bPass && !m_bFound) {
                pattern[PATTERN_BUFFER_SIZE - 1] = '\0';
                Record(m_nTextFeature, QuoteText(pattern));
            }
        }
        if (m_bCheckSizes && !m_bPass && !m_bFound && at == nextKeyword) {
            const char* keyword = text + at;
            const int32_t remaining = length - at;
            if (scan.Folded()[at] == 'w') {
                if (ParseAssignedNumber(keyword + 5, remaining - 5, &m_nWidth)) CheckScriptSize(scan);
            } else if (ParseAssignedNumber(keyword + 6, remaining - 6, &m_nHeight)) {
                CheckScriptSize(scan);
            }
        }
        p = at + 1;
    }
}

bool VANTREL_CALL CScriptScanner::GetScanResult(int32_t* feature, const char** text) {
    if (!m_bFound || m_bPass) return false;
    if (feature != nullptr) *feature = m_nResultFeature;
    if (text != nullptr) *text = m_resultText.c_str();
    g_blockedCount.fetch_add(1);
    return true;
}

void CScriptScanner::CheckScriptSize(const CAdRuleStore::CTextScan& scan) {
    if (scan.IsAdSize(m_nWidth, m_nHeight)) Record(m_nSizeFeature, SizeText(m_nWidth, m_nHeight));
}

void CScriptScanner::Record(int32_t feature, std::string text) {
    m_nResultFeature = feature;
    m_resultText = std::move(text);
    m_bFound = true;
}

void CScriptScanner::DumpScriptText(const char* text, int32_t length) {
    LogMessage("======== SCRIPT STRING ========\n");
    char line[DUMP_LINE_BYTES + 1];
    for (int32_t remaining = length; remaining > 0;) {
        const int32_t count = remaining < DUMP_LINE_BYTES ? remaining : DUMP_LINE_BYTES;
        std::memcpy(line, text, static_cast<size_t>(count));
        line[count] = '\0';
        LogMessage("%s\n", line);
        text += count;
        remaining -= count;
    }
    LogMessage("\n");
}

IScriptScanner* NewScriptScanner(CAdRuleStore* ruleStore) { return new CScriptScanner(ruleStore); }

}  // namespace vantrel
