// The OS critical section as a lock object, a reader-writer lock built on it, and the scope guards
// that hold them.
#ifndef VANTREL_PLATFORM_CRITICAL_SECTION_LOCK_H
#define VANTREL_PLATFORM_CRITICAL_SECTION_LOCK_H

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <type_traits>

#include "base/thread_annotations.h"
#include "platform/os.h"

namespace vantrel {

// Owns one critical section, re-entrant for the owning thread. Builds with assertions also track
// the owner, so that an unlock by another thread, or a caller that ought to hold it and does not,
// stops the program.
class CAPABILITY("mutex") CCriticalSectionLock {
public:
    CCriticalSectionLock() { os::InitCriticalSection(&m_cs); }
    virtual ~CCriticalSectionLock() {
        assert(m_nDepth == 0);
        os::DeleteCriticalSection(&m_cs);
    }
    virtual void Lock() ACQUIRE() {
        os::EnterCriticalSection(&m_cs);
#ifndef NDEBUG
        if (m_nDepth++ == 0) m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    }
    virtual void Unlock() RELEASE() {
#ifndef NDEBUG
        AssertHeld();
        if (--m_nDepth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
#endif
        os::LeaveCriticalSection(&m_cs);
    }
    // Stops a build with assertions unless the calling thread holds the lock.
    void AssertHeld() const ASSERT_CAPABILITY(this) {
        assert(m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id());
    }

    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    os::LockStorage m_cs;
#ifndef NDEBUG
    // Written only by the thread inside the section; read by others only to see it is not theirs.
    std::atomic<std::thread::id> m_owner{};
    int32_t m_nDepth = 0;
#endif
};

// Readers share it; a writer holds it alone, and readers that arrive meanwhile wait for it, so a
// stream of readers cannot starve a writer. Each reader touches only its own thread's counter slot,
// so that request threads on many cores do not fight over one cache line. Not re-entrant: a writer
// must not take it shared, nor a reader take it again.
class CReadWriteLock {
public:
    CReadWriteLock() = default;
    virtual ~CReadWriteLock() = default;

    // Its writer section is held from Lock to Unlock, across calls: not a shape the analysis follows.
    virtual void Lock() NO_THREAD_SAFETY_ANALYSIS {
        m_writerSection.Lock();
        m_bWriter.store(true, std::memory_order_seq_cst);
        for (Slot& slot : m_slots) {
            while (slot.readers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        }
    }
    virtual void Unlock() NO_THREAD_SAFETY_ANALYSIS {
        m_bWriter.store(false, std::memory_order_seq_cst);
        m_writerSection.Unlock();
    }
    virtual void LockShared() {
        Slot& slot = m_slots[ThreadSlot()];
        for (;;) {
            // Announce first, then look for a writer: with the writer's flag-then-count order this
            // lets no reader and writer in together.
            slot.readers.fetch_add(1, std::memory_order_seq_cst);
            if (!m_bWriter.load(std::memory_order_seq_cst)) return;
            slot.readers.fetch_sub(1, std::memory_order_seq_cst);
            // The writer holds its section for the whole write: wait there instead of spinning.
            m_writerSection.Lock();
            m_writerSection.Unlock();
        }
    }
    virtual void UnlockShared() { m_slots[ThreadSlot()].readers.fetch_sub(1, std::memory_order_release); }

    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;

private:
    static constexpr unsigned SLOT_COUNT = 256;
    struct alignas(64) Slot {
        std::atomic<int32_t> readers{0};
    };

    // A thread's slot follows from its id, so an unlock finds its lock's counter. Not thread_local:
    // dynamic TLS in a module that hosts load by file makes LeakSanitizer fail at the host's exit.
    // The standard thread id costs no system call (the OS thread id does on Linux). Its bits are
    // mixed directly, without the library's byte hash (which costs more than the rest of the lock):
    // the native values they hold are aligned addresses or multiples of 4, so the multiply's top
    // bits choose the slot.
    static unsigned ThreadSlot() {
        static_assert(std::is_trivially_copyable<std::thread::id>::value, "thread ids are plain values");
        const std::thread::id id = std::this_thread::get_id();
        uint64_t bits = 0;
        std::memcpy(&bits, &id, sizeof id < sizeof bits ? sizeof id : sizeof bits);
        return static_cast<unsigned>((bits * 0x9E3779B97F4A7C15ull) >> 56) % SLOT_COUNT;
    }

    Slot m_slots[SLOT_COUNT];
    std::atomic<bool> m_bWriter{false};
    CCriticalSectionLock m_writerSection;
};

// Holds a lock from construction to the end of the scope, on every way out.
template <class TLock>
class SCOPED_CAPABILITY CLockGuard {
public:
    explicit CLockGuard(TLock* lock) ACQUIRE(lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CLockGuard() RELEASE() { m_pLock->Unlock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    TLock* m_pLock;
};

class CSharedLockGuard {
public:
    explicit CSharedLockGuard(CReadWriteLock* lock) : m_pLock(lock) { m_pLock->LockShared(); }
    ~CSharedLockGuard() { m_pLock->UnlockShared(); }
    CSharedLockGuard(const CSharedLockGuard&) = delete;
    CSharedLockGuard& operator=(const CSharedLockGuard&) = delete;

private:
    CReadWriteLock* m_pLock;
};

}  // namespace vantrel

#endif
