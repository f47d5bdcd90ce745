// The one place where an operation of the module's interfaces catches: its body runs through
// RunGuarded or CallGuarded, so that no exception (an allocation failure, mostly) reaches the host.
// The operation then gives the answer its interface names for that case. Operations that reach
// nothing that can throw (reference counts, id lookups, fixed-buffer copies, reading flags) need no
// barrier.
#ifndef VANTREL_BASE_EXCEPTION_BARRIER_H
#define VANTREL_BASE_EXCEPTION_BARRIER_H

#include <utility>

namespace vantrel {

// True when body ran to its end; false when it threw, whatever it threw.
template <class F>
bool RunGuarded(F&& body) noexcept {
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        return false;
    }
}

// body's answer, or onFailure when it threw.
template <class R, class F>
R CallGuarded(R onFailure, F&& body) noexcept {
    R answer = onFailure;
    if (!RunGuarded([&] { answer = std::forward<F>(body)(); })) return onFailure;
    return answer;
}

}  // namespace vantrel

#endif
