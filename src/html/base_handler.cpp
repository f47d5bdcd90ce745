/*
 * Takes the base address from an element's href, strips quotes and then spaces, and stores it as
 * the owner's base URL. The page host is replaced afterwards and separately, so an href from which
 * no host can be read changes the base URL alone.
 */
#include <cstring>
#include <vector>

#include "diag/debug_log.h"
#include "html/advertisements.h"
#include "html/element_handlers.h"
#include "html/markup_helpers.h"
#include "platform/os.h"

namespace vantrel {

int32_t VANTREL_CALL CBaseHandler::OnElementStart(IHtmlElement* element) {
    const char* href = Attribute(element, "href");
    const char* target = Attribute(element, "target");
    LogMessage("BASE: href=%s target=%s\n", href ? href : "", target ? target : "");
    if (href == nullptr || *href == '\0') return 0;

    std::string base(href);
    StripQuotes(base);
    StripSpace(base);
    m_pOwner->m_baseUrl = base;

    // Two calls: the first only asks for the size the host name needs.
    char probe[1] = {0};
    uint32_t needed = 1;
    if (os::UrlGetHostPart(base.c_str(), probe, &needed) != os::HRESULT_E_POINTER || needed == 0) return 0;
    std::vector<char> hostName(needed, '\0');
    uint32_t size = needed;
    if (os::UrlGetHostPart(base.c_str(), hostName.data(), &size) != os::HRESULT_S_OK) return 0;
    // The bound of needed - 1 leaves out the terminator's place; the earlier test for zero keeps
    // this subtraction from wrapping.
    m_pOwner->m_pageHost.assign(hostName.data(), strnlen(hostName.data(), needed - 1));
    LogMessage("BASE: new domain: %s\n", m_pOwner->m_pageHost.c_str());
    return 0;
}

}  // namespace vantrel
