#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

struct evp_md_ctx_st;

namespace kestrin {

// Takes an upload body as it arrives and writes it to a file while computing its MD5. The
// receiving thread only copies into large buffers; once a body outgrows one, a worker digests
// them and another writes them, so that receiving, digesting and writing overlap. Memory stays
// bounded whatever the body's size. The file is on disk when finish() reports success.
class UploadSink {
  public:
    struct Result {
        bool ok = false;
        std::string md5;  // 32 lower-case hexadecimal digits
        uint64_t size = 0;
        std::string head;  // the first bytes, to recognise the file type
        std::string error;
    };

    // `expectedSize` is reserved on disk up front, so that a full disk shows before the body is
    // received and the file system need not grow the file piece by piece.
    UploadSink(std::filesystem::path file, uint64_t expectedSize);
    ~UploadSink();  // removes the file unless it was kept
    UploadSink(const UploadSink&) = delete;
    UploadSink& operator=(const UploadSink&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // False once writing failed; the caller stops reading then.
    bool write(const char* data, size_t size);
    // Waits for everything to be written and digested.
    Result finish();
    // Moves the finished file to its place, for good; afterwards the sink no longer removes it.
    // On failure the file is gone.
    bool keepAs(const std::filesystem::path& destination, std::string& error);

  private:
    // Page-aligned, so that whole buffers can go to the disk without the page cache.
    template <typename T>
    struct PageAligned {
        using value_type = T;
        static constexpr std::align_val_t kAlignment{4096};
        PageAligned() = default;
        template <typename U>
        PageAligned(const PageAligned<U>&) {}
        T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
        void deallocate(T* p, size_t) { ::operator delete(p, kAlignment); }
        template <typename U>
        bool operator==(const PageAligned<U>&) const {
            return true;
        }
    };
    using Buffer = std::vector<char, PageAligned<char>>;
    using Chunk = std::shared_ptr<const Buffer>;
    enum Stage { kDigest, kWrite, kStages };

    void startWorkers();
    void work(Stage stage);
    bool writeChunk(const char* data, size_t size, std::string& problem);
    void stopDirectWrites();
    void submit(bool last);
    void stopWorkers();
    Chunk wrap(Buffer buffer);

    std::filesystem::path file_;
    int fd_ = -1;
    std::string error_;
    evp_md_ctx_st* digest_ = nullptr;
    uint64_t size_ = 0;
    std::string head_;
    bool kept_ = false;
    bool finished_ = false;
    uint64_t written_ = 0;  // by the writer alone
    bool direct_ = false;   // whole buffers bypass the page cache (by the writer alone)

    Buffer current_;
    // Each chunk goes to both stages; it returns to the spares when both are done with it.
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Buffer>> spare_ = std::make_shared<std::vector<Buffer>>();
    std::condition_variable changed_;
    std::deque<Chunk> queues_[kStages];
    bool done_ = false;
    bool failed_ = false;
    std::string workerError_;
    std::thread workers_[kStages];
};

}  // namespace kestrin
