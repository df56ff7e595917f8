#include "standin/UploadSink.h"

#include "standin/Crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrin {

namespace {
constexpr size_t kBufferSize = 1 << 20;
constexpr size_t kQueuedBuffers = 8;
constexpr size_t kHeadSize = 16;
}  // namespace

UploadSink::UploadSink(std::filesystem::path file) : file_(std::move(file)) {
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = "cannot create " + file_.string() + ": " + std::strerror(errno);
        return;
    }
    digest_ = EVP_MD_CTX_new();
    if (!digest_ || EVP_DigestInit_ex(digest_, EVP_md5(), nullptr) != 1) {
        error_ = "cannot start MD5";
        return;
    }
    current_.reserve(kBufferSize);
    worker_ = std::thread([this] { work(); });
}

UploadSink::~UploadSink() {
    if (worker_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            failed_ = true;  // drop whatever is queued
        }
        changed_.notify_all();
        worker_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (digest_) EVP_MD_CTX_free(digest_);
    if (!kept_) ::unlink(file_.c_str());
}

void UploadSink::work() {
    while (true) {
        Buffer buffer;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !full_.empty() || done_; });
            if (failed_ || full_.empty()) return;
            buffer = std::move(full_.front());
            full_.pop_front();
        }
        changed_.notify_all();
        bool ok = EVP_DigestUpdate(digest_, buffer.data(), buffer.size()) == 1;
        size_t written = 0;
        while (ok && written < buffer.size()) {
            ssize_t n = ::write(fd_, buffer.data() + written, buffer.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::lock_guard lock(mutex_);
                workerError_ = "cannot write " + file_.string() + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            written += static_cast<size_t>(n);
        }
        std::lock_guard lock(mutex_);
        if (!ok) {
            if (workerError_.empty()) workerError_ = "MD5 failed";
            failed_ = true;
            changed_.notify_all();
            return;
        }
        buffer.clear();
        spare_.push_back(std::move(buffer));
        changed_.notify_all();
    }
}

void UploadSink::submit(bool last) {
    std::unique_lock lock(mutex_);
    if (!current_.empty()) {
        changed_.wait(lock, [&] { return full_.size() < kQueuedBuffers || failed_; });
        if (!failed_) {
            full_.push_back(std::move(current_));
            if (!spare_.empty()) {
                current_ = std::move(spare_.back());
                spare_.pop_back();
            } else {
                current_ = Buffer();
                current_.reserve(kBufferSize);
            }
        }
    }
    if (last) done_ = true;
    if (failed_ && error_.empty()) error_ = workerError_;
    lock.unlock();
    changed_.notify_all();
}

bool UploadSink::write(const char* data, size_t size) {
    if (!error_.empty()) return false;
    if (head_.size() < kHeadSize) head_.append(data, std::min(size, kHeadSize - head_.size()));
    size_ += size;
    while (size > 0) {
        size_t room = kBufferSize - current_.size();
        size_t take = std::min(room, size);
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
        submit(true);
        worker_.join();
        if (!workerError_.empty()) error_ = workerError_;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (error_.empty() && EVP_DigestFinal_ex(digest_, digest, &length) != 1) {
            error_ = "MD5 failed";
        }
        if (error_.empty() && ::close(fd_) != 0) error_ = std::strerror(errno);
        fd_ = -1;
        if (error_.empty()) result.md5 = Crypto::toHex(digest, length);
    }
    result.ok = error_.empty();
    result.error = error_;
    result.size = size_;
    result.head = head_;
    return result;
}

bool UploadSink::keepAs(const std::filesystem::path& destination, std::string& error) {
    if (::rename(file_.c_str(), destination.c_str()) != 0) {
        error = "cannot move the upload into place: " + std::string(std::strerror(errno));
        return false;
    }
    kept_ = true;
    return true;
}

}  // namespace kestrin
