#include "scheduler.h"

namespace hx::engine {

Scheduler::Scheduler() : thread_([this] { run(); }) {}

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::after(std::chrono::milliseconds delay, std::function<void()> task) {
    at(Clock::now() + delay, std::move(task));
}

void Scheduler::at(Clock::time_point when, std::function<void()> task) {
    {
        platform::MutexLock lock(mutex_);
        if (stopping_) {
            return;
        }
        tasks_.emplace(when, std::move(task));
    }
    wake_.notify_one();
}

void Scheduler::stop() {
    {
        platform::MutexLock lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Scheduler::run() {
    platform::MutexLock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            lock.wait(wake_); // idle: nothing is due
            continue;
        }
        const auto due = tasks_.begin()->first;
        if (Clock::now() < due) {
            lock.waitUntil(wake_, due);
            continue;
        }
        auto task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace hx::engine
