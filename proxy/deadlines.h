// Coarse deadlines for the connections of one io_context, run by one thread.
//
// A Beast stream with a timeout arms and cancels a timer for every operation, and each cancel
// completes a handler of its own: four timers a request on the proxy's path, a good part of its
// cost. Here a conversation only notes when the operation it waits on must end; one sweep per
// context, every kTick, cancels what is late. A timeout fires up to a tick later than asked.
#ifndef VANTREL_PROXY_DEADLINES_H
#define VANTREL_PROXY_DEADLINES_H

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vantrel {
namespace proxy {

class Deadlines : public boost::asio::execution_context::service {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kTick{50};

    // What the sweep looks at; called on the context's thread.
    class Watched {
    public:
        virtual ~Watched() = default;
        // Ends what is late at now (cancels it); false once nothing will ever be due again.
        virtual bool CheckDeadline(Clock::time_point now) = 0;
    };

    static boost::asio::execution_context::id id;
    explicit Deadlines(boost::asio::execution_context& context) : service(context) {}

    // The context's sweeper. Call on the thread that runs the context.
    static Deadlines& Of(const boost::asio::any_io_executor& executor);
    // Watches until the object is gone or says it is done. On the context's thread.
    void Watch(const std::shared_ptr<Watched>& watched, const boost::asio::any_io_executor& executor);

private:
    void shutdown() override;
    void Arm();
    void Sweep();

    std::vector<std::weak_ptr<Watched>> m_watched;
    std::optional<boost::asio::steady_timer> m_timer;
    bool m_armed = false;
    bool m_shutDown = false;
};

}  // namespace proxy
}  // namespace vantrel

#endif
