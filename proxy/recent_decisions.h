// The last requests and pages the proxy decided on, for its status page: what was asked, what
// was done, and the rule that decided. Bounded; written by every worker, read by the page.
#ifndef VANTREL_PROXY_RECENT_DECISIONS_H
#define VANTREL_PROXY_RECENT_DECISIONS_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "request_log.h"

namespace vantrel {
namespace proxy {

struct Decision {
    std::string time;  // UTC, as the log writes it
    std::string client;
    std::string method;
    std::string url;
    std::string kind;      // "request", "page", "script", "tunnel"
    std::string decision;  // as the log line says it
    std::string rule;      // the rule (or size) that decided; empty when none did
    unsigned status = 0;
};

class RecentDecisions {
public:
    static constexpr size_t kKept = 100;
    // Keeps the record; the proxy's own pages are left out (the status page would fill the list
    // with itself). Any thread.
    void Record(const RequestRecord& record);
    // The kept decisions, newest first.
    std::vector<Decision> Newest() const;

private:
    mutable std::mutex m_lock;
    std::vector<Decision> m_ring;  // kKept slots once full
    size_t m_next = 0;
};

}  // namespace proxy
}  // namespace vantrel

#endif
