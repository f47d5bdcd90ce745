#include "html/advertisements.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/exception_barrier.h"
#include "base/site_of_host.h"
#include "html/element_handlers.h"
#include "html/markup_helpers.h"
#include "html/popup_scripts.h"
#include "rules/rule_store.h"

namespace vantrel {

namespace {

constexpr int32_t DEBUG_COMMENT_SIZE = sizeof DEBUG_COMMENT;  // terminator included

// An attribute's address as StripQuotes and then StripSpace leave it, without a copy.
std::string_view TrimmedAddress(std::string_view v) {
    while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
    while (!v.empty() && IsSpaceAscii(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsSpaceAscii(v.back())) v.remove_suffix(1);
    return v;
}

// The characters that end an address's host after its scheme, looked up rather than compared
// three times for every character of the host.
struct HostEnds {
    bool at[256] = {};
    constexpr HostEnds() : at() { at[size_t('/')] = at[size_t('?')] = at[size_t('#')] = true; }
};
constexpr HostEnds HOST_ENDS;

// The position of the first '/', '?' or '#', or npos.
size_t FirstHostEnd(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (HOST_ENDS.at[static_cast<unsigned char>(text[i])]) return i;
    return std::string_view::npos;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    // Most often the very bytes (a relative address resolved against the page host): one memcmp.
    return a.size() == b.size() && (a == b || PrefixNoCase(a.data(), b.data(), a.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CElementDispatcher

int32_t VANTREL_CALL CElementDispatcher::Initialize(IDocumentContext* context) {
    if (context == nullptr) return 0;
    m_pContext.Assign(context);
    m_bDebugComments = context->GetOption("HTMLDebugComments") != nullptr;
    return 0;
}

IElementHandler* CElementDispatcher::HandlerFor(int32_t tagId) const {
    if (tagId >= -1 && tagId < DIRECT_IDS - 1) return m_direct[tagId + 1];
    auto it = m_handlers.find(tagId);
    return it == m_handlers.end() ? nullptr : it->second.get();
}

void CElementDispatcher::AddHandler(int32_t tagId, CObjectRef<IElementHandler> handler) {
    auto placed = m_handlers.emplace(tagId, std::move(handler));
    if (placed.second && tagId >= -1 && tagId < DIRECT_IDS - 1) m_direct[tagId + 1] = placed.first->second.get();
}

int32_t VANTREL_CALL CElementDispatcher::OnElementStart(IHtmlElement* element) {
    if (element == nullptr) return 0;
    int32_t result = 0;
    // Handlers copy strings; running out of memory skips the rest of this element's work.
    RunGuarded([&] {
        if (IElementHandler* all = HandlerFor(CATCH_ALL_TAG_ID)) result = all->OnElementStart(element);
        if (IElementHandler* handler = HandlerFor(element->GetTagId())) result += handler->OnElementStart(element);
    });
    return result;
}

int32_t VANTREL_CALL CElementDispatcher::OnElementEnd(IHtmlElement* element) {
    if (element == nullptr) return 0;
    int32_t result = 0;
    RunGuarded([&] {
        if (IElementHandler* handler = HandlerFor(element->GetTagId())) result = handler->OnElementEnd(element);
        if (IElementHandler* all = HandlerFor(CATCH_ALL_TAG_ID)) result += all->OnElementEnd(element);
    });
    return result;
}

int32_t VANTREL_CALL CElementDispatcher::GetDocumentPrefix(char*, int32_t*) { return 0; }
int32_t VANTREL_CALL CElementDispatcher::GetDocumentSuffix(char*, int32_t*) { return 0; }
void VANTREL_CALL CElementDispatcher::Reserved(int32_t, int32_t) {}

// ---------------------------------------------------------------------------------------------
// CAdvertisements

int32_t VANTREL_CALL CAdvertisements::Initialize(IDocumentContext* context) {
    if (context == nullptr) return 0;
    // On a failure the handlers registered so far keep serving; the rest stay missing.
    RunGuarded([&] {
        CElementDispatcher::Initialize(context);
        const char* host = context->GetPageString(PAGE_STRING_HOST);
        const char* url = context->GetPageString(PAGE_STRING_URL);
        m_pageHost = host ? host : "";
        m_baseUrl = url ? url : "";
        m_bCheckSizes = IsFeatureOn(context, FEATURE_SIZE_CHECK);
        m_bCheckUrls = IsFeatureOn(context, FEATURE_URL_CHECK);
        m_bBlockPopups = IsFeatureOn(context, FEATURE_BLOCK_POPUPS);
        m_bRestoreOnLoad = IsFeatureOn(context, FEATURE_RESTORE_ONLOAD);
        m_bSuppressErrors = m_bCheckSizes || m_bCheckUrls || m_bBlockPopups || m_bRestoreOnLoad;
        const char* site = context->GetOption(OPTION_PAGE_SITE);
        m_pageSite = site != nullptr && *site != '\0' ? site : m_pageHost;
        ToLowerAscii(m_pageSite);
        m_pageSite.erase(0, m_pageSite.find_first_not_of('.'));
        m_bSizesAll = context->GetOption(OPTION_SIZES_ALL) != nullptr;
        RegisterHandlers();
    });
    return 0;
}

namespace {

template <class THandler>
IElementHandler* NewHandler(CAdvertisements* owner) {
    return new THandler(owner);
}

typedef IElementHandler* (*HandlerMaker)(CAdvertisements*);

struct Registration {
    int32_t tagId;
    HandlerMaker make;
};

const Registration REGISTRATIONS[] = {
    {TAG_A, NewHandler<CAnchorHandler>},      {TAG_APPLET, NewHandler<CAppletHandler>},
    {TAG_BASE, NewHandler<CBaseHandler>},     {5, NewHandler<CPassiveHandler>},
    {TAG_EMBED, NewHandler<CEmbedHandler>},   {TAG_FORM, NewHandler<CFormHandler>},
    {60, NewHandler<CPassiveHandler>},        {9, NewHandler<CEndNotifyHandler>},
    {TAG_IFRAME, NewHandler<CFrameHandler>},  {TAG_IMG, NewHandler<CImageHandler>},
    {TAG_OBJECT, NewHandler<CObjectHandler>}, {TAG_PARAM, NewHandler<CParamHandler>},
    {TAG_SCRIPT, NewHandler<CScriptHandler>},
};

}  // namespace

void CAdvertisements::RegisterHandlers() {
    for (const Registration& registration : REGISTRATIONS) {
        CObjectRef<IElementHandler> handler;
        handler.Assign(registration.make(this));
        handler->Initialize(m_pContext.get());
        // A second Initialize keeps the first table; the new handler goes with its holder.
        AddHandler(registration.tagId, std::move(handler));
    }
}

bool CAdvertisements::IsOwnSiteImage(const char* src) const {
    if (m_bSizesAll || src == nullptr || m_pageSite.empty()) return false;
    const std::string_view trimmed = TrimmedAddress(src);
    if (trimmed.empty()) return false;
    // A scheme of its own that is not http(s) (data:, blob:, ...): not known to come from the site.
    const size_t colon = trimmed.find(':');
    if (colon != std::string_view::npos && colon < FirstHostEnd(trimmed) &&
        !(colon == 4 && PrefixNoCase(trimmed.data(), "http", 4)) && !(colon == 5 && PrefixNoCase(trimmed.data(), "https", 5)))
        return false;
    std::string& url = m_ownSiteScratch;
    ResolveUrlInto(m_pageHost.c_str(), m_baseUrl.c_str(), trimmed, url);
    const size_t authority = url.find("://");
    if (authority == std::string::npos) {
        // Still relative (no page address to resolve it against): the page's own.
        return url.find(':') == std::string::npos || url.find_first_of("/?#") < url.find(':');
    }
    const std::string_view scheme(url.data(), authority);
    if (!SameNoCase(scheme, "http") && !SameNoCase(scheme, "https")) return false;
    // The host, viewed in place: no user, port or trailing dots.
    std::string_view host = std::string_view(url).substr(authority + 3);
    host = host.substr(0, host.find_first_of("/?#\\"));
    const size_t at = host.rfind('@');
    if (at != std::string_view::npos) host.remove_prefix(at + 1);
    if (!host.empty() && host[0] != '[') host = host.substr(0, host.find(':'));
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (SameNoCase(host, m_pageSite)) return true;
    return host.size() > m_pageSite.size() && host[host.size() - m_pageSite.size() - 1] == '.' &&
           PrefixNoCase(host.data() + host.size() - m_pageSite.size(), m_pageSite.data(), m_pageSite.size());
}

bool CAdvertisements::CheckUrlAttribute(const char* value, std::string& pattern, bool* bAllow, uint32_t kind) {
    if (value == nullptr || *value == '\0' || m_pRuleStore == nullptr) return false;
    const std::string_view trimmed = TrimmedAddress(value);
    // The buffer is kept from one address to the next.
    std::string& url = m_urlScratch;
    ResolveUrlInto(m_pageHost.c_str(), m_baseUrl.c_str(), trimmed, url);
    FollowPageHost();
    // An address from the page host's root has the host that the page's own root has.
    const bool rootRelative = trimmed.size() >= 1 && trimmed[0] == '/' && (trimmed.size() < 2 || trimmed[1] != '/');
    const bool thirdParty = rootRelative ? m_bRootThirdParty : IsThirdParty(url);
    return m_pRuleStore->IsAdUrl(m_pageQuestions, std::string_view(url), WantFor(kind, thirdParty), &pattern, bAllow);
}

bool CAdvertisements::IsThirdParty(std::string_view url) const {
    // The resolved address's host: after the scheme, up to the port, path, query or fragment.
    std::string_view host;
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        // In one pass: the host ends at the first '/', '?' or '#', starts after its last '@' and
        // loses what follows its first ':' after that.
        const std::string_view rest = url.substr(scheme + 3);
        size_t begin = 0, colon = std::string_view::npos, end = 0;
        for (; end < rest.size(); ++end) {
            const char c = rest[end];
            if (HOST_ENDS.at[static_cast<unsigned char>(c)]) break;
            if (c == '@') {
                begin = end + 1;
                colon = std::string_view::npos;
            } else if (c == ':' && colon == std::string_view::npos) {
                colon = end;
            }
        }
        host = rest.substr(begin, (colon == std::string_view::npos ? end : colon) - begin);
    }
    // The page's own host (a relative address resolved against it, most often) is its own site.
    return m_pageHost.empty() || (scheme != std::string::npos && !SameNoCase(host, m_pageHost) &&
                                  !SameNoCase(SiteOfHost(host), m_pageHostSite));
}

void CAdvertisements::FollowPageHost() {
    if (m_pageQuestions.Host() == m_pageHost) return;
    m_pageQuestions.SetHost(m_pageHost);
    m_pageHostSite.assign(SiteOfHost(m_pageHost));
    std::string root;
    ResolveUrlInto(m_pageHost.c_str(), "", "/", root);
    m_bRootThirdParty = IsThirdParty(root);
}

bool CAdvertisements::RecordCurrentLink() {
    if (m_pRuleStore == nullptr) return false;
    const std::string_view link = TrimmedAddress(m_currentLink);
    if (link.empty()) return false;
    const std::string_view image = TrimmedAddress(m_currentImage);
    // The store keeps nothing for a link without an image; most links have none.
    if (image.empty()) return true;
    // Both in buffers kept from one link to the next.
    m_linkScratch.assign(link);
    ResolveUrl(m_pageHost.c_str(), m_baseUrl.c_str(), m_linkScratch);
    m_imageScratch.assign(image);
    return m_pRuleStore->RecordLinkImage(m_linkScratch.c_str(), m_pageHost.c_str(), m_imageScratch.c_str());
}

std::string CAdvertisements::BuildPopupPrefixScript() const {
    std::string text;
    bool wrapped = m_bSuppressErrors || m_bBlockPopups;
    if (wrapped) {
        text += SCRIPT_LEAD;
        if (!m_bJavascript) text += SCRIPT_VBSCRIPT_BLOCK;
        text += SCRIPT_JAVASCRIPT_OPEN;
    }
    if (m_bSuppressErrors) text += SCRIPT_ERROR_SUPPRESSION;
    if (m_bBlockPopups) text += SCRIPT_WINDOW_OPEN_OVERRIDE;
    if (wrapped) text += SCRIPT_JAVASCRIPT_CLOSE;
    return text;
}

std::string CAdvertisements::BuildOnLoadScript() const { return m_bRestoreOnLoad ? std::string(SCRIPT_ON_LOAD) : std::string(); }

int32_t VANTREL_CALL CAdvertisements::GetDocumentPrefix(char* buffer, int32_t* length) {
    int32_t written = 0;
    if (buffer != nullptr) {
        buffer[0] = '\0';
        if (m_bDebugComments) {
            std::memcpy(buffer, DEBUG_COMMENT, DEBUG_COMMENT_SIZE);
            written = DEBUG_COMMENT_SIZE - 1;
        }
    }
    if (length != nullptr) *length = written;
    return written;
}

int32_t VANTREL_CALL CAdvertisements::GetDocumentSuffix(char* buffer, int32_t* length) {
    if (buffer == nullptr || length == nullptr) {
        if (length != nullptr) *length = 0;
        return 0;
    }
    const int32_t capacity = *length;
    int32_t written = 0;
    if (capacity >= 1) {
        buffer[0] = '\0';
        if (m_bDebugComments && capacity >= DEBUG_COMMENT_SIZE) {
            std::memcpy(buffer, DEBUG_COMMENT, DEBUG_COMMENT_SIZE);
            written = DEBUG_COMMENT_SIZE - 1;
        }
        if (m_bPrefixInserted) {
            // A script that cannot be built is dropped whole, like one that does not fit.
            RunGuarded([&] {
                std::string script = BuildOnLoadScript();
                int32_t scriptLength = static_cast<int32_t>(script.size());
                if (scriptLength > 0 && written + scriptLength < capacity) {
                    std::memcpy(buffer + written, script.c_str(), script.size() + 1);
                    written += scriptLength;
                }
            });
        }
    }
    assert(written == 0 || written < capacity);
    *length = written;
    return written;
}

}  // namespace vantrel
