// The per-document HTML filter instance: a table of element handlers keyed by the host's tag id,
// the state they share for one document, and the texts for the document's start and end.
//
// One instance serves one document on one host thread at a time; it takes no lock. It holds a plain
// pointer to the filter object's rule store, which outlives it.
#ifndef VANTREL_HTML_ADVERTISEMENTS_H
#define VANTREL_HTML_ADVERTISEMENTS_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/component_object.h"
#include "base/object_ref.h"
#include "rules/rule_store.h"
#include "vantrel/abi.h"

namespace vantrel {

constexpr int32_t CATCH_ALL_TAG_ID = TAG_CATCH_ALL;

// Forwards every element to the handler registered under its tag id, and to the one under -1.
class CElementDispatcher : public CComponentObject<IElementHandler> {
public:
    CElementDispatcher() = default;
    // Takes the context (one reference) and reads HTMLDebugComments.
    int32_t VANTREL_CALL Initialize(IDocumentContext* context) override;
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) override;
    int32_t VANTREL_CALL OnElementEnd(IHtmlElement* element) override;
    int32_t VANTREL_CALL GetDocumentPrefix(char* buffer, int32_t* length) override;
    int32_t VANTREL_CALL GetDocumentSuffix(char* buffer, int32_t* length) override;
    void VANTREL_CALL Reserved(int32_t a, int32_t b) override;

    // The registered handler for a tag id, or null; for tests and the dispatch.
    IElementHandler* HandlerFor(int32_t tagId) const;

protected:
    // Registers the handler under the id; an id that has one keeps it, and the new one goes with
    // its holder.
    void AddHandler(int32_t tagId, CObjectRef<IElementHandler> handler);

    // Declared first, so released after the handlers.
    CObjectRef<IDocumentContext> m_pContext;
    bool m_bDebugComments = false;

private:
    // Every element asks for two handlers, so the ids the host uses are looked up in a table.
    static constexpr int32_t DIRECT_IDS = 128;  // tag ids -1 to 126
    std::map<int32_t, CObjectRef<IElementHandler>> m_handlers;
    IElementHandler* m_direct[DIRECT_IDS] = {};
};

// The handlers (element_handlers.h) read and write the shared state below directly.
class CAdvertisements : public CElementDispatcher {
public:
    explicit CAdvertisements(CAdRuleStore* ruleStore) : m_pRuleStore(ruleStore) {}

    // Reads options, page strings and features, then registers the thirteen handlers. An
    // allocation failure leaves the handlers registered so far in place.
    int32_t VANTREL_CALL Initialize(IDocumentContext* context) override;
    // The debug comment, when enabled. The buffer holds at least 27 bytes.
    int32_t VANTREL_CALL GetDocumentPrefix(char* buffer, int32_t* length) override;
    // *length holds the buffer's capacity on entry. The comment and the load script are each
    // written only when they fit whole.
    int32_t VANTREL_CALL GetDocumentSuffix(char* buffer, int32_t* length) override;

    // Trims, resolves and tests one attribute URL as a request of `kind` (REQUEST_KIND_*, or
    // KIND_UNKNOWN for links and forms), third-party when its host is another site's than the
    // page's. A null or empty value is not tested. On a match the rule's pattern goes to pattern
    // and *bAllow is set by the store.
    bool CheckUrlAttribute(const char* value, std::string& pattern, bool* bAllow, uint32_t kind);
    // Records the current link with the image seen inside it; false for an empty link.
    bool RecordCurrentLink();
    // Whether an IMG's src is on the page's own site: relative, or an http(s) address whose host is
    // the site or below it. Such an image is not removed for its size alone, unless SizesAll.
    bool IsOwnSiteImage(const char* src) const;
    std::string BuildPopupPrefixScript() const;
    std::string BuildOnLoadScript() const;

    std::string m_pageHost;
    std::string m_baseUrl;
    bool m_bJavascript = true;
    bool m_bPrefixInserted = false;
    std::string m_currentLink;
    std::string m_currentImage;
    bool m_bCheckSizes = false;
    bool m_bCheckUrls = false;
    bool m_bSuppressErrors = false;
    bool m_bBlockPopups = false;
    bool m_bRestoreOnLoad = false;
    std::string m_pageSite;  // lower case, no leading dot; fixed at Initialize
    bool m_bSizesAll = false;
    CAdRuleStore* m_pRuleStore;

private:
    void RegisterHandlers();
    // Brings what is kept per page host up to m_pageHost, which a BASE element may change.
    void FollowPageHost();
    // Whether a resolved address is another site's than the page's; m_pageHostSite must be current.
    bool IsThirdParty(std::string_view url) const;

    std::string m_urlScratch;  // CheckUrlAttribute's address, reused
    std::string m_linkScratch;   // RecordCurrentLink's, likewise
    std::string m_imageScratch;
    mutable std::string m_ownSiteScratch;  // IsOwnSiteImage's address, likewise
    // For m_pageQuestions.Host(): the store's choice of site, and the host's own site as
    // SiteOfHost names it, for telling third-party addresses.
    CAdRuleStore::CPageQuestions m_pageQuestions;
    std::string m_pageHostSite;
    bool m_bRootThirdParty = true;  // IsThirdParty of an address from the page host's root
};

}  // namespace vantrel

#endif
