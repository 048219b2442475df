/*
 * Runs entry functions through a Thread handle and joins them for their exit codes, both when a
 * thread can start and when its start is made to fail. The mutex tests then let two threads draw
 * items from one cursor. Entries leave their results through the struct passed as argument, which
 * lives on the caller's stack and so must stay in scope until the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

#include "sx_memory.h"
#include "sx_thread.h"

namespace {

struct Work {
    uint32_t result;
    std::thread::id ran_on;
};

uint32_t record_and_return(void *argument)
{
    auto *work = static_cast<Work *>(argument);
    work->ran_on = std::this_thread::get_id();
    return work->result;
}

// The switch is set without a handle, so it outlasts the test; TearDown clears it, or later tests
// would run their work inline too.
class ThreadStartFailure : public ::testing::Test {
protected:
    void SetUp() override { thread_simulate_start_failure(true); }
    void TearDown() override { thread_simulate_start_failure(false); }
};

TEST(Threads, JoinReturnsTheEntrysExitCodeFromAnotherThread)
{
    for (uint32_t code : {0u, 7u, 0xFFFFFFFFu}) {
        Work work{code, {}};
        Thread thread;
        thread_start(&thread, record_and_return, &work);
        EXPECT_EQ(thread_join(&thread), code);
        EXPECT_NE(work.ran_on, std::this_thread::get_id());
        EXPECT_FALSE(thread.ran_inline);
    }
}

TEST(Threads, OneHandleServesSeveralRuns)
{
    Thread thread;
    for (uint32_t code = 1; code <= 3; ++code) {
        Work work{code, {}};
        thread_start(&thread, record_and_return, &work);
        EXPECT_EQ(thread_join(&thread), code);
    }
}

TEST_F(ThreadStartFailure, WorkRunsOnCallingThreadBeforeStartReturns)
{
    Work work{42, {}};
    Thread thread;
    thread_start(&thread, record_and_return, &work);
    EXPECT_TRUE(thread.ran_inline);
    // Reading ran_on before the join works only because a failed start has already run the entry
    // to its end.
    EXPECT_EQ(work.ran_on, std::this_thread::get_id());
    EXPECT_EQ(thread_join(&thread), 42u);
}

TEST_F(ThreadStartFailure, HandleWorksAgainOnceThreadsCanStart)
{
    Work inline_work{5, {}};
    Thread thread;
    thread_start(&thread, record_and_return, &inline_work);
    EXPECT_EQ(thread_join(&thread), 5u);
    thread_simulate_start_failure(false);
    Work threaded_work{6, {}};
    thread_start(&thread, record_and_return, &threaded_work);
    EXPECT_EQ(thread_join(&thread), 6u);
    // The first start left this flag true, so the second has to reset it.
    EXPECT_FALSE(thread.ran_inline);
    EXPECT_NE(threaded_work.ran_on, std::this_thread::get_id());
}

// The shape of the sampler's shared cursor: both threads take items under the mutex.
struct Cursor {
    Mutex *mutex;
    uint32_t next;
    uint32_t end;
    std::atomic<uint32_t> *taken_twice;
    unsigned char *taken;
};

uint32_t take_all(void *argument)
{
    auto *cursor = static_cast<Cursor *>(argument);
    uint32_t mine = 0;
    for (;;) {
        mutex_lock(cursor->mutex);
        uint32_t item = cursor->next < cursor->end ? cursor->next++ : cursor->end;
        mutex_unlock(cursor->mutex);
        if (item == cursor->end)
            return mine;
        // The mark is made outside the lock: with a working mutex no other thread holds the same
        // item. A nonzero old value means a second taker.
        if (cursor->taken[item]++)
            ++*cursor->taken_twice;
        ++mine;
    }
}

void take_with_two_threads(Mutex *mutex)
{
    constexpr uint32_t kItems = 200000;
    std::atomic<uint32_t> taken_twice{0};
    auto *taken = static_cast<unsigned char *>(heap_calloc(kItems, 1));
    // A failed assertion leaves only this function, so both callers still destroy their mutex.
    ASSERT_NE(taken, nullptr);
    Cursor cursor{mutex, 0, kItems, &taken_twice, taken};
    Thread worker;
    thread_start(&worker, take_all, &cursor);
    uint32_t by_caller = take_all(&cursor);
    uint32_t by_worker = thread_join(&worker);
    // A duplicate raises the sum too: if both threads draw item 5 while next moves only to 6, the
    // total is 200001.
    EXPECT_EQ(by_caller + by_worker, kItems);
    EXPECT_EQ(taken_twice.load(), 0u);
    heap_free(taken);
}

TEST(Mutexes, SharedCursorHandsOutEveryItemOnce)
{
    Mutex mutex;
    mutex_init(&mutex);
    take_with_two_threads(&mutex);
    mutex_destroy(&mutex);
}

TEST(Mutexes, MutexInRawStorageWorksAfterInit)
{
    // No constructor runs on this memory, so mutex_init alone has to make it usable.
    void *storage = heap_malloc(sizeof(Mutex));
    ASSERT_NE(storage, nullptr);
    auto *mutex = static_cast<Mutex *>(storage);
    mutex_init(mutex);
    take_with_two_threads(mutex);
    mutex_destroy(mutex);
    heap_free(storage);
}

} // namespace
