#pragma once
// A fixed set of worker threads fed by a bounded queue: recognitions run here, away from
// the threads that serve connections.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

class WorkQueue {
public:
    // capacity: jobs waiting for a worker, besides those running.
    WorkQueue(int workers, std::size_t capacity);
    // Runs every job already taken, then joins the workers.
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // False, leaving job untouched, when the queue is full or closing.
    bool TryPush(std::function<void()>& job);
    // Takes no more jobs; those taken still run.
    void Close();
    int Workers() const { return static_cast<int>(threads_.size()); }

private:
    void Work();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace standin
