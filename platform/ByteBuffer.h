#pragma once

#include "platform/KError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrin {

// Immutable bytes, held in memory or mapped read-only from a file. A mapping lets a large file
// (a rendered image, a movie) be digested and sent without a copy on the heap: its pages come
// from the page cache and, once released, leave this process's resident set.
//
// The file behind a mapping must not shrink while it is mapped (the system would fault on the
// lost pages); the upload pipeline maps only the files it was handed for upload.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::vector<std::uint8_t> bytes);
    template <typename Iterator>
    ByteBuffer(Iterator first, Iterator last)
        : ByteBuffer(std::vector<std::uint8_t>(first, last)) {}
    // Adopts a buffer allocated elsewhere, freed with `release`.
    ByteBuffer(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes);
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // The whole file mapped read-only, or nothing with the reason (an errno error naming the
    // path). An empty file gives an empty buffer.
    static std::shared_ptr<const ByteBuffer> mapFile(const std::string& path,
                                                     ErrorOut error = nullptr);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    bool isMapped() const { return mapped_; }

    // Says that the range was read and is not needed again soon: mapped pages wholly inside it
    // leave the resident set (they are read again from the file if touched). No effect on bytes
    // held in memory.
    void releasePages(std::size_t offset, std::size_t length) const;

  private:
    std::vector<std::uint8_t> owned_;
    std::shared_ptr<const void> external_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace kestrin
