// Scope-guarded locks over the OS's critical section and reader-writer lock.
#ifndef VANTREL_PLATFORM_CRITICAL_SECTION_LOCK_H
#define VANTREL_PLATFORM_CRITICAL_SECTION_LOCK_H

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

// Readers share it; a writer holds it alone, and readers that arrive meanwhile wait for it. Not
// re-entrant.
class CReadWriteLock {
public:
    CReadWriteLock() { os::InitReadWriteLock(&m_lock); }
    virtual ~CReadWriteLock() { os::DeleteReadWriteLock(&m_lock); }
    virtual void Lock() { os::LockExclusive(&m_lock); }
    virtual void Unlock() { os::UnlockExclusive(&m_lock); }
    virtual void LockShared() { os::LockShared(&m_lock); }
    virtual void UnlockShared() { os::UnlockShared(&m_lock); }

    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;

private:
    os::LockStorage m_lock;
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
