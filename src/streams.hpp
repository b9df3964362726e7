// Byte streams over file descriptors, moving data in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include <memory>
#include <sys/types.h>

#include "buffer.hpp"
#include "writer.hpp"

namespace zebulo {

// Whether an output stream closes its descriptor. A borrowed one (standard
// output, for instance) outlives the stream and is never closed by it.
enum class Ownership { owned, borrowed };

// Reads a file in blocks, from a descriptor that the caller owns. Bytes not consumed from a block
// are given back: they stand in front of the next block. At most `max_give_back` bytes may be given
// back.
class InputStream {
  public:
    static constexpr std::size_t max_give_back = 2;
    enum class Fill { data, end, error };

    explicit InputStream(int fd, std::size_t block = default_block);
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Reads the next block behind the given-back bytes. `end` means that no
    // new byte came; the given-back bytes are still in data() then.
    Fill fill();
    // Reads more behind what is buffered, into the room the buffer has left
    // (block + max_give_back bytes in all), keeping everything: for a source
    // that is held while it is looked at. `end` as for fill().
    Fill fill_more();
    // Forgets what is buffered (after the file was repositioned).
    void drop() { start_ = end_ = 0; }
    // Reads another descriptor from here on, with the buffer made before it
    // was opened (nothing buffered).
    void attach(int fd) {
        fd_ = fd;
        drop();
    }
    // Whether its buffer could be had.
    bool ready() const { return buf_ != nullptr; }
    void check_with(Check c) { check_ = c; }

    std::uint8_t* data() { return buf_.get() + start_; }
    const std::uint8_t* data() const { return buf_.get() + start_; }
    std::size_t size() const { return end_ - start_; }
    void consume(std::size_t n) { start_ += n; }
    // Takes out n bytes at offset `at` of what is buffered; what stands
    // behind them moves up.
    void cut(std::size_t at, std::size_t n);

    int fd() const { return fd_; }

  private:
    // Moves what is kept to the front and reads at most `room` bytes behind it.
    Fill read_behind(std::size_t room);

    int fd_;
    std::size_t block_;
    Buffer buf_;
    std::size_t start_ = 0, end_ = 0;
    Check check_ = nullptr;
};

// Compares a text, as an output stream writes it (piece by piece and in
// order, on the caller's thread, just before each piece goes to the file or
// to the writer behind it), with the bytes of a file at the same offsets, read
// through `fd` (pread: its position stays) until a byte differs; from then on
// it only counts.
class SameAsFile {
  public:
    static constexpr std::size_t piece = 64 * 1024; // read and compared at a time

    explicit SameAsFile(int fd) : fd_(fd), buf_(allocate_buffer(piece)) {}
    // Whether its buffer could be had.
    bool ready() const { return buf_ != nullptr; }
    void see(const std::uint8_t* p, std::size_t n);
    // Whether the text seen is the file's first bytes and `size` bytes long:
    // the whole file, where `size` is its size. A read that fails or comes
    // short counts as a difference.
    bool same(off_t size) const { return same_ && seen_ == size; }
    // Whether every byte seen so far is the file's own.
    bool same_so_far() const { return same_; }
    off_t seen() const { return seen_; }
    // Writes the file's first n bytes to `out` at its position, through the
    // kernel where it can copy between the two; `check` before each write.
    bool copy_to(int out, off_t n, Check check) const;

  private:
    int fd_;
    Buffer buf_;
    off_t seen_ = 0;
    bool same_ = true;
};

// Writes whole blocks to a file descriptor; every failure is remembered.
// Its buffers are made with it, so that a stream can be made before the file
// it writes is opened (fd -1) and attached to it then.
class OutputStream {
  public:
    class Block;

    explicit OutputStream(int fd, Ownership own = Ownership::owned, Writing how = {});
    void attach(int fd, Ownership own);
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream();

    bool write(const std::uint8_t* p, std::size_t n);
    // Like write, but into a regular file writes only whole pages and keeps
    // the rest (less than a page) in front of what comes next: a file written
    // in pieces of odd sizes costs the system more. Anything else (a terminal,
    // a pipe, a socket) gets every piece at once, so that a reader sees the
    // text as it comes. flush() writes the rest out; write(), sync() and
    // close() flush first.
    bool write_pages(const std::uint8_t* p, std::size_t n);
    // The same, where the `room` bytes in front of p are free to use: what is
    // held back goes there when it fits, and out in the same write.
    bool write_pages(std::uint8_t* p, std::size_t n, std::size_t room);

