// The element handlers of the HTML filter instance, one object per registered tag id. Each holds
// one reference on the document context and a plain pointer to its owner, which holds a reference
// on it and outlives it.
//
// Every report is preceded by exactly one increment of g_blockedCount. Ad elements are either
// marked (flags 7) and removed by the default end, or removed at once.
#ifndef VANTREL_HTML_ELEMENT_HANDLERS_H
#define VANTREL_HTML_ELEMENT_HANDLERS_H

#include <cstdint>
#include <string>

#include "base/component_object.h"
#include "base/object_ref.h"
#include "vantrel/abi.h"

namespace vantrel {

class CAdvertisements;

constexpr uint32_t FLAGS_AD_MARKED = 7;
constexpr uint32_t FLAGS_LINK = 2;
constexpr uint32_t FLAGS_OBJECT = 1;
constexpr uint32_t FLAGS_OBJECT_WITH_AD_MOVIE = 6;
constexpr uint32_t FLAGS_SCRIPT = 3;

class CElementHandlerBase : public CComponentObject<IElementHandler> {
public:
    explicit CElementHandlerBase(CAdvertisements* owner) : m_pOwner(owner) {}
    int32_t VANTREL_CALL Initialize(IDocumentContext* context) override;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
    // Removes the element when it carries the removal mark (4).
    int32_t VANTREL_CALL OnElementEnd(IHtmlElement* element) override;
    int32_t VANTREL_CALL GetDocumentPrefix(char* buffer, int32_t* length) override;
    int32_t VANTREL_CALL GetDocumentSuffix(char* buffer, int32_t* length) override;
    void VANTREL_CALL Reserved(int32_t a, int32_t b) override;

protected:
    struct AddressVerdict {
        bool bHit = false;
        bool bAllow = false;
    };
    // Tests the values in order (null = absent), reporting the first hit (feature 305) unless a
    // later allow match cancels it. labels[i] goes between the name and values[i].
    // kind: what the addresses are requests for (REQUEST_KIND_*, or KIND_UNKNOWN for links and forms).
    AddressVerdict TestAddresses(IHtmlElement* element, const char* const* labels, const char* const* values, int count,
                                 uint32_t kind);
    // Tests width and height; on an ad size reports (feature 304) with the name, followed by
    // " src=" and src when src is given, and answers true. exemptOwnSite: an ad size is not enough
    // when src is on the page's own site (CAdvertisements::IsOwnSiteImage).
    bool TestSize(IHtmlElement* element, const char* src, bool exemptOwnSite = false);
    void Report(int featureId, const std::string& description, const std::string& detail);

    static const char* Attribute(IHtmlElement* element, const char* name);
    static const char* NameOf(IHtmlElement* element);
    static int32_t DefaultEnd(IHtmlElement* element);

    CObjectRef<IDocumentContext> m_pContext;
    CAdvertisements* m_pOwner;

private:
    // A report's texts, kept from one report to the next.
    std::string m_pattern;
    std::string m_laterPattern;
    std::string m_description;
    std::string m_detail;
};

class CAnchorHandler : public CElementHandlerBase {  // 13
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
    int32_t VANTREL_CALL OnElementEnd(IHtmlElement* element) override;
};

class CAppletHandler : public CElementHandlerBase {  // 102
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
};

// 5 and 60: no attribute treatment; the default end still removes a marked element.
class CPassiveHandler : public CElementHandlerBase {
public:
    using CElementHandlerBase::CElementHandlerBase;
};

class CEmbedHandler : public CElementHandlerBase {  // 104
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
};

class CFormHandler : public CElementHandlerBase {  // 65
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
};

class CEndNotifyHandler : public CElementHandlerBase {  // 9
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
    int32_t VANTREL_CALL OnElementEnd(IHtmlElement* element) override;
};

class CFrameHandler : public CElementHandlerBase {  // 61
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
};

class CImageHandler : public CElementHandlerBase {  // 105
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
};

class CObjectHandler : public CElementHandlerBase {  // 108
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
};

class CParamHandler : public CElementHandlerBase {  // 109
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
};

// 77: the pop-up prefix ahead of the first SCRIPT element, ad scripts removed at their end.
class CScriptHandler : public CElementHandlerBase {
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
    int32_t VANTREL_CALL OnElementEnd(IHtmlElement* element) override;

private:
    void DecideLanguage(IHtmlElement* element);
    int32_t InsertPrefix(IHtmlElement* element, const std::string& text);

    bool m_bScriptSeen = false;
};

// 2: a BASE element replaces the owner's base URL and, when its href names one, the page host.
class CBaseHandler : public CElementHandlerBase {
public:
    using CElementHandlerBase::CElementHandlerBase;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
};

}  // namespace vantrel

#endif
