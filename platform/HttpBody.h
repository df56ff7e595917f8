#pragma once

#include "platform/KError.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

// The body of an HTTP request: nothing, bytes in memory (shared, never copied by the transport),
// a file streamed from disk, or any other source that can be read in pieces. A large upload thus
// never has to sit in memory whole.
class HttpBody {
  public:
    // One pass over the body. The transport opens a fresh stream for every attempt.
    class Stream {
      public:
        virtual ~Stream() = default;
        // Copies up to `capacity` bytes; 0 at the end; nullopt on a read error (see error()).
        virtual std::optional<size_t> read(char* buffer, size_t capacity) = 0;
        // Back to the first byte, for a resend after a redirect.
        virtual bool rewind() = 0;
        virtual std::optional<KError> error() const { return std::nullopt; }
    };
    using StreamFactory = std::function<std::unique_ptr<Stream>(ErrorOut error)>;

    HttpBody() = default;
    static HttpBody fromBytes(std::string bytes);
    static HttpBody fromShared(std::shared_ptr<const std::string> bytes);
    static HttpBody fromFile(std::filesystem::path path);
    // A source of exactly `size` bytes.
    static HttpBody fromStream(uint64_t size, StreamFactory open);

    bool isEmpty() const;
    // The byte count: for a file its current size on disk (nullopt when it cannot be read).
    std::optional<uint64_t> size() const;
    // The bytes when the body is held in memory, else nullptr.
    const std::string* bytes() const { return bytes_.get(); }
    const std::optional<std::filesystem::path>& filePath() const { return path_; }

    // A stream over the body, or nullptr with the reason (a file that cannot be opened).
    std::unique_ptr<Stream> open(ErrorOut error) const;

  private:
    std::shared_ptr<const std::string> bytes_;
    std::optional<std::filesystem::path> path_;
    StreamFactory factory_;
    uint64_t factorySize_ = 0;
};

}  // namespace kestrin
