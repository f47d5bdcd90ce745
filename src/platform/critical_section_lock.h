// The OS critical section as a lock object, a reader-writer lock built on it, and the scope guards
// that hold them.
#ifndef VANTREL_PLATFORM_CRITICAL_SECTION_LOCK_H
#define VANTREL_PLATFORM_CRITICAL_SECTION_LOCK_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/os.h"

namespace vantrel {

// Owns one critical section, re-entrant for the owning thread.
class CCriticalSectionLock {
public:
    CCriticalSectionLock() { os::InitCriticalSection(&m_cs); }
    virtual ~CCriticalSectionLock() { os::DeleteCriticalSection(&m_cs); }
    virtual void Lock() { os::EnterCriticalSection(&m_cs); }
    virtual void Unlock() { os::LeaveCriticalSection(&m_cs); }

    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    os::LockStorage m_cs;
};

// Readers share it; a writer holds it alone, and readers that arrive meanwhile wait for it, so a
// stream of readers cannot starve a writer. Each reader touches only its own thread's counter slot,
// so that request threads on many cores do not fight over one cache line. Not re-entrant: a writer
// must not take it shared, nor a reader take it again.
class CReadWriteLock {
public:
    CReadWriteLock() = default;
    virtual ~CReadWriteLock() = default;

    virtual void Lock() {
        m_writerSection.Lock();
        m_bWriter.store(true, std::memory_order_seq_cst);
        for (Slot& slot : m_slots) {
            while (slot.readers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        }
    }
    virtual void Unlock() {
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
    static constexpr unsigned SLOT_COUNT = 32;
    struct alignas(64) Slot {
        std::atomic<int32_t> readers{0};
    };

    // A thread's slot follows from its id, so an unlock finds its lock's counter. Not thread_local:
    // dynamic TLS in a module that hosts load by file makes LeakSanitizer fail at the host's exit.
    // The standard thread id costs no system call (the OS thread id does on Linux); its hash is mixed
    // once more, since the native values it comes from are aligned addresses or multiples of 4.
    static unsigned ThreadSlot() {
        const uint64_t h = static_cast<uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
        return static_cast<unsigned>((h * 0x9E3779B97F4A7C15ull) >> 59) % SLOT_COUNT;
    }

    Slot m_slots[SLOT_COUNT];
    std::atomic<bool> m_bWriter{false};
    CCriticalSectionLock m_writerSection;
};

// Holds a lock from construction to the end of the scope, on every way out.
template <class TLock>
class CLockGuard {
public:
    explicit CLockGuard(TLock* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CLockGuard() { m_pLock->Unlock(); }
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