    // Makes the stream's two blocks, each of write_room + capacity bytes, for
    // a caller that converts into them; false where the memory cannot be
    // had. Only the bytes a caller writes into are ever touched.
    bool make_blocks(std::size_t capacity);
    // Lends a block to convert into (the rule is Block's).
    Block lend();
    // Writes the first n bytes of a block that was lent, as write_pages does,
    // and takes the block back. Into a file it owns, once the text is long,
    // the whole pages are written by a BackgroundWriter while the caller
    // converts the next block: a failed write then shows in a later call, at
    // the latest in flush().
    bool write(Block b, std::size_t n);

    bool flush();
    // Pushes the written data to the disk; false if the system refuses.
    bool sync();
    // Closes an owned descriptor (a borrowed one is only flushed); true when
    // every write and the close succeeded.
    bool close();
    // Flushes and hands the descriptor over to the caller, who owns it then.
    // -1 if a write failed.
    int release();

    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    // Whether its buffer could be had.
    bool ready() const { return rest_ != nullptr; }
    // Made before each write on the caller's thread, not by the BackgroundWriter.
    void check_with(Check c) { check_ = c; }
    Check check() const { return check_; }
    // Shows it every byte written from here on (nullptr: none); it outlives
    // the stream's writing. As long as the text is the compared file's own,
    // nothing is written: at the first piece that differs, the file's bytes
    // before that piece are copied into this one's file first. A text that
    // ends as a beginning of the compared file (or as that file) is held back
    // whole, until write_held().
    void compare_with(SameAsFile* c) { compare_ = c; }
    // After the last flush: writes what the comparison held back, and ends
    // the comparison.
    bool write_held();

  private:
    // Waits until the BackgroundWriter is done, and takes in how that went.
    bool settle();
    // Keeps p[0, n), less than a page, in rest_ (which holds nothing then).
    void hold_back(const std::uint8_t* p, std::size_t n);
    // Into a regular file: puts what rest_ holds into the `room` bytes in
    // front of p, where it fits, and takes p and n back to its start.
    void take_rest(std::uint8_t*& p, std::size_t& n, std::size_t room);
    // Where a comparison is made: shows it p[0, n), and tells whether nothing
    // needs writing (the text is still the compared file's own). At the first
    // piece that differs, the bytes before it are copied in.
    bool hold_as_same(const std::uint8_t* p, std::size_t n);
    // Writes p[0, n) of block `slot`, behind where that pays.
    bool write_block(int slot, std::uint8_t* p, std::size_t n);

    int fd_;
    Ownership own_;
    bool pages_; // a regular file: writes of whole pages (how_.page bytes)
    bool ok_ = true;
    Buffer rest_;
    std::size_t rest_n_ = 0;
    std::size_t paged_ = 0; // bytes given to write(Block, n)
    Writing how_;
    bool background_ = true; // a BackgroundWriter may still be started
    std::unique_ptr<BackgroundWriter> writer_;

    // The blocks and whose each is (see Block).
    Buffer blocks_[2];
    std::size_t capacity_ = 0;
    bool lent_[2] = {false, false};
    int writing_ = -1; // the block the BackgroundWriter may still read
    Check check_ = nullptr;
    SameAsFile* compare_ = nullptr;
};

// A block of an output stream, lent to convert into: data() has capacity()
// bytes, and the write_room bytes in front of it belong to the stream.
//
// The rule of the blocks: a block is the caller's from lend() until it goes
// back by write(Block, n) or by the Block's end (a piece that converted to
// nothing); written behind, it is the BackgroundWriter's until the stream has
// waited for that write (settle()). lend() gives out only a block that is
// neither, waiting for the writer where it must. A Block can only be moved, so
// no two callers hold one block.
class OutputStream::Block {
  public:
    Block(Block&& b) noexcept : owner_(b.owner_), slot_(b.slot_) { b.owner_ = nullptr; }
    Block& operator=(Block&& b) noexcept {
        if (this != &b) {
            give_back();
            owner_ = b.owner_, slot_ = b.slot_;
            b.owner_ = nullptr;
        }
        return *this;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { give_back(); }

    std::uint8_t* data() const { return owner_->blocks_[slot_].get() + write_room; }
    std::size_t capacity() const { return owner_->capacity_; }

  private:
    friend class OutputStream;
    Block(OutputStream* owner, int slot) : owner_(owner), slot_(slot) {}
    void give_back() {
        if (owner_) owner_->lent_[slot_] = false;
        owner_ = nullptr;
    }

    OutputStream* owner_;
    int slot_;
};

// Copies what stands in `in` and the rest of its file to `out`, with a copy
// inside the kernel where the system offers one for these two files, else in
// blocks through `in`.
enum class Copied { done, read_error, write_error };
Copied copy_rest(InputStream& in, OutputStream& out);

} // namespace zebulo
