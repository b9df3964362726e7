#include "streams.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace zebulo {

void FreeAligned::operator()(std::uint8_t* p) const { std::free(p); }

Buffer allocate_buffer(std::size_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, size ? size : 1) != 0) throw std::bad_alloc();
    return Buffer(static_cast<std::uint8_t*>(p));
}

InputStream::InputStream(int fd, std::size_t block)
    : fd_(fd), block_(block ? block : 1), buf_(allocate_buffer(block_ + max_give_back)) {}

InputStream::Fill InputStream::fill() {
    std::size_t kept = end_ - start_;
    if (kept && start_) std::memmove(buf_.get(), buf_.get() + start_, kept);
    start_ = 0;
    end_ = kept;
    for (;;) {
        ssize_t got = ::read(fd_, buf_.get() + kept, block_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return Fill::data;
        }
        if (got == 0) return Fill::end;
        if (errno != EINTR) return Fill::error;
    }
}

OutputStream::~OutputStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputStream::write(const std::uint8_t* p, std::size_t n) {
    while (ok_ && n) {
        ssize_t put = ::write(fd_, p, n);
        if (put > 0) {
            p += put;
            n -= static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            ok_ = false;
        }
    }
    return ok_;
}

bool OutputStream::sync() {
    // EINVAL: a device or pipe, which has nothing to push to a disk.
    if (ok_ && ::fsync(fd_) != 0 && errno != EINVAL) ok_ = false;
    return ok_;
}

bool OutputStream::close() {
    if (fd_ >= 0) {
        if (::close(fd_) != 0) ok_ = false;
        fd_ = -1;
    }
    return ok_;
}

} // namespace zebulo
