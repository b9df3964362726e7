#include "writer.hpp"

#include <chrono>
#include <csignal>
#include <new>

#include <cerrno>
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

std::unique_ptr<BackgroundWriter> BackgroundWriter::start(int fd, Writing::Create create) {
    std::unique_ptr<BackgroundWriter> w(new (std::nothrow) BackgroundWriter(fd));
    if (!w) return nullptr;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    // The thread only calls write(): a small stack does.
    pthread_attr_setstacksize(&attr, 64 * 1024);
    // Made with every signal blocked, it keeps them blocked.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int made = create(&w->thread_, &attr, &BackgroundWriter::main, w.get());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    if (made != 0) return nullptr; // no thread to join: started_ stays false
    w->started_ = true;
    return w;
}

BackgroundWriter::~BackgroundWriter() {
    if (!started_) return;
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
    }
    changed_.notify_all();
    pthread_join(thread_, nullptr);
}

void* BackgroundWriter::main(void* self) {
    static_cast<BackgroundWriter*>(self)->loop();
    return nullptr;
}

void BackgroundWriter::spin_until(bool want) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    do {
        for (int i = 0; i < 64; ++i) {
            if (pending_.load(std::memory_order_acquire) == want) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < until);
}

// A block is the thread's from post() until it is written; the thread stops
// when told to with no block pending.
void BackgroundWriter::loop() {
    for (;;) {
        spin_until(true);
        std::unique_lock<std::mutex> l(m_);
        changed_.wait(l, [&] { return pending_ || stop_; });
        if (!pending_) return;
        const bool write = !failed_;
        l.unlock();
        const bool ok = !write || write_all(fd_, p_, n_);
        l.lock();
        if (!ok) failed_ = true;
        pending_ = false;
        l.unlock();
        changed_.notify_all();
    }
}

bool BackgroundWriter::post(const std::uint8_t* p, std::size_t n) {
    // Only the caller posts: once the block before is written, nothing else
    // makes one pending.
    if (!wait()) return false;
    {
        std::lock_guard<std::mutex> l(m_);
        p_ = p;
        n_ = n;
        pending_ = true;
    }
    changed_.notify_all();
    return true;
}

bool BackgroundWriter::wait() {
    spin_until(false);
    std::unique_lock<std::mutex> l(m_);
    changed_.wait(l, [&] { return !pending_; });
    return !failed_;
}

} // namespace zebulo
