/*
 * Provides the concrete streams behind HttpBody. MemoryStream reads the shared string at its own
 * offset, and FileStream reads an owned descriptor with pread at its own offset. An HttpBody holds
 * bytes, a path or a stream factory. size() checks them in the order bytes, factory, path, and
 * open() does the same. When none is set, open() gives an empty memory stream and size() gives 0.
 * Every call to open() returns a new stream starting at offset 0.
 */
#include "platform/HttpBody.h"

#include "platform/URLError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrin {

namespace {

class MemoryStream : public HttpBody::Stream {
  public:
    explicit MemoryStream(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
    std::optional<size_t> read(char* buffer, size_t capacity) override {
        // Once the offset reaches the end, n is 0, which signals the end of the body.
        size_t n = std::min(capacity, bytes_->size() - offset_);
        std::memcpy(buffer, bytes_->data() + offset_, n);
        offset_ += n;
        return n;
    }
    bool rewind() override {
        offset_ = 0;
        return true;
    }

  private:
    std::shared_ptr<const std::string> bytes_;
    size_t offset_ = 0;
};

// Owns the descriptor and closes it when destroyed.
class FileStream : public HttpBody::Stream {
  public:
    FileStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FileStream() override { ::close(fd_); }
    std::optional<size_t> read(char* buffer, size_t capacity) override {
        for (;;) {
            // An explicit offset means the descriptor's own file position is never relied on, so
            // rewind only resets offset_. Calls interrupted by a signal are retried.
            ssize_t n = ::pread(fd_, buffer, capacity, offset_);
            if (n >= 0) {
                offset_ += n;
                return static_cast<size_t>(n);
            }
            if (errno == EINTR) continue;
            // The failure is kept so that the transport can fetch it through error() after read
            // returns nullopt.
            error_ = URLError::make(
                URLError::kCannotOpenFile, path_,
                "Reading the request body from " + path_ + " failed: " + std::strerror(errno));
            return std::nullopt;
        }
    }
    bool rewind() override {
        offset_ = 0;
        return true;
    }
    std::optional<KError> error() const override { return error_; }

  private:
    int fd_;
    std::string path_;
    off_t offset_ = 0;
    std::optional<KError> error_;
};

}  // namespace

HttpBody HttpBody::fromBytes(std::string bytes) {
    return fromShared(std::make_shared<const std::string>(std::move(bytes)));
}

HttpBody HttpBody::fromShared(std::shared_ptr<const std::string> bytes) {
    HttpBody body;
    // A null or empty string leaves the body empty, so isEmpty() is true and size() is 0.
    if (bytes && !bytes->empty()) body.bytes_ = std::move(bytes);
    return body;
}

HttpBody HttpBody::fromFile(std::filesystem::path path) {
    HttpBody body;
    body.path_ = std::move(path);
    return body;
}

HttpBody HttpBody::fromStream(uint64_t size, StreamFactory open) {
    HttpBody body;
    body.factory_ = std::move(open);
    body.factorySize_ = size;
    return body;
}

bool HttpBody::isEmpty() const {
    return !bytes_ && !path_ && !factory_;
}

std::optional<uint64_t> HttpBody::size() const {
    if (bytes_) return bytes_->size();
    // The size given to fromStream is reported as it is; it is not checked against what the stream
    // yields.
    if (factory_) return factorySize_;
    if (path_) {
        struct stat st {};
        // The size is read with stat at each call, so a file changed after fromFile reports its
        // new size.
        if (::stat(path_->c_str(), &st) != 0) return std::nullopt;
        return static_cast<uint64_t>(st.st_size);
    }
    return 0;
}

std::unique_ptr<HttpBody::Stream> HttpBody::open(ErrorOut error) const {
    if (bytes_) return std::make_unique<MemoryStream>(bytes_);
    if (factory_) return factory_(error);
    if (path_) {
        // O_CLOEXEC keeps the descriptor from being inherited by child processes.
        int fd = ::open(path_->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            setError(error, URLError::make(URLError::kCannotOpenFile, path_->string(),
                                           "The request body " + path_->string() +
                                               " cannot be opened: " + std::strerror(errno)));
            return nullptr;
        }
        return std::make_unique<FileStream>(fd, path_->string());
    }
    return std::make_unique<MemoryStream>(std::make_shared<const std::string>());
}

}  // namespace kestrin
