// In-place runs under load and under interruption: many at once in one folder,
// and runs killed at random moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

// Bytes are drawn one at a time, so CR and LF also fall alone and in reverse order, not just as
// pairs. The generator is taken by reference: successive texts differ, yet a fixed seed repeats
// the whole series.
Bytes text_of(std::size_t size, std::mt19937& rng) {
    const Bytes pool =
        "Zazolc \xBF\xF3\xB3\x9F\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1 \xA5\x8C\xAF\x8F\r\n\n=";
    Bytes t(size, ' ');
    for (char& c : t) c = pool[rng() % pool.size()];
    return t;
}

const model::Options option_sets[] = {
    {"-win", "-latin2"},
    {"-isolatin", "-bez", "-LF"},
    {"-MIME", "-CRLF"},
    {"-mzv", "-MIME", "-mac", "-CR"},
};

// No run is waited for until all have been started, so that they can overlap. Each has its own
// text and its own logs, and the four option sets take turns, 12 runs to each.
TEST(Load, ManyInPlaceRunsAtOnceInOneFolder) {
    TempDir d, logs;
    std::mt19937 rng(7);
    const int runs = 48;
    std::vector<Bytes> want(runs);
    std::vector<pid_t> pids(runs);
    for (int i = 0; i < runs; ++i) {
        std::string name = "t" + std::to_string(i) + ".txt";
        // Sizes go from 1 to 614400 bytes, so no text is empty.
        Bytes text = text_of(1 + rng() % (600 * 1024), rng);
        write_file(d / name, text);
        const model::Options& o = option_sets[i % 4];
        want[i] = model::convert(o, text);
        std::vector<std::string> argv = {"zebulo", name};
        argv.insert(argv.end(), o.begin(), o.end());
        // The logs lie in a second folder, because the count at the end allows nothing but the
        // texts in the first.
        int out = ::open((logs / (name + ".out")).c_str(), O_WRONLY | O_CREAT, 0644);
        int err = ::open((logs / (name + ".err")).c_str(), O_WRONLY | O_CREAT, 0644);
        pids[i] = start(Spawn{ZEBULO_BINARY, argv, d.path()}, out, err);
        ::close(out);
        ::close(err);
    }
    for (int i = 0; i < runs; ++i) {
        std::string name = "t" + std::to_string(i) + ".txt";
        EXPECT_EQ(wait_status(pids[i]), 0) << name;
        EXPECT_EQ(read_file(logs / (name + ".out")), "") << name;
        EXPECT_EQ(read_file(logs / (name + ".err")), "") << name;
        // Comparing inside EXPECT_TRUE keeps hundreds of kilobytes of text out of a failure
        // message.
        EXPECT_TRUE(read_file(d / name) == want[i]) << name << " differs from the model";
    }
    EXPECT_EQ(d.list().size(), static_cast<std::size_t>(runs)) << "a work file was left";
}

// SIGKILL at random moments of in-place runs on a 24 MiB file. Whatever the
// moment, the text is not lost: the source is the original or the converted
// text, or else a work file holds the whole converted text.
TEST(Interruption, KillAtRandomMomentsOfInPlaceRuns) {
    TempDir d, logs;
    std::mt19937 rng(1220);
    const Bytes original = text_of(24 << 20, rng);
    const model::Options& o = option_sets[0];
    const Bytes converted = model::convert(o, original);
    std::vector<std::string> argv = {"zebulo", "a.txt"};
    argv.insert(argv.end(), o.begin(), o.end());
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    // Needed before every run: a killed run may leave a work file, and a finished one leaves
    // converted text that must not be converted twice.
    auto clear = [&] {
        for (const std::string& n : d.list()) std::remove((d / n).c_str());
        write_file(d / "a.txt", original);
    };
    // How long one whole run takes here: the shortest of three.
    auto whole = std::chrono::steady_clock::duration::max();
    // These undisturbed runs also show that the conversion is right before any kill is judged. The
    // shortest time is kept, since one slow run would stretch the delays and let too many runs
    // finish.
    for (int i = 0; i < 3; ++i) {
        clear();
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(wait_status(start(Spawn{ZEBULO_BINARY, argv, d.path()}, null_fd, null_fd)), 0);
        whole = std::min(whole, std::chrono::steady_clock::now() - t0);
        ASSERT_TRUE(read_file(d / "a.txt") == converted);
        ASSERT_EQ(d.list().size(), 1u);
    }

    std::map<std::string, int> seen;
    const int kills = 40;
    for (int k = 0; k < kills; ++k) {
        clear();
        // The delay is 0 to 1.099 times the whole run. With a run of 50000 microseconds and a draw
        // of 730 it is 50000 * 730 / 1000 = 36500. Draws above 1000 leave room for runs that end
        // by themselves.
        auto delay = std::chrono::duration_cast<std::chrono::microseconds>(whole) *
                     static_cast<long>(rng() % 1100) / 1000;
        pid_t pid = start(Spawn{ZEBULO_BINARY, argv, d.path()}, null_fd, null_fd);
        // The child is not waited for until after the kill, so its pid stays taken even if it has
        // ended, and the signal cannot reach another process.
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        bool killed = false;
        int status = wait_status(pid, &killed);

        Bytes source = read_file(d / "a.txt");
        std::vector<std::string> work;
        for (const std::string& n : d.list())
            if (n != "a.txt") work.push_back(n);
        ASSERT_LE(work.size(), 1u) << "kill " << k;
        if (!work.empty()) {
            ASSERT_TRUE(is_work_file(work[0])) << work[0];
        }
        // Without a work file this is empty, and an empty text passes as a beginning of the
        // converted one.
        Bytes in_work = work.empty() ? Bytes() : read_file(d / work[0]);
        std::string moment;
        // The files alone cannot tell a finished run from one killed just after the removal, so
        // this case is settled first, by how the process ended.
        if (!killed) {
            ASSERT_EQ(status, 0);
            ASSERT_TRUE(source == converted && work.empty()) << "kill " << k;
            moment = "finished before the kill";
        } else if (source == original) {
            // Killed before the copy-back: what the work file holds is a
            // correct beginning of the text.
            ASSERT_TRUE(converted.compare(0, in_work.size(), in_work) == 0) << "kill " << k;
            moment = work.empty() ? "before the work file" : "during the conversion";
        } else if (source == converted) {
            // Once the source is complete the work file may be there or gone, but one that is
            // there must still be whole.
            ASSERT_TRUE(work.empty() || in_work == converted) << "kill " << k;
            moment = work.empty() ? "after the removal" : "after the copy-back";
        } else {
            // The source is now neither text, so the work file is the only full copy and has to be
            // complete.
            ASSERT_FALSE(work.empty()) << "kill " << k << ": source changed, no work file";
            ASSERT_TRUE(in_work == converted) << "kill " << k << ": work file incomplete";
            // Old bytes left behind the new ones would fail here, while a source just emptied
            // passes with size 0.
            ASSERT_TRUE(converted.compare(0, source.size(), source) == 0) << "kill " << k;
            moment = "during the copy-back";
        }
        ++seen[moment];
    }
    ::close(null_fd);
    std::cout << "one run " << std::chrono::duration<double>(whole).count() << " s; ";
    for (auto& [moment, n] : seen) std::cout << moment << ": " << n << "; ";
    std::cout << "\n";
    // Kills that all met the same state would leave the other branches above untried.
    EXPECT_GE(seen.size(), 2u) << "the kills all fell into one phase";
}

} // namespace
} // namespace zebulo::test
