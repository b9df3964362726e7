/*
 * Moves bytes between descriptors in large blocks. The reading side slides unconsumed bytes to the
 * front of one buffer and reads behind them. The writing side funnels its pieces through write(),
 * which first waits for the background writer and empties the held tail, so bytes reach the file
 * in the order given. An optional comparison sits just before the writes and holds back text that
 * still equals another file. Write failures are kept in one flag, so a late failure shows in the
 * next result; the held tail needs flush(), close() or release() before the stream ends.
 */
#include "streams.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zebulo {

InputStream::InputStream(int fd, std::size_t block)
    : fd_(fd), block_(block ? block : 1), buf_(allocate_buffer(block_ + max_give_back)) {}

// At most two bytes are kept, so a full block_ always fits behind them in a buffer of block_ + 2.
InputStream::Fill InputStream::fill() {
    assert(size() <= max_give_back && "only the bytes of one undecided sequence are given back");
    return read_behind(block_);
}

// A full buffer answers data without having read, so the caller must watch size() for progress.
// With a block of 4096 and 4000 bytes held, it asks for 98 more.
InputStream::Fill InputStream::fill_more() {
    if (end_ - start_ == block_ + max_give_back) return Fill::data; // full
    return read_behind(block_ + max_give_back - (end_ - start_));
}

// The caller must keep at + n within size(); the bytes behind the gap are moved down, and start_
// stays.
void InputStream::cut(std::size_t at, std::size_t n) {
    if (!n) return;
    std::uint8_t* p = data();
    std::memmove(p + at, p + at + n, size() - at - n);
    end_ -= n;
}

// Sliding the kept bytes makes earlier data() pointers stale. One successful read is enough, even
// a short one, so a pipe's text is passed on as it comes.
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

// A failed fstat counts as not regular, so such a stream holds no tail back.
bool regular_file(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

OutputStream::OutputStream(int fd, Ownership own, Writing how)
    : fd_(fd), own_(own), pages_(fd >= 0 && regular_file(fd)), rest_(allocate_buffer(write_room)),
      how_(how) {
    // The page size is a divisor, so it can't be 0, and a held tail shorter than a page must fit
    // into rest_.
    assert(how_.page >= 1 && how_.page <= write_room);
}

// Neither closes the old descriptor nor writes its held tail: rest_n_ is simply zeroed, so finish
// the old file first. The blocks, the check and the comparison carry over.
void OutputStream::attach(int fd, Ownership own) {
    writer_.reset();
    writing_ = -1;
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
    writing_ = -1;
    return ok_;
}

bool OutputStream::write(const std::uint8_t* p, std::size_t n) {
    // What is being written behind, and what write_pages holds back, go
    // first, so that the order is kept.
    if (!settle()) return false;
    if (rest_n_ && !flush()) return false;
    if (ok_ && hold_as_same(p, n)) return true;
    if (ok_ && !write_all(fd_, p, n, check_)) ok_ = false;
    return ok_;
}

// With pages of 4096, 1000 bytes held and 10000 coming, 3096 complete the held page, 4096 of the
// remaining 6904 go out directly, and 2808 are held.
bool OutputStream::write_pages(const std::uint8_t* p, std::size_t n) {
    if (!ok_) return false;
    if (!pages_) return write(p, n);
    if (rest_n_) {
        std::size_t fill = std::min(how_.page - rest_n_, n);
        std::memcpy(rest_.get() + rest_n_, p, fill);
        rest_n_ += fill;
        p += fill;
        n -= fill;
        if (rest_n_ < how_.page) return true;
        rest_n_ = 0;
        if (!write(rest_.get(), how_.page)) return false;
    }
    const std::size_t whole = n / how_.page * how_.page;
    if (whole && !write(p, whole)) return false;
    hold_back(p + whole, n - whole);
    return true;
}

void OutputStream::hold_back(const std::uint8_t* p, std::size_t n) {
    rest_n_ = n;
    std::memcpy(rest_.get(), p, n);
}

// Moves p back over the free room so that tail and new text form one run. If the tail doesn't fit,
// nothing changes and the caller's copying path takes over.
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

bool OutputStream::make_blocks(std::size_t capacity) {
    assert(!lent_[0] && !lent_[1] && writing_ < 0 && "no block is in use");
    for (Buffer& b : blocks_) b = allocate_buffer(write_room + capacity);
    capacity_ = blocks_[0] && blocks_[1] ? capacity : 0;
    return capacity_ == capacity;
}

OutputStream::Block OutputStream::lend() {
    assert(capacity_ && "the blocks were made");
    for (int slot : {0, 1})
        if (!lent_[slot] && slot != writing_) {
            // Neither lent nor being written, so this slot can go out without waiting.
            lent_[slot] = true;
            return Block(this, slot);
        }
    // A third block: the caller's fault, never to be answered with one lent.
    if (lent_[0] && lent_[1]) std::abort();
    // The one not lent is still being written.
    settle();
    const int slot = lent_[0] ? 1 : 0;
    lent_[slot] = true;
    return Block(this, slot);
}

bool OutputStream::write(Block b, std::size_t n) {
    assert(b.owner_ == this && "a block of this stream");
    return write_block(b.slot_, b.data(), n);
}

// The count in paged_ also grows while a comparison holds the text, so a long text can get its
// writer at the first block after the one that differed.
bool OutputStream::write_block(int slot, std::uint8_t* p, std::size_t n) {
    // No thread while the text is held back: there may be nothing to write.
    if (!writer_ && background_ && ok_ && pages_ && own_ == Ownership::owned &&
        (paged_ += n) >= how_.behind_from && !(compare_ && compare_->same_so_far())) {
        writer_ = BackgroundWriter::start(fd_, how_.create);
        // One attempt per attached file: if no writer came of it, the writes stay on this thread.
        background_ = false;
    }
    if (!writer_ || !ok_ || rest_n_ > write_room) return write_pages(p, n, write_room);
    take_rest(p, n, write_room);
    // rest_ is no block's: what is left of this one waits there.
    const std::size_t whole = n / how_.page * how_.page;
    // The tail is copied out before the block is handed over, and rest_ is empty here because
    // take_rest() has just moved its bytes in front of p.
    hold_back(p + whole, n - whole);
    if (!whole) return ok_;
    // post() waits for the block before; from here the writer reads this one.
    if (check_) check_();
    if (hold_as_same(p, whole)) return ok_;
    if (!writer_->post(p, whole)) ok_ = false;
    // Marks the slot before write(Block, n) ends and its Block clears lent_, so lend() can't give
    // it out in between.
    writing_ = slot;
    return ok_;
}

bool OutputStream::hold_as_same(const std::uint8_t* p, std::size_t n) {
    if (!compare_) return false;
    if (!compare_->same_so_far()) {
        compare_->see(p, n);
        return false;
    }
    // The offset is taken before see() advances it: it is the length of the equal text so far,
    // which copy_to() must put in front of this piece.
    const off_t before = compare_->seen();
    compare_->see(p, n);
    if (compare_->same_so_far()) return true;
    // Nothing is being written behind: nothing was handed over yet.
    if (!compare_->copy_to(fd_, before, check_)) ok_ = false;
    return false;
}

bool OutputStream::write_held() {
    // The held tail must pass through the comparison too, before seen() can stand for the whole
    // text.
    if (!flush()) return false;
    if (compare_ && compare_->same_so_far() && !compare_->copy_to(fd_, compare_->seen(), check_))
        ok_ = false;
    compare_ = nullptr;
    return ok_;
}

bool OutputStream::flush() {
    if (!settle() || !rest_n_) return ok_;
    std::size_t n = rest_n_;
    // Cleared first, since write() calls flush() again while a tail is held.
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
        writing_ = -1;
        if (own_ == Ownership::owned && ::close(fd_) != 0) ok_ = false;
        fd_ = -1;
    }
    return ok_;
}

