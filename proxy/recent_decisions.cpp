#include "recent_decisions.h"

#include <string_view>

namespace vantrel {
namespace proxy {

namespace {

// A slot's text, in the memory it has; a slot that a long text (a page's removals) grew lets it go
// for a short one, so that the ring holds about what it shows.
constexpr size_t kSlotKeep = 1024;
void Put(std::string* slot, std::string_view text) {
    if (slot->capacity() > kSlotKeep && text.size() <= kSlotKeep)
        std::string(text).swap(*slot);
    else
        slot->assign(text);
}

}  // namespace

void RecentDecisions::Record(const RequestRecord& record) {
    if (record.url.compare(0, 7, "(proxy)") == 0) return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_ring.size() < kKept) m_ring.emplace_back();
    // Copied into the slot's own strings, whose memory the next round of the ring uses again:
    // every request passes here, and a new decision and the one it replaced would cost a
    // dozen allocations and frees, some of them under the lock.
    Decision& d = m_ring[m_next];
    d.time.clear();
    AppendTimeStamp(&d.time);
    Put(&d.client, record.client);
    Put(&d.method, record.method);
    Put(&d.url, record.url);
    Put(&d.kind, record.kind.empty() ? std::string_view("request") : std::string_view(record.kind));
    Put(&d.decision, record.decision);
    Put(&d.rule, record.rule);
    d.status = record.status;
    m_next = (m_next + 1) % kKept;
}

std::vector<Decision> RecentDecisions::Newest() const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<Decision> out;
    out.reserve(m_ring.size());
    for (size_t i = 0; i < m_ring.size(); ++i) out.push_back(m_ring[(m_next + kKept - 1 - i) % kKept]);
    return out;
}

}  // namespace proxy
}  // namespace vantrel
