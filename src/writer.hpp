// A thread that writes to a file while the caller goes on converting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>

#include "buffer.hpp"

namespace zebulo {

// A check a stream makes on the caller's thread before each read and each
// write it makes there: the route hands one that acts on a signal that came
// (an interrupted call is made again only after it). nullptr: none.
using Check = void (*)();

// Writes all of p[0, n) to fd, going on after short writes and interruptions;
// `check`, where given, is called before each write.
bool write_all(int fd, const std::uint8_t* p, std::size_t n, Check check = nullptr);

// The bytes written in whole pages from which on an output stream writes
// behind: a short text is not worth a thread. A build for the tests may set it
// lower (ZEBULO_WRITE_BEHIND_FROM), so that every text goes through the thread.
#ifdef ZEBULO_WRITE_BEHIND_FROM
inline constexpr std::size_t default_write_behind_from = ZEBULO_WRITE_BEHIND_FROM;
#else
inline constexpr std::size_t default_write_behind_from = 4 * default_block;
#endif

// How an output stream writes: into a regular file in whole pages, from
// `behind_from` bytes on behind, through a thread made by `create`. The tests
// set the page and behind_from low, so that every text goes through the
// thread, and `create` to one that fails.
struct Writing {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    std::size_t page = write_room; // 1 to write_room
    std::size_t behind_from = default_write_behind_from;
    Create create = &pthread_create;
};

// Writes one block at a time to a descriptor, on a thread of its own: the
// system's copy of a block into the file runs while the caller reads and
// converts the next one. The bytes are not copied: whose a block is, and
// when, is the rule of OutputStream::Block. The thread takes
// no signals; they stay with the thread that handles them. A failed write is
// remembered, and from then on nothing more is written.
class BackgroundWriter {
  public:
    // nullptr where no thread can be had: the caller writes by itself then.
    static std::unique_ptr<BackgroundWriter> start(int fd,
                                                   Writing::Create create = &pthread_create);
    // Waits for the block being written, then ends the thread.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Waits until the block before is written, then has p[0, n) written.
    // False once a write failed.
    bool post(const std::uint8_t* p, std::size_t n);
    // Waits until the block is written; false if any write failed.
    bool wait();

  private:
    explicit BackgroundWriter(int fd) : fd_(fd) {}
    static void* main(void* self);
    void loop();
    // Waits a little, without sleeping, for pending_ to become `want`. A
    // thread that sleeps can take longer to wake up than a block takes to
    // write (a virtual processor that has halted, for one): most hand-overs
    // come within that little.
    void spin_until(bool want) const;

    int fd_;
    const std::uint8_t* p_ = nullptr;
    std::size_t n_ = 0;
    // p_[0, n_) is to be written or being written; changed with m_ held.
    std::atomic<bool> pending_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::mutex m_;
    std::condition_variable changed_;
    pthread_t thread_{};
    bool started_ = false; // thread_ was made: the destructor joins it
};

} // namespace zebulo