// On a failed flush fd_ is kept, so an owned descriptor is still closed by the stream.
int OutputStream::release() {
    int fd = fd_;
    if (!flush()) return -1;
    writer_.reset();
    writing_ = -1;
    fd_ = -1;
    return fd;
}

void SameAsFile::see(const std::uint8_t* p, std::size_t n) {
    while (same_ && n) {
        const std::size_t k = std::min(n, piece);
        const ssize_t got = ::pread(fd_, buf_.get(), k, seen_);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(k) || std::memcmp(buf_.get(), p, k) != 0) {
            same_ = false;
            break;
        }
        seen_ += static_cast<off_t>(k);
        p += k;
        n -= k;
    }
    // Adds what was not compared. For 150000 bytes that differ in the second piece, 65536 were
    // counted above and 84464 are added here.
    seen_ += static_cast<off_t>(n);
}

bool SameAsFile::copy_to(int out, off_t n, Check check) const {
    off_t at = 0;
    bool kernel = true;
    while (at < n) {
        if (check) check();
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(n - at, 1 << 30));
        if (kernel) {
            // With an explicit offset the compared file's own position stays put; `at` survives a
            // switch to plain reads, which resume there.
            off_t from = at;
            ssize_t got = ::copy_file_range(fd_, &from, out, nullptr, want, 0);
            if (got > 0) {
                at = from;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // Refused for these files (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP...), or
            // failed: the plain reads and writes tell which.
            kernel = false;
        }
        const ssize_t got = ::pread(fd_, buf_.get(), std::min(want, piece), at);
        if (got < 0 && errno == EINTR) continue;
        // End of file before n bytes is a failure as well.
        if (got <= 0) return false;
        if (!write_all(out, buf_.get(), static_cast<std::size_t>(got), check)) return false;
        at += got;
    }
    return true;
}

Copied copy_rest(InputStream& in, OutputStream& out) {
    // The kernel copy writes straight to the descriptor, past rest_, so a held tail would
    // otherwise land behind it.
    if (!out.flush()) return Copied::write_error;
    bool kernel = true;
    for (;;) {
        // Buffered bytes lie before the input's file position, so they must go out before the
        // kernel copies from that position.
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
