/*
 * Streams an upload body into a new file while computing its MD5, then flushes the file and can
 * rename it into place. write() copies incoming bytes into 1 MiB page-aligned buffers. Each full
 * buffer becomes one shared chunk, queued to both a digest thread and a writer thread, which start
 * only when the first buffer fills. finish() hands over the last partial buffer and joins the
 * threads, or digests and writes it inline if no buffer ever filled; then it finalises the digest,
 * fdatasyncs and closes the file. Buffers return to a spare list once both stages release them.
 */
#include "standin/UploadSink.h"

#include "standin/Crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrin {

namespace {
// Each queue holds at most kQueuedBuffers chunks of this size before submit() blocks, which bounds
// memory.
constexpr size_t kBufferSize = 1 << 20;
constexpr size_t kQueuedBuffers = 16;
// The first 16 bytes of the body are kept for Result::head.
constexpr size_t kHeadSize = 16;
// Direct writes go in whole blocks of the disk; every buffer is a multiple of this.
constexpr size_t kDirectUnit = 4096;
}  // namespace

UploadSink::UploadSink(std::filesystem::path file, uint64_t expectedSize) : file_(std::move(file)) {
    // Direct writes leave the page cache out: filling it with a large body cost more CPU than
    // digesting it. File systems without them (tmpfs) get ordinary writes.
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_DIRECT, 0600);
    // Set only when the O_DIRECT open succeeded. EINVAL means the file system refuses O_DIRECT,
    // and only that error earns a retry, so an existing file (O_EXCL) still fails.
    direct_ = fd_ >= 0;
    if (fd_ < 0 && errno == EINVAL)
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = "cannot create " + file_.string() + ": " + std::strerror(errno);
        return;
    }
    if (expectedSize > 0) {
        // KEEP_SIZE reserves blocks without changing the file's length. Only ENOSPC is fatal; any
        // other failure just goes on without the reservation.
        int result = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(expectedSize));
        if (result != 0 && errno == ENOSPC) {
            error_ = "no room for " + std::to_string(expectedSize) + " bytes in " +
                     file_.parent_path().string();
            return;
        }
    }
    digest_ = EVP_MD_CTX_new();
    if (!digest_ || EVP_DigestInit_ex(digest_, EVP_md5(), nullptr) != 1) {
        error_ = "cannot start MD5";
        return;
    }
    // Never more than one buffer: a 10 KiB body reserves 10 KiB, a 5 GiB body 1 MiB.
    current_.reserve(static_cast<size_t>(std::min<uint64_t>(expectedSize, kBufferSize)));
}

void UploadSink::startWorkers() {
    // A body that fits one buffer is digested and written when it is complete, without threads.
    if (workers_[kDigest].joinable()) return;
    workers_[kDigest] = std::thread([this] { work(kDigest); });
    workers_[kWrite] = std::thread([this] { work(kWrite); });
}

void UploadSink::stopDirectWrites() {
    int flags = ::fcntl(fd_, F_GETFL);
    // Once off, direct writes are not turned back on for this file.
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
    direct_ = false;
}

bool UploadSink::writeChunk(const char* data, size_t size, std::string& problem) {
    // Only whole, aligned buffers can go direct; the body's last piece is written the usual way.
    if (direct_ &&
        (size % kDirectUnit != 0 || reinterpret_cast<uintptr_t>(data) % kDirectUnit != 0))
        stopDirectWrites();
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd_, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        // A direct write refused with EINVAL is retried at once as an ordinary write from the same
        // offset.
        if (n < 0 && errno == EINVAL && direct_) {
            stopDirectWrites();
            continue;
        }
        // A zero-byte write also counts as failure, so the loop cannot spin.
        if (n <= 0) {
            problem = "cannot write " + file_.string() + ": " + std::strerror(errno);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // The disk starts on it now, so that the flush before the answer finds little left to do.
    if (!direct_)
        ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE);
    // written_ is advanced only after the range hint above, which used its old value as this
    // chunk's start offset.
    written_ += size;
    return true;
}

UploadSink::~UploadSink() {
    {
        // Setting done_ and failed_ together makes every worker return at its next check, leaving
        // queued chunks unprocessed. The threads are joined before the descriptor is closed.
        std::lock_guard lock(*mutex_);
        done_ = true;
        failed_ = true;  // drop whatever is queued
    }
    stopWorkers();
    // finish() sets fd_ to -1 after closing, so the descriptor is closed only once.
    if (fd_ >= 0) ::close(fd_);
    if (digest_) EVP_MD_CTX_free(digest_);
    if (!kept_) ::unlink(file_.c_str());
}

