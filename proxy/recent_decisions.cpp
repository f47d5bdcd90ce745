#include "recent_decisions.h"

namespace vantrel {
namespace proxy {

void RecentDecisions::Record(const RequestRecord& record) {
    if (record.url.compare(0, 7, "(proxy)") == 0) return;
    Decision d;
    d.time = TimeStamp();
    d.client = record.client;
    d.method = record.method;
    d.url = record.url;
    d.kind = record.kind.empty() ? "request" : record.kind;
    d.decision = record.decision;
    d.rule = record.rule;
    d.status = record.status;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_ring.size() < kKept) {
        m_ring.push_back(std::move(d));
    } else {
        m_ring[m_next] = std::move(d);
    }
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
