#include "standin/server/WorkQueue.h"

namespace standin {

WorkQueue::WorkQueue(int workers, std::size_t capacity) : capacity_(capacity) {
    for (int i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { Work(); });
    }
}

WorkQueue::~WorkQueue() {
    Close();
    for (std::thread& t : threads_) {
        t.join();
    }
}

bool WorkQueue::TryPush(std::function<void()>& job) {
    {
        const std::lock_guard lock(mutex_);
        // Jobs waiting, not those running: a free worker takes a job at once, so the
        // queue only fills when every worker is busy.
        if (closing_ || jobs_.size() >= capacity_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void WorkQueue::Close() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
}

void WorkQueue::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A job answers its own failures; one that escapes must not end the worker.
        try {
            job();
        } catch (...) {
        }
    }
}

}  // namespace standin