void UploadSink::stopWorkers() {
    changed_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

UploadSink::Chunk UploadSink::wrap(Buffer buffer) {
    // The last owner hands the buffer back for reuse instead of freeing it.
    auto mutex = mutex_;
    auto spare = spare_;
    return Chunk(new Buffer(std::move(buffer)), [mutex, spare](const Buffer* used) {
        std::unique_ptr<Buffer> owned(const_cast<Buffer*>(used));
        // clear() keeps the capacity, so a reused buffer needs no new allocation in submit().
        owned->clear();
        std::lock_guard lock(*mutex);
        spare->push_back(std::move(*owned));
    });
}

void UploadSink::work(Stage stage) {
    while (true) {
        Chunk chunk;
        {
            std::unique_lock lock(*mutex_);
            changed_.wait(lock, [&] { return !queues_[stage].empty() || done_ || failed_; });
            // A failure returns even with chunks still queued; otherwise an empty queue here means
            // done_ is set and this stage has drained.
            if (failed_ || queues_[stage].empty()) return;
            chunk = std::move(queues_[stage].front());
            queues_[stage].pop_front();
        }
        // A slot in this queue just freed, so a submit() blocked on a full queue can go on.
        changed_.notify_all();
        std::string problem;
        // Both queues get chunks in the same order and each is drained first in, first out, so the
        // digest and the file both see the body in sequence.
        if (stage == kDigest) {
            if (EVP_DigestUpdate(digest_, chunk->data(), chunk->size()) != 1)
                problem = "MD5 failed";
        } else {
            writeChunk(chunk->data(), chunk->size(), problem);
        }
        // Releases this stage's reference; the second release returns the buffer to the spares.
        chunk.reset();
        if (!problem.empty()) {
            std::lock_guard lock(*mutex_);
            // Only the first failure is recorded; failed_ stops the other stage and unblocks
            // submit().
            if (workerError_.empty()) workerError_ = problem;
            failed_ = true;
            changed_.notify_all();
            return;
        }
    }
}

void UploadSink::submit(bool last) {
    startWorkers();
    std::unique_lock lock(*mutex_);
    if (!current_.empty()) {
        // The receiving thread waits until both queues hold fewer than 16 chunks, so a slow disk
        // throttles reading instead of growing memory.
        changed_.wait(lock, [&] {
            return (queues_[kDigest].size() < kQueuedBuffers &&
                    queues_[kWrite].size() < kQueuedBuffers) ||
                   failed_;
        });
        if (!failed_) {
            Buffer next;
            if (!spare_->empty()) {
                next = std::move(spare_->back());
                spare_->pop_back();
            }
            // The spare is taken under the lock, but reserving, which may allocate, and wrapping
            // happen outside it.
            lock.unlock();
            next.reserve(kBufferSize);
            Chunk chunk = wrap(std::move(current_));
            current_ = std::move(next);
            lock.lock();
            // The same chunk goes to both queues; its two references keep the buffer alive until
            // both stages are done.
            queues_[kDigest].push_back(chunk);
            queues_[kWrite].push_back(std::move(chunk));
        }
    }
    // An empty final buffer still sets done_, which lets workers exit once their queues are empty.
    if (last) done_ = true;
    // Surfaces a worker failure through error_, so write() returns false.
    if (failed_ && error_.empty()) error_ = workerError_;
    lock.unlock();
    changed_.notify_all();
}

bool UploadSink::write(const char* data, size_t size) {
    if (!error_.empty()) return false;
    // Example: writes of 10 and then 10 bytes keep 10 plus 6.
    if (head_.size() < kHeadSize) head_.append(data, std::min(size, kHeadSize - head_.size()));
    size_ += size;
    while (size > 0) {
        // Example: 2.5 MiB into an empty buffer submits two full buffers and leaves 0.5 MiB in
        // current_.
        size_t take = std::min(kBufferSize - current_.size(), size);
        current_.insert(current_.end(), data, data + take);
        data += take;
        size -= take;
        if (current_.size() == kBufferSize) {
            submit(false);
            if (!error_.empty()) return false;
        }
    }
    return true;
}

UploadSink::Result UploadSink::finish() {
    Result result;
    if (error_.empty() && !finished_) {
        finished_ = true;
        // Joining after submit(true) waits until both queues have drained.
        if (workers_[kDigest].joinable()) {
            submit(true);
            stopWorkers();
            if (!workerError_.empty()) error_ = workerError_;
        } else if (EVP_DigestUpdate(digest_, current_.data(), current_.size()) != 1) {
            error_ = "MD5 failed";
        } else {
            writeChunk(current_.data(), current_.size(), error_);
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (error_.empty() && EVP_DigestFinal_ex(digest_, digest, &length) != 1) {
            error_ = "MD5 failed";
        }
        // Once the answer says "stored", a crash must not take the file back.
        if (error_.empty() && ::fdatasync(fd_) != 0) {
            error_ = "cannot flush " + file_.string() + ": " + std::strerror(errno);
        }
        // fd_ is reset either way, so the destructor does not close it again.
        if (error_.empty() && ::close(fd_) != 0) error_ = std::strerror(errno);
        fd_ = -1;
        if (error_.empty()) result.md5 = Crypto::toHex(digest, length);
    }
    // size and head are filled in even on failure; only md5 needs success.
    result.ok = error_.empty();
    result.error = error_;
    result.size = size_;
    result.head = head_;
    return result;
}

bool UploadSink::keepAs(const std::filesystem::path& destination, std::string& error) {
    // rename() replaces any file already at destination.
    if (::rename(file_.c_str(), destination.c_str()) != 0) {
        error = "cannot move the upload into place: " + std::string(std::strerror(errno));
        return false;
    }
    // The new name must survive a crash as well as the bytes.
    int folder = ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On failure the moved file is unlinked and kept_ stays false, so no file remains under either
    // name.
    if (folder < 0 || ::fsync(folder) != 0) {
        error = "cannot flush " + destination.parent_path().string() + ": " +
                std::string(std::strerror(errno));
        if (folder >= 0) ::close(folder);
        ::unlink(destination.c_str());
        return false;
    }
    ::close(folder);
    kept_ = true;
    return true;
}

}  // namespace kestrin
