// The critical section and the reader-writer lock of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/critical_section_lock.h"
#include "platform/os.h"

using namespace vantrel;

namespace {

TEST(OsLocks, TheCriticalSectionIsReentrantForItsOwner) {
    CCriticalSectionLock lock;
    std::atomic<bool> otherGotIn{false};
    std::thread other;
    {
        CLockGuard<CCriticalSectionLock> outer(&lock);
        {
            CLockGuard<CCriticalSectionLock> inner(&lock);  // would deadlock if not re-entrant
        }
        // Still held once: another thread must wait.
        other = std::thread([&] {
            CLockGuard<CCriticalSectionLock> hold(&lock);
            otherGotIn = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(otherGotIn.load());
    }
    // Leaving the scope released the last hold; the thread got in.
    other.join();
    EXPECT_TRUE(otherGotIn.load());
}

TEST(OsLocks, TheCriticalSectionExcludes) {
    CCriticalSectionLock lock;
    long counter = 0;  // deliberately not atomic: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CLockGuard<CCriticalSectionLock> hold(&lock);
                long seen = counter;
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 80000);
}

TEST(OsLocks, ReadersShareAndAWriterExcludes) {
    CReadWriteLock lock;
    std::atomic<int> readersInside{0};
    std::atomic<int> maxReadersInside{0};
    std::atomic<bool> writerOverlapped{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                CSharedLockGuard hold(&lock);
                int inside = ++readersInside;
                int seen = maxReadersInside.load();
                while (inside > seen && !maxReadersInside.compare_exchange_weak(seen, inside)) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --readersInside;
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        CLockGuard<CReadWriteLock> hold(&lock);
        if (readersInside.load() != 0) writerOverlapped = true;
    }
    // Let the readers overlap for a while before stopping them.
    for (int i = 0; i < 400 && maxReadersInside.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (auto& thread : readers) thread.join();
    EXPECT_FALSE(writerOverlapped.load());
    EXPECT_GE(maxReadersInside.load(), 2);
}

// Readers that keep the lock shared without a gap would starve a writer under a reader-preferring
// lock. Once the writer waits, readers that arrive must queue behind it: only those already inside
// (or racing in at that moment) may take the lock before the writer does.
TEST(OsLocks, AStreamOfReadersDoesNotStarveAWriter) {
    CReadWriteLock lock;
    std::atomic<bool> writerWaiting{false};
    std::atomic<bool> writerDone{false};
    std::atomic<int> sharedWhileWriterWaited{0};
    std::atomic<long> sharedTotal{0};
    constexpr int kReaders = 4;
    constexpr long kGiveUpAfter = 3000;
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            std::this_thread::sleep_for(std::chrono::microseconds(100 * t));  // stagger, so they overlap
            // Bounded, so that a starving lock fails the test rather than hanging it.
            while (!writerDone.load() && sharedTotal.load() < kGiveUpAfter) {
                lock.LockShared();
                if (writerWaiting.load() && !writerDone.load()) ++sharedWhileWriterWaited;
                ++sharedTotal;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                lock.UnlockShared();
            }
        });
    }
    while (sharedTotal.load() < 50) std::this_thread::yield();
    writerWaiting = true;
    lock.Lock();
    writerDone = true;
    lock.Unlock();
    for (auto& thread : readers) thread.join();
    // A starved writer would see close to kGiveUpAfter; the margin covers readers that slip in
    // between the flag and the writer's queueing, which is wide where sleeps are coarse (Wine).
    EXPECT_LT(sharedWhileWriterWaited.load(), 200);
}

}  // namespace
