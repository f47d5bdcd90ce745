#include "diag/debug_log.h"
#include "html/advertisements.h"
#include "html/element_handlers.h"
#include "html/markup_helpers.h"

namespace vantrel {

namespace {
// Far deeper than any document nests; a host whose parent chain goes on longer (a cycle) has its
// walk stopped here instead of running forever.
constexpr int MAX_ANCESTOR_STEPS = 1 << 16;
}  // namespace

int32_t VANTREL_CALL CScriptHandler::OnElementStart(IHtmlElement* element) {
    int32_t result = 0;
    if (!m_bScriptSeen) {
        DecideLanguage(element);
        if (!m_pOwner->m_bPrefixInserted) {
            std::string text = m_pOwner->BuildPopupPrefixScript();
            if (!text.empty()) result = InsertPrefix(element, text);
            m_pOwner->m_bPrefixInserted = true;
        }
        m_bScriptSeen = true;
    }
    element->SetFlags(FLAGS_SCRIPT);
    return result;
}

void CScriptHandler::DecideLanguage(IHtmlElement* element) {
    const char* type = Attribute(element, "type");
    const char* language = Attribute(element, "language");
    bool javascript = true;
    if (EqualsNoCase(type, "text/javascript") || ContainsNoCase("javascript", language) ||
        ContainsNoCase("jscript", language))
        javascript = true;
    else if (EqualsNoCase(type, "text/vbscript") || ContainsNoCase("vbscript", language))
        javascript = false;
    m_pOwner->m_bJavascript = javascript;
}

// The text goes in front of the outermost enclosing element that is marked for removal, so that
// it survives that removal; the elements between are told about the insertion.
int32_t CScriptHandler::InsertPrefix(IHtmlElement* element, const std::string& text) {
    IHtmlElement* target = element;
    int steps = 0;
    for (IHtmlElement* e = element; e != nullptr && steps < MAX_ANCESTOR_STEPS; e = e->GetParent(), ++steps) {
        if ((e->GetFlags() & ELEMENT_FLAG_REMOVE) != 0) {
            LogMessage("*** outer %s flagged for removal\n", NameOf(e));
            target = e;
        }
    }
    int32_t result = target->InsertBefore(text.c_str(), 0);
    steps = 0;
    for (IHtmlElement* e = element; e != nullptr && e != target && steps < MAX_ANCESTOR_STEPS; e = e->GetParent(), ++steps)
        e->NotifyOuterInsert(result);
    return result;
}

int32_t VANTREL_CALL CScriptHandler::OnElementEnd(IHtmlElement* element) {
    const char* src = Attribute(element, "src");
    if (src == nullptr || !m_pOwner->m_bCheckUrls) return 0;
    std::string pattern;
    bool bAllow = false;
    if (m_pOwner->CheckUrlAttribute(src, pattern, &bAllow, REQUEST_KIND_SCRIPT) && !bAllow) {
        std::string description(NameOf(element));
        description += " src=";
        description += src;
        Report(FEATURE_URL_CHECK, description, QuoteText(pattern.c_str()));
        return element->Remove();
    }
    return 0;
}

}  // namespace vantrel
