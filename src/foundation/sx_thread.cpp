#include "sx_thread.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>

namespace {

std::atomic<bool> simulate_start_failure{false};

void run_entry(Thread *thread) { thread->exit_code = thread->entry(thread->argument); }

} // namespace

void thread_start(Thread *thread, ThreadEntry entry, void *argument)
{
    thread->entry = entry;
    thread->argument = argument;
    thread->exit_code = 0;
    thread->ran_inline = false;
    try {
        if (simulate_start_failure.load())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread->native = std::thread(run_entry, thread);
    } catch (const std::system_error &) {
        thread->ran_inline = true;
    } catch (const std::bad_alloc &) {
        thread->ran_inline = true;
    }
    if (thread->ran_inline)
        run_entry(thread);
}

uint32_t thread_join(Thread *thread)
{
    if (thread->native.joinable())
        thread->native.join();
    return thread->exit_code;
}

void thread_simulate_start_failure(bool fail) { simulate_start_failure.store(fail); }

// Fresh construction in place lets a Mutex live in raw storage as well as in a constructed record;
// with a trivially destructible std::mutex, ending its lifetime twice releases nothing twice.
static_assert(std::is_trivially_destructible_v<std::mutex>);

void mutex_init(Mutex *mutex) { std::construct_at(&mutex->native); }
void mutex_destroy(Mutex *mutex) { std::destroy_at(&mutex->native); }
void mutex_lock(Mutex *mutex) { mutex->native.lock(); }
void mutex_unlock(Mutex *mutex) { mutex->native.unlock(); }
