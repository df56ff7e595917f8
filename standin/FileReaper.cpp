/*
 * Moves doomed files into a trash folder under the lock and leaves the deletion to one worker
 * thread fed through a queue and a condition variable.
 */
#include "standin/FileReaper.h"

#include <cstdio>
#include <string>

namespace kestrin {

FileReaper::FileReaper(std::filesystem::path trash)
    : trash_(std::move(trash)), worker_([this] { run(); }) {}

FileReaper::~FileReaper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool FileReaper::remove(const std::filesystem::path& file) {
    std::error_code ec;
    std::unique_lock lock(mutex_);
    const std::filesystem::path doomed =
        trash_ / (std::to_string(++serial_) + "-" + file.filename().string());
    std::filesystem::rename(file, doomed, ec);
    if (ec) {
        lock.unlock();
        std::filesystem::remove(file, ec);
        return false;
    }
    queue_.push_back(doomed);
    lock.unlock();
    changed_.notify_all();
    return true;
}

void FileReaper::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Reached only with stopping_ set and nothing queued, so the destructor's join waits until
        // every queued file is deleted.
        if (queue_.empty()) return;
        std::filesystem::path next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::error_code ec;
        std::filesystem::remove(next, ec);
        lock.lock();
    }
}

}  // namespace kestrin
