#include "streams.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zebulo {

bool write_all(int fd, const std::uint8_t* p, std::size_t n, Check check) {
    while (n) {
        if (check) check();
        ssize_t put = ::write(fd, p, n);
        if (put > 0) {
            p += put;
            n -= static_cast<std::size_t>(put);
        } else if (!(put < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

InputStream::InputStream(int fd, std::size_t block)
    : fd_(fd), block_(block ? block : 1), buf_(allocate_buffer(block_ + max_give_back)) {}

InputStream::Fill InputStream::fill() {
    assert(size() <= max_give_back && "only the bytes of one undecided sequence are given back");
    return read_behind(block_);
}

InputStream::Fill InputStream::fill_more() {
    if (end_ - start_ == block_ + max_give_back) return Fill::data; // full
    return read_behind(block_ + max_give_back - (end_ - start_));
}

void InputStream::cut(std::size_t at, std::size_t n) {
    if (!n) return;
    std::uint8_t* p = data();
    std::memmove(p + at, p + at + n, size() - at - n);
    end_ -= n;
}

InputStream::Fill InputStream::read_behind(std::size_t room) {
    if (start_) {
        std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    for (;;) {
        if (check_) check_();
        ssize_t got = ::read(fd_, buf_.get() + end_, room);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return Fill::data;
        }
        if (got == 0) return Fill::end;
        if (errno != EINTR) return Fill::error;
    }
}

namespace {

bool regular_file(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

OutputStream::OutputStream(int fd, Ownership own)
    : fd_(fd), own_(own), pages_(fd >= 0 && regular_file(fd)), rest_(allocate_buffer(page)) {}

void OutputStream::attach(int fd, Ownership own) {
    writer_.reset();
    background_ = true;
    paged_ = 0;
    fd_ = fd;
    own_ = own;
    pages_ = regular_file(fd);
    ok_ = true;
    rest_n_ = 0;
}

OutputStream::~OutputStream() {
    writer_.reset();
    if (own_ == Ownership::owned && fd_ >= 0) ::close(fd_);
}

bool OutputStream::settle() {
    if (writer_ && !writer_->wait()) ok_ = false;
    return ok_;
}

bool OutputStream::write(const std::uint8_t* p, std::size_t n) {
    // What is being written behind, and what write_pages holds back, go
    // first, so that the order is kept.
    if (!settle()) return false;
    if (rest_n_ && !flush()) return false;
    if (ok_ && !write_all(fd_, p, n, check_)) ok_ = false;
    return ok_;
}

bool OutputStream::write_pages(const std::uint8_t* p, std::size_t n) {
    if (!ok_) return false;
    if (!pages_) return write(p, n);
    if (rest_n_) {
        std::size_t fill = std::min(page - rest_n_, n);
        std::memcpy(rest_.get() + rest_n_, p, fill);
        rest_n_ += fill;
        p += fill;
        n -= fill;
        if (rest_n_ < page) return true;
        rest_n_ = 0;
        if (!write(rest_.get(), page)) return false;
    }
    const std::size_t whole = n / page * page;
    if (whole && !write(p, whole)) return false;
    hold_back(p + whole, n - whole);
    return true;
}

void OutputStream::hold_back(const std::uint8_t* p, std::size_t n) {
    rest_n_ = n;
    std::memcpy(rest_.get(), p, n);
}

void OutputStream::take_rest(std::uint8_t*& p, std::size_t& n, std::size_t room) {
    if (!pages_ || !rest_n_ || rest_n_ > room) return;
    p -= rest_n_;
    std::memcpy(p, rest_.get(), rest_n_);
    n += rest_n_;
    rest_n_ = 0;
}

bool OutputStream::write_pages(std::uint8_t* p, std::size_t n, std::size_t room) {
    if (ok_) take_rest(p, n, room);
    return write_pages(static_cast<const std::uint8_t*>(p), n);
}

bool OutputStream::write_pages_behind(std::uint8_t* p, std::size_t n, std::size_t room) {
    if (!writer_ && background_ && ok_ && pages_ && own_ == Ownership::owned &&
        (paged_ += n) >= background_from) {
        writer_ = BackgroundWriter::start(fd_);
        background_ = false;
    }
    if (!writer_ || !ok_ || rest_n_ > room) return write_pages(p, n, room);
    take_rest(p, n, room);
    // rest_ is no block's: what is left of this one waits there.
    const std::size_t whole = n / page * page;
    hold_back(p + whole, n - whole);
    // Less than a page is no block to write, but the block before is done
    // with all the same: its buffer may be the caller's next one.
    if (!(whole ? writer_->post(p, whole) : writer_->wait())) ok_ = false;
    return ok_;
}

bool OutputStream::flush() {
    if (!settle() || !rest_n_) return ok_;
    std::size_t n = rest_n_;
    rest_n_ = 0;
    return write(rest_.get(), n);
}

bool OutputStream::sync() {
    flush();
    // EINVAL: a device or pipe, which has nothing to push to a disk.
    if (ok_ && ::fsync(fd_) != 0 && errno != EINVAL) ok_ = false;
    return ok_;
}

bool OutputStream::close() {
    if (fd_ >= 0) {
        flush();
        writer_.reset();
        if (own_ == Ownership::owned && ::close(fd_) != 0) ok_ = false;
        fd_ = -1;
    }
    return ok_;
}

int OutputStream::release() {
    int fd = fd_;
    if (!flush()) return -1;
    writer_.reset();
    fd_ = -1;
    return fd;
}

Copied copy_rest(InputStream& in, OutputStream& out) {
    if (!out.flush()) return Copied::write_error;
    bool kernel = true;
    for (;;) {
        if (in.size()) {
            if (!out.write(in.data(), in.size())) return Copied::write_error;
            in.consume(in.size());
        }
        if (kernel) {
            if (Check c = out.check()) c();
            ssize_t got = ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, 1 << 30, 0);
            if (got > 0 || (got < 0 && errno == EINTR)) continue;
            // Refused for these files (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP...), failed, or at
            // the end: from here the plain reads and writes go on, and tell which it was.
            kernel = false;
        }
        switch (in.fill()) {
        case InputStream::Fill::data:
            break;
        case InputStream::Fill::end:
            return Copied::done;
        case InputStream::Fill::error:
            return Copied::read_error;
        }
    }
}

} // namespace zebulo
