/*
 * Calls CheckDeadline on a list of weakly held objects at intervals of kTick, with one timer for
 * the whole context. Watch adds an object and starts the timer through Arm; when it fires, Sweep
 * checks the list and Arm starts the next wait. After shutdown, Watch does nothing.
 */
#include "deadlines.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace vantrel {
namespace proxy {

boost::asio::execution_context::id Deadlines::id;

Deadlines& Deadlines::Of(const boost::asio::any_io_executor& executor) {
    return boost::asio::use_service<Deadlines>(boost::asio::query(executor, boost::asio::execution::context));
}

void Deadlines::Watch(const std::shared_ptr<Watched>& watched, const boost::asio::any_io_executor& executor) {
    if (m_shutDown) return;
    if (!m_timer) m_timer.emplace(executor);
    m_watched.push_back(watched);
    Arm();
}

void Deadlines::shutdown() {
    m_shutDown = true;
    m_watched.clear();
    m_timer.reset();
}

void Deadlines::Arm() {
    // One wait at a time, and none while the list is empty, so an idle context has no timer
    // pending; the next Watch starts it again.
    if (m_armed || m_watched.empty() || !m_timer) return;
    m_armed = true;
    m_timer->expires_after(kTick);
    m_timer->async_wait([this](const boost::system::error_code& ec) {
        m_armed = false;
        if (ec || m_shutDown) return;
        Sweep();
        Arm();
    });
}

void Deadlines::Sweep() {
    const Clock::time_point now = Clock::now();
    size_t kept = 0;
    // A check may end a conversation, whose end may watch another: work on a copy of the list.
    std::vector<std::weak_ptr<Watched>> list;
    list.swap(m_watched);
    for (size_t i = 0; i < list.size(); ++i) {
        std::shared_ptr<Watched> w = list[i].lock();
        if (!w || !w->CheckDeadline(now)) continue;
        if (kept != i) list[kept] = std::move(list[i]);  // (a weak_ptr moved onto itself empties)
        ++kept;
    }
    list.resize(kept);
    // Objects watched during the checks went to the emptied m_watched and now join behind the kept
    // ones.
    for (std::weak_ptr<Watched>& added : m_watched) list.push_back(std::move(added));
    m_watched.swap(list);
}

}  // namespace proxy
}  // namespace vantrel
