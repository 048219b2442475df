// Threads with exit codes and a mutex, over the standard library.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

using ThreadEntry = uint32_t (*)(void *argument);

// Handle of a started thread; lives in the caller's storage.
struct Thread {
    std::thread native;
    ThreadEntry entry;
    void *argument;
    uint32_t exit_code;  // set when the work ran on the calling thread
    bool ran_inline;
};

// Starts entry(argument) on a new thread. If no thread can be started, the work runs on the
// calling thread before thread_start returns, so the result is the same either way.
void thread_start(Thread *thread, ThreadEntry entry, void *argument);
// Waits for the thread to end and returns the entry's exit code.
uint32_t thread_join(Thread *thread);

// For tests: while set, thread_start behaves as if the system could not start a thread.
void thread_simulate_start_failure(bool fail);

struct Mutex {
    std::mutex native;
};

void mutex_init(Mutex *mutex);
void mutex_destroy(Mutex *mutex);
void mutex_lock(Mutex *mutex);
void mutex_unlock(Mutex *mutex);
