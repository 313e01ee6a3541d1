#pragma once
// A bounded set of worker threads that run posted jobs first come, first served. Whoever owns
// the pool waits for each job through the future that Post returns; destroying the pool drops the
// jobs that have not started, waits for those that have, and joins every worker, so no worker
// outlives its owner.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/Cancellation.h"

class WorkerPool {
public:
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    static std::thread StartThread(std::function<void()> work) { return std::thread(std::move(work)); }

    // Starts up to `threads` workers; fewer, down to none, when a thread cannot be created.
    explicit WorkerPool(std::size_t threads, const ThreadStarter& start = StartThread) {
        try {
            _Workers.reserve(threads);
            for (std::size_t i = 0; i < threads; ++i) {
                _Workers.push_back(start([this] { Work(); }));
            }
        } catch (const std::system_error&) {
            // The workers that did start serve the pool.
        } catch (...) {
            Shutdown();
            throw;
        }
    }

    ~WorkerPool() { Shutdown(); }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t Size() const { return _Workers.size(); }

    // The job's result, or what it raised, arrives through the future. Only for a pool with
    // workers: in one without, nothing would ever run the job.
    template <typename Job>
    std::future<std::invoke_result_t<Job>> Post(Job job) {
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Job>()>>(std::move(job));
        auto result = task->get_future();
        {
            std::lock_guard lock(_Mutex);
            _Jobs.emplace_back([task] { (*task)(); });
        }
        _JobPosted.notify_one();
        return result;
    }

private:
    // Also on the way out of a cancelled owner, which must not leave before its workers.
    void Shutdown() {
        const CancellationDeferred joinsFirst;
        {
            std::lock_guard lock(_Mutex);
            _Stopping = true;
            _Jobs.clear();
        }
        _JobPosted.notify_all();
        for (std::thread& worker : _Workers) {
            if (worker.joinable()) {
                worker.join();
            }
        }
    }

    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(_Mutex);
                _JobPosted.wait(lock, [this] { return _Stopping || !_Jobs.empty(); });
                if (_Stopping) {
                    return;
                }
                job = std::move(_Jobs.front());
                _Jobs.pop_front();
            }
            job();
        }
    }

    std::mutex _Mutex;
    std::condition_variable _JobPosted;
    std::deque<std::function<void()>> _Jobs;
    bool _Stopping = false;
    std::vector<std::thread> _Workers;
};
