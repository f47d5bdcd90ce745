/*
 * Decides at an element's start whether it is an ad and gets it out of the page. A handler passes
 * its address attributes to the owner's URL check first; the size test against the rule store
 * follows unless an address hit or was allowed. A hit is counted and reported, then the element is
 * either flagged, to be removed when its end arrives, or removed on the spot. Link and image
 * handlers also leave the current href and src in the owner, which are recorded when the link
 * ends.
 */
#include "html/element_handlers.h"

#include "html/advertisements.h"
#include "html/markup_helpers.h"
#include "rules/pattern_options.h"
#include "rules/rule_store.h"

namespace vantrel {

// ---------------------------------------------------------------------------------------------
// CElementHandlerBase

int32_t VANTREL_CALL CElementHandlerBase::Initialize(IDocumentContext* context) {
    // A null context leaves the one already held in place. Until one is assigned, Report still
    // counts hits but sends nothing.
    if (context == nullptr) return 0;
    m_pContext.Assign(context);
    return 0;
}

int32_t VANTREL_CALL CElementHandlerBase::OnElementStart(IHtmlElement*) { return 0; }
int32_t VANTREL_CALL CElementHandlerBase::OnElementEnd(IHtmlElement* element) { return DefaultEnd(element); }
int32_t VANTREL_CALL CElementHandlerBase::GetDocumentPrefix(char*, int32_t*) { return 0; }
int32_t VANTREL_CALL CElementHandlerBase::GetDocumentSuffix(char*, int32_t*) { return 0; }
void VANTREL_CALL CElementHandlerBase::Reserved(int32_t, int32_t) {}

int32_t CElementHandlerBase::DefaultEnd(IHtmlElement* element) {
    // Of the flag sets used here, 7 and 6 contain the removal bit 4, while 2 and 1 do not. A
    // handler that overrides OnElementEnd must call this itself if marked elements are to go.
    if ((element->GetFlags() & ELEMENT_FLAG_REMOVE) != 0) return element->Remove();
    return 0;
}

const char* CElementHandlerBase::Attribute(IHtmlElement* element, const char* name) {
    const char* value = nullptr;
    if (!element->GetAttribute(name, &value)) return nullptr;
    return value;
}

const char* CElementHandlerBase::NameOf(IHtmlElement* element) {
    const char* name = element->GetName();
    return name ? name : "";
}

void CElementHandlerBase::Report(int featureId, const std::string& description, const std::string& detail) {
    // The count goes up whether or not there is a context to report to.
    g_blockedCount.fetch_add(1);
    if (m_pContext != nullptr)
        ReportAd(m_pContext.get(), REPORT_KIND_BLOCKED, featureId, description.c_str(), detail.c_str());
}

CElementHandlerBase::AddressVerdict CElementHandlerBase::TestAddresses(IHtmlElement* element, const char* const* labels,
                                                                       const char* const* values, int count,
                                                                       uint32_t kind) {
    AddressVerdict verdict;
    int hit = -1;
    // An allow match on one value settles the whole element. If codebase hits and archive is then
    // allowed, the result is bHit false and bAllow true: nothing is reported, and callers skip the
    // size test as well. For that reason no report is made inside the loop.
    for (int i = 0; i < count && !verdict.bAllow; ++i) {
        // The first hit's pattern is kept for its report; a later one only needs its verdict.
        std::string& pattern = verdict.bHit ? m_laterPattern : m_pattern;
        bool matched = m_pOwner->CheckUrlAttribute(values[i], pattern, &verdict.bAllow, kind);
        if (!matched) continue;
        if (verdict.bAllow) {
            verdict.bHit = false;
            return verdict;
        }
        // Only the first hit sets the index, so the label, value and m_pattern used below belong
        // to the same attribute.
        if (!verdict.bHit) {
            hit = i;
            verdict.bHit = true;
        }
    }
    if (verdict.bHit) {
        // The labels carry their own leading space and equals sign, so a hit on code in an element
        // named APPLET reads "APPLET code=" followed by the value.
        m_description.assign(NameOf(element));
        m_description += labels[hit];
        m_description += values[hit];
        QuoteInto(m_detail, m_pattern);
        Report(FEATURE_URL_CHECK, m_description, m_detail);
    }
    return verdict;
}

bool CElementHandlerBase::TestSize(IHtmlElement* element, const char* src, bool exemptOwnSite) {
    CAdRuleStore* store = m_pOwner->m_pRuleStore;
    if (store == nullptr) return false;
    const char* width = Attribute(element, "width");
    // A missing width or height counts as 0 and is still put to the store, which decides whether 0
    // matches.
    int32_t w = width ? ParseDimension(static_cast<int>(std::char_traits<char>::length(width)), width) : 0;
    // Most elements have no width of any ad size; their height is not looked up.
    if (!store->IsAdWidth(w)) return false;
    const char* height = Attribute(element, "height");
    int32_t h = height ? ParseDimension(static_cast<int>(std::char_traits<char>::length(height)), height) : 0;
    if (!store->IsAdSize(m_pOwner->m_pageHost.c_str(), w, h)) return false;
    // Asked only of a banner-sized element: resolving the address costs more than the size test.
    if (exemptOwnSite && m_pOwner->IsOwnSiteImage(src)) return false;
    m_description.assign(NameOf(element));
    // Null leaves the src part out of the report, while an empty string still writes " src=" with
    // nothing after it.
    if (src != nullptr) {
        m_description += " src=";
        m_description += src;
    }
    SizeInto(m_detail, w, h);
    Report(FEATURE_SIZE_CHECK, m_description, m_detail);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Members

int32_t VANTREL_CALL CAnchorHandler::OnElementStart(IHtmlElement* element) {
    const char* href = Attribute(element, "href");
    if (m_pOwner->m_bCheckUrls) {
        static const char* const labels[] = {" href="};
        if (TestAddresses(element, labels, &href, 1, KIND_UNKNOWN).bHit) element->SetFlags(FLAGS_AD_MARKED);
    }
    element->SetFlags(FLAGS_LINK);
    if (href != nullptr) m_pOwner->m_currentLink = href;
    // Cleared at each link's start, so that the image found at its end is one that started after
    // this point and not one left from an earlier link.
    m_pOwner->m_currentImage.clear();
    return 0;
}

int32_t VANTREL_CALL CAnchorHandler::OnElementEnd(IHtmlElement* element) {
    // Recording comes before the default end, so a link marked as an ad is recorded too, ahead of
    // its removal.
    m_pOwner->RecordCurrentLink();
    return DefaultEnd(element);
}

int32_t VANTREL_CALL CAppletHandler::OnElementStart(IHtmlElement* element) {
    AddressVerdict verdict;
    if (m_pOwner->m_bCheckUrls) {
        static const char* const labels[] = {" codebase=", " code=", " archive="};
        const char* values[] = {Attribute(element, "codebase"), Attribute(element, "code"), Attribute(element, "archive")};
        verdict = TestAddresses(element, labels, values, 3, REQUEST_KIND_OBJECT);
    }
    // The short circuit keeps an element from being reported twice: after an address hit the size
    // test, which reports by itself, is not run. With URL checks off the verdict stays false on
    // both counts and the size alone decides.
    if (verdict.bHit || (!verdict.bAllow && m_pOwner->m_bCheckSizes && TestSize(element, nullptr)))
        element->SetFlags(FLAGS_AD_MARKED);
    return 0;
}

int32_t VANTREL_CALL CObjectHandler::OnElementStart(IHtmlElement* element) {
    AddressVerdict verdict;
    if (m_pOwner->m_bCheckUrls) {
        static const char* const labels[] = {" data=", " codebase="};
        const char* values[] = {Attribute(element, "data"), Attribute(element, "codebase")};
        verdict = TestAddresses(element, labels, values, 2, REQUEST_KIND_OBJECT);
        // Set whatever the verdict, but only while URL checks are on, the same switch that
        // CParamHandler needs before it marks the object from a child.
        element->SetFlags(FLAGS_OBJECT);
    }
    if (verdict.bHit || (!verdict.bAllow && m_pOwner->m_bCheckSizes && TestSize(element, nullptr)))
        element->SetFlags(FLAGS_AD_MARKED);
    return 0;
}

int32_t VANTREL_CALL CFormHandler::OnElementStart(IHtmlElement* element) {
    if (!m_pOwner->m_bCheckUrls) return 0;
    static const char* const labels[] = {" action="};
    const char* action = Attribute(element, "action");
    // An allow match needs no handling here, because TestAddresses has already cleared bHit and no
    // size test follows.
    if (TestAddresses(element, labels, &action, 1, KIND_UNKNOWN).bHit) element->SetFlags(FLAGS_AD_MARKED);
    return 0;
}

int32_t VANTREL_CALL CFrameHandler::OnElementStart(IHtmlElement* element) {
    const char* src = Attribute(element, "src");
    AddressVerdict verdict;
    if (m_pOwner->m_bCheckUrls) {
        static const char* const labels[] = {" src="};
        verdict = TestAddresses(element, labels, &src, 1, REQUEST_KIND_SUBDOCUMENT);
    }
    // Passes an empty string for a missing src, so a frame's size report has the src part even
    // then.
    if (verdict.bHit || (!verdict.bAllow && m_pOwner->m_bCheckSizes && TestSize(element, src ? src : "")))
        element->SetFlags(FLAGS_AD_MARKED);
    return 0;
}

int32_t VANTREL_CALL CImageHandler::OnElementStart(IHtmlElement* element) {
    const char* src = Attribute(element, "src");
    // Stored before the tests, so an image removed below as an ad is still the one recorded with
    // the surrounding link.
    m_pOwner->m_currentImage = src ? src : "";
    AddressVerdict verdict;
    if (m_pOwner->m_bCheckUrls) {
        static const char* const labels[] = {" src="};
        verdict = TestAddresses(element, labels, &src, 1, REQUEST_KIND_IMAGE);
    }
    // A photo of the page's own site may have a banner's size; only the address says it is an ad.
    if (verdict.bHit || (!verdict.bAllow && m_pOwner->m_bCheckSizes && TestSize(element, src ? src : "", true)))
        return element->Remove();
    return 0;
}

int32_t VANTREL_CALL CEmbedHandler::OnElementStart(IHtmlElement* element) {
    AddressVerdict verdict;
    if (m_pOwner->m_bCheckUrls) {
        static const char* const labels[] = {" src="};
        const char* src = Attribute(element, "src");
        verdict = TestAddresses(element, labels, &src, 1, REQUEST_KIND_OBJECT);
    }
    // Removes the element at once instead of flagging it, so nothing is left for the end call to
    // do.
    if (verdict.bHit || (!verdict.bAllow && m_pOwner->m_bCheckSizes && TestSize(element, nullptr)))
        return element->Remove();
    return 0;
}

int32_t VANTREL_CALL CParamHandler::OnElementStart(IHtmlElement* element) {
    if (!m_pOwner->m_bCheckUrls) return 0;
    IHtmlElement* parent = element->GetParent();
    // Only a direct child of an OBJECT counts; a parameter nested in another element is ignored.
    if (parent == nullptr || parent->GetTagId() != TAG_OBJECT) return 0;
    const char* name = Attribute(element, "name");
    if (name == nullptr || !EqualsNoCase(name, "movie")) return 0;
    const char* value = Attribute(element, "value");
    if (value == nullptr) return 0;
    std::string pattern;
    bool bAllow = false;
    // Does its own check instead of using TestAddresses, since the report names both elements and
    // the mark belongs on the parent. A match may also be an allow match, hence the second
    // condition.
    if (m_pOwner->CheckUrlAttribute(value, pattern, &bAllow, REQUEST_KIND_OBJECT) && !bAllow) {
        std::string description(NameOf(parent));
        description += ' ';
        description += NameOf(element);
        description += " movie ";
        description += value;
        Report(FEATURE_URL_CHECK, description, QuoteText(pattern.c_str()));
        // The value 6 includes the removal bit, so the object goes when its own end reaches the
        // default end; the parameter itself is left alone.
        parent->SetFlags(FLAGS_OBJECT_WITH_AD_MOVIE);
    }
    return 0;
}

int32_t VANTREL_CALL CEndNotifyHandler::OnElementStart(IHtmlElement* element) {
    element->SetFlags(FLAGS_LINK);
    return 0;
}

// Does not pass on to the default end, so a removal flag on the element is not acted on here.
int32_t VANTREL_CALL CEndNotifyHandler::OnElementEnd(IHtmlElement*) { return 0; }

}  // namespace vantrel
