/*
 * Holds immutable bytes from one of three sources: an owned vector, memory kept alive by an
 * external owner, or a read-only private file mapping, with data_ and size_ pointing at whichever
 * is in use. Only the mapping is undone in the destructor; the other two are freed with their
 * members. mapFile builds the mapped form, and releasePages acts only on it.
 */
#include "platform/ByteBuffer.h"

#include "platform/FileIo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrin {

namespace {

KError posixError(int code, const std::string& what, const std::string& path) {
    return KError(kPOSIXErrorDomain, code,
                  {{kLocalizedDescriptionKey, what + " " + path + ": " + std::strerror(code)},
                   {"NSFilePath", path}});
}

}  // namespace

// owned_ is declared before data_ and size_, so it is filled before they read its pointer and
// size; copying is deleted, so data_ never points into another buffer's vector.
ByteBuffer::ByteBuffer(std::vector<std::uint8_t> bytes)
    : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}

ByteBuffer::ByteBuffer(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes)
    : external_(std::move(owner)), data_(bytes.data()), size_(bytes.size()) {}

ByteBuffer::~ByteBuffer() {
    if (mapped_ && size_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::shared_ptr<const ByteBuffer> ByteBuffer::mapFile(const std::string& path, ErrorOut error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, posixError(errno, "Cannot open", path));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved first because close may change it.
        int code = errno;
        ::close(fd);
        setError(error, posixError(code, "Cannot read", path));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, posixError(EINVAL, "Not a regular file:", path));
        return nullptr;
    }
    auto buffer = std::make_shared<ByteBuffer>();
    // mmap refuses a zero length, so an empty file keeps the default empty, unmapped buffer.
    if (st.st_size > 0) {
        void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            int code = errno;
            ::close(fd);
            setError(error, posixError(code, "Cannot map", path));
            return nullptr;
        }
        ::madvise(map, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
        buffer->data_ = static_cast<const std::uint8_t*>(map);
        buffer->size_ = static_cast<size_t>(st.st_size);
        buffer->mapped_ = true;
    }
    ::close(fd);  // the mapping keeps the file
    return buffer;
}

// Rounds the start up and the end down to page boundaries, so only pages wholly inside the range
// are dropped; a range reaching the buffer's end also takes the partly used last page. The mapping
// starts on a page boundary. With 4096-byte pages and 10000 mapped bytes, offset 1000 and length
// 5000 give begin 4096 and end 4096, so nothing is released; offset 0 and length 10000 release
// 12288 bytes, all three pages.
void ByteBuffer::releasePages(std::size_t offset, std::size_t length) const {
    if (!mapped_ || offset >= size_) return;
    if (length > size_ - offset) length = size_ - offset;
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto base = reinterpret_cast<std::uintptr_t>(data_);
    std::uintptr_t begin = (base + offset + page - 1) / page * page;
    std::uintptr_t end = base + offset + length;
    if (offset + length == size_) end = (end + page - 1) / page * page;  // the tail page too
    end = end / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace kestrin
