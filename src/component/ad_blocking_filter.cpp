#include "component/ad_blocking_filter.h"

#include "html/html_filter_factory.h"
#include "script/script_scanner_factory.h"

namespace vantrel {

namespace {
constexpr int LINK_TEXT_SIZE = 260;
}

CAdBlockingFilter::CAdBlockingFilter() { g_blockedCount.store(0); }

ResultCode VANTREL_CALL CAdBlockingFilter::QueryInterface(const ObjectId* id, void** out) {
    if (out == nullptr) return RESULT_INVALID_ARGUMENT;
    *out = nullptr;
    if (id == nullptr) return RESULT_NO_INTERFACE;
    if (*id == IID_IAdFilterControl) {
        *out = static_cast<IAdFilterControl*>(this);
    } else if (*id == IID_IHttpRequestFilter) {
        *out = static_cast<IHttpRequestFilter*>(this);
    } else if (*id == IID_IHtmlFilterProvider) {
        *out = static_cast<IHtmlFilterProvider*>(this);
    } else if (*id == IID_IScriptFilterProvider) {
        *out = static_cast<IScriptFilterProvider*>(this);
    } else if (*id == IID_IObjectBase) {
        *out = static_cast<IAdFilterControl*>(this);
    } else {
        return RESULT_NO_INTERFACE;
    }
    AddRef();
    return RESULT_OK;
}

int32_t VANTREL_CALL CAdBlockingFilter::AddRef() { return AddRefCount(); }

int32_t VANTREL_CALL CAdBlockingFilter::Release() { return ReleaseCount(); }

bool VANTREL_CALL CAdBlockingFilter::Reload() {
    try {
        return m_ruleStore.ReloadRules();
    } catch (...) {
        // The reload logs its own failures; nothing may cross the interface.
        return true;
    }
}

bool VANTREL_CALL CAdBlockingFilter::ExecuteCommand(IFilterCommand* command) {
    if (command == nullptr) return false;
    const int32_t kind = command->GetCommandKind();
    if (kind == COMMAND_RELOAD) {
        int32_t reload = 0;
        const bool read = command->GetNumberProperty(PROP_RELOAD, &reload);
        if (reload == 1) return Reload();
        return read;
    }
    if (kind == COMMAND_LINK_QUERY) {
        char linkUrl[LINK_TEXT_SIZE] = {};
        command->GetTextProperty(PROP_LINK_URL, linkUrl, LINK_TEXT_SIZE);
        // Whatever the host wrote, the text ends inside the buffer.
        linkUrl[LINK_TEXT_SIZE - 1] = '\0';
        char pageHost[LINK_TEXT_SIZE];
        char imageUrl[LINK_TEXT_SIZE];
        if (!m_ruleStore.GetLinkImage(linkUrl, pageHost, LINK_TEXT_SIZE, imageUrl, LINK_TEXT_SIZE)) return false;
        command->SetTextProperty(PROP_PAGE_HOST, pageHost);
        return command->SetTextProperty(PROP_IMAGE_URL, imageUrl);
    }
    if (kind == COMMAND_STATISTICS) {
        int32_t reset = 0;
        command->GetNumberProperty(PROP_RESET_COUNT, &reset);
        if (reset != 0) g_blockedCount.store(0);
        return command->SetNumberProperty(PROP_BLOCKED_COUNT, g_blockedCount.load());
    }
    return false;
}

int32_t VANTREL_CALL CAdBlockingFilter::FilterReserved1(int32_t, int32_t, int32_t) { return 0; }

int32_t VANTREL_CALL CAdBlockingFilter::FilterReserved2(int32_t, int32_t, int32_t) { return 0; }

void VANTREL_CALL CAdBlockingFilter::ProviderReserved() {}

int32_t VANTREL_CALL CAdBlockingFilter::CreateHtmlFilter(IElementHandler** out) {
    if (out == nullptr) return static_cast<int32_t>(RESULT_INVALID_ARGUMENT);
    try {
        IElementHandler* filter = NewHtmlFilter(&m_ruleStore);
        filter->AddRef();
        *out = filter;
        return static_cast<int32_t>(RESULT_OK);
    } catch (...) {
        return 1;
    }
}

int32_t VANTREL_CALL CAdBlockingFilter::CreateScriptScanner(IScriptScanner** out) {
    if (out == nullptr) return static_cast<int32_t>(RESULT_INVALID_ARGUMENT);
    try {
        IScriptScanner* scanner = NewScriptScanner(&m_ruleStore);
        scanner->AddRef();
        *out = scanner;
        return static_cast<int32_t>(RESULT_OK);
    } catch (...) {
        return 1;
    }
}

}  // namespace vantrel
