#include "component/ad_blocking_filter.h"

#include "base/exception_barrier.h"
#include "html/html_filter_factory.h"
#include "script/script_scanner_factory.h"

namespace vantrel {

namespace {
constexpr int LINK_TEXT_SIZE = 260;
constexpr int32_t CREATE_FAILED = 1;
}

CAdBlockingFilter::CAdBlockingFilter() { g_blockedCount.store(0); }

// The reload logs its own failures and always answers true.
bool VANTREL_CALL CAdBlockingFilter::Reload() {
    return CallGuarded(true, [&] { return m_ruleStore.ReloadRules(); });
}

bool VANTREL_CALL CAdBlockingFilter::ExecuteCommand(IFilterCommand* command) {
    if (command == nullptr) return false;
    return CallGuarded(false, [&] { return RunCommand(command); });
}

bool CAdBlockingFilter::RunCommand(IFilterCommand* command) {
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

namespace {

// RESULT_OK and a new object with one reference in *out; 1, *out untouched, when it cannot be built.
template <class T>
int32_t HandOut(T* (*create)(CAdRuleStore*), CAdRuleStore* store, T** out) {
    if (out == nullptr) return static_cast<int32_t>(RESULT_INVALID_ARGUMENT);
    return CallGuarded(CREATE_FAILED, [&] {
        T* object = create(store);
        object->AddRef();
        *out = object;
        return static_cast<int32_t>(RESULT_OK);
    });
}

}  // namespace

int32_t VANTREL_CALL CAdBlockingFilter::CreateHtmlFilter(IElementHandler** out) {
    return HandOut(NewHtmlFilter, &m_ruleStore, out);
}

int32_t VANTREL_CALL CAdBlockingFilter::CreateScriptScanner(IScriptScanner** out) {
    return HandOut(NewScriptScanner, &m_ruleStore, out);
}

}  // namespace vantrel
