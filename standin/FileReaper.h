#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kestrin {

// Deletes files on a thread of its own: freeing the blocks of a large file takes long enough to
// hold up an answer that does not depend on it. A file is first moved into `trash`, a folder on
// the same file system that nothing else reads, so it is gone from its place at once; what is
// still queued when the reaper is destroyed is deleted before the destructor returns.
class FileReaper {
  public:
    explicit FileReaper(std::filesystem::path trash);
    ~FileReaper();
    FileReaper(const FileReaper&) = delete;
    FileReaper& operator=(const FileReaper&) = delete;

    // False when the file could not be moved into the trash; it is then deleted here and now.
    bool remove(const std::filesystem::path& file);

  private:
    void run();

    std::filesystem::path trash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::filesystem::path> queue_;
    unsigned long serial_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace kestrin
