// Real faults inside real runs of the built program: system calls made to fail
// by strace, devices that refuse writes, files and folders the user may not
// write, and argument vectors of every shape. Each case checks the message, the
// exit status, that nothing went to standard error, and where the text is
// afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace zebulo::test {
namespace {

const char* const strace_path = "/usr/bin/strace";
const char* const setpriv_path = "/usr/bin/setpriv";
const char* const prlimit_path = "/usr/bin/prlimit";
// For sanitizer builds: the leak checker cannot work under ptrace.
const char* const traced_env = "ASAN_OPTIONS=detect_leaks=0";

const std::string read_error(model::read_error);
const std::string write_error(model::write_error);
const std::string no_work_file(model::no_work_file);
const std::string work_file_stays(model::work_file_stays);

// The run used by the fault cases: 600 KiB, Windows-1250 to code page 852 with DOS line ends.
const model::Options options = {"-win", "-latin2", "-CRLF"};

const Bytes& original() {
    static const Bytes t = [] {
        std::mt19937 rng(5);
        return sample_text(600 * 1024, rng);
    }();
    return t;
}
const Bytes& converted() {
    static const Bytes t = model::convert(options, original());
    return t;
}

std::vector<std::string> program_args(const std::vector<std::string>& files) {
    std::vector<std::string> a = files;
    a.insert(a.end(), options.begin(), options.end());
    return a;
}

// One system call of a traced run: its name and the path of its descriptor.
struct Call {
    std::string name, path;
};

// Runs the program under strace and lists its read, write, fsync, close, lseek
// and unlink calls, with the paths behind the descriptors.
std::vector<Call> trace(const std::vector<std::string>& args, const TempDir& d) {
    TempDir logs;
    std::string log = logs / "trace";
    Spawn s{strace_path,
            {"strace", "-f", "-E", traced_env, "-y", "-qq", "-o", log, "-e",
             "trace=read,write,fsync,close,lseek,unlink,copy_file_range", zebulo_binary()}};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.cwd = d.path();
    Finished f = run(s);
    if (f.status != 0) throw std::runtime_error("traced run failed: " + f.out + f.err);
    std::vector<Call> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "1234  write(4</tmp/x/convAbCdEf>, ..." or "1234  unlink(\"convAbCdEf\") = 0"
        std::size_t name_at = line.find_first_not_of("0123456789 ");
        std::size_t paren = line.find('(', name_at);
        if (name_at == std::string::npos || paren == std::string::npos) continue;
        Call c{line.substr(name_at, paren - name_at), ""};
        std::size_t open = line.find('<', paren), close = line.find('>', open);
        if (c.name == "unlink") {
            std::size_t q = line.find('"', paren), e = line.find('"', q + 1);
            c.path = d.path() + "/" + line.substr(q + 1, e - q - 1);
        } else if (open == paren + 2 || open == paren + 3 || open == paren + 4) {
            c.path = line.substr(open + 1, close - open - 1);
        }
        calls.push_back(c);
    }
    return calls;
}

// Which file a faulty call concerns.
enum class Role { source, destination, work };

bool plays(const Call& c, Role r, const TempDir& d) {
    std::string name = std::filesystem::path(c.path).filename().string();
    std::filesystem::path folder = std::filesystem::path(c.path).parent_path();
    if (folder != std::filesystem::canonical(d.path())) return false;
    switch (r) {
    case Role::source:
        return name == "a.txt";
    case Role::destination:
        return name == "b.txt";
    case Role::work:
        return is_work_file(name);
    }
    return false;
}

// Where the text must be after the fault.
enum class After {
    source_whole,           // the source untouched, no work file, no destination
    source_whole_dest_part, // the source untouched, the destination a part of the text
    source_whole_dest_all,  // the source untouched, the destination written to the end
    work_file_complete,     // the work file holds the whole converted text
    both_complete,          // the source converted, and the work file left beside it
    done,                   // no failure after all: the run is complete
};

struct FaultCase {
    const char* what;
    bool in_place;
    const char* syscall;
    const char* error;
    Role role;
    int nth; // 1: the first such call on that file; 0: every one
    std::string message;
    After after;
    int status = 1;
};

std::string PrintToString(const FaultCase& c) {
    return c.what;
}

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, MessageStatusAndWhereTheTextIs) {
    if (!tool_present(strace_path)) GTEST_SKIP() << "strace is not installed";
    const FaultCase& fc = GetParam();
    TempDir d;
    std::vector<std::string> files = {"a.txt"};
    if (!fc.in_place) files.push_back("b.txt");
    std::vector<std::string> args = program_args(files);

    write_file(d / "a.txt", original());
    std::vector<std::string> argv = {"strace", "-f", "-E", traced_env, "-o", "/dev/null"};
    int when = fc.nth;
    if (fc.role == Role::work) {
        // The work file's name is made at random, so strace cannot watch it by
        // its path: the call is found by its place among all calls of that
        // name in a traced run, as strace counts them without -P.
        std::vector<Call> calls = trace(args, d);
        ASSERT_SAME_BYTES(read_file(d / (fc.in_place ? "a.txt" : "b.txt")), converted())
            << "traced run";
        int seen = 0, matches = 0;
        when = 0;
        for (const Call& c : calls) {
            if (c.name != fc.syscall) continue;
            ++seen;
            if (plays(c, fc.role, d) && ++matches == fc.nth) {
                when = seen;
                break;
            }
        }
        ASSERT_GT(when, 0) << "no " << fc.syscall << " number " << fc.nth << " in the traced run";
        std::filesystem::remove(d / "b.txt");
        write_file(d / "a.txt", original());
    } else {
        // strace watches the file by its path and counts only the calls on it.
        std::string name = fc.role == Role::source ? "a.txt" : "b.txt";
        argv.insert(argv.end(), {"-P", (std::filesystem::canonical(d.path()) / name).string()});
    }
    argv.insert(argv.end(), {"-e",
                             std::string("inject=") + fc.syscall + ":error=" + fc.error +
                                 ":when=" + (when ? std::to_string(when) : std::string("1+")),
                             zebulo_binary()});
    Spawn s{strace_path, argv};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.cwd = d.path();
    Finished f = run(s);

    EXPECT_EQ(f.out, fc.message);
    EXPECT_EQ(f.status, fc.status);
    EXPECT_EQ(f.err, "");
    std::vector<std::string> work = work_files(d);
    switch (fc.after) {
    case After::source_whole:
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
        EXPECT_EQ(work.size(), 0u);
        EXPECT_FALSE(exists(d / "b.txt"));
        break;
    case After::source_whole_dest_part: {
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
        Bytes part = read_file(d / "b.txt");
        EXPECT_LT(part.size(), converted().size());
        EXPECT_TRUE(is_beginning(part, converted()));
        break;
    }
    case After::source_whole_dest_all:
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
        EXPECT_SAME_BYTES(read_file(d / "b.txt"), converted());
        break;
    case After::done:
        EXPECT_SAME_BYTES(read_file(d / (fc.in_place ? "a.txt" : "b.txt")), converted());
        EXPECT_EQ(work.size(), 0u);
        break;
    case After::work_file_complete:
    case After::both_complete:
        ASSERT_EQ(work.size(), 1u);
        EXPECT_SAME_BYTES(read_file(d / work[0]), converted());
        if (fc.after == After::both_complete) {
            EXPECT_SAME_BYTES(read_file(d / "a.txt"), converted());
        }
        break;
    }
    bool one_file = fc.after == After::source_whole || (fc.after == After::done && fc.in_place);
    EXPECT_EQ(d.list().size(), 2u - one_file)
        << "only the source and the destination or the work file";
}

// The source and the destination: strace watches each by its path (-P) and
// breaks the nth call on it.
INSTANTIATE_TEST_SUITE_P(
    StraceByPath, Fault,
    ::testing::Values(FaultCase{"direct_first_read", false, "read", "EIO", Role::source, 1,
                                read_error, After::source_whole},
                      FaultCase{"direct_later_read", false, "read", "EIO", Role::source, 2,
                                read_error, After::source_whole_dest_part},
                      FaultCase{"direct_write", false, "write", "ENOSPC", Role::destination, 2,
                                write_error, After::source_whole_dest_part},
                      FaultCase{"direct_close", false, "close", "EIO", Role::destination, 1,
                                write_error, After::source_whole_dest_all},
                      FaultCase{"in_place_first_read", true, "read", "EIO", Role::source, 1,
                                read_error, After::source_whole},
                      FaultCase{"in_place_later_read", true, "read", "EIO", Role::source, 2,
                                read_error, After::source_whole},
                      // The copy-back copies inside the kernel, and with reads and
                      // writes where the kernel refuses: every such call fails.
                      FaultCase{"in_place_copy_back_write", true, "copy_file_range,write", "ENOSPC",
                                Role::source, 0, write_error, After::work_file_complete},
                      FaultCase{"in_place_copy_back_kernel_refused", true, "copy_file_range",
                                "EXDEV", Role::source, 1, "", After::done, 0},
                      FaultCase{"in_place_copy_back_fsync", true, "fsync", "EIO", Role::source, 1,
                                write_error, After::work_file_complete},
                      FaultCase{"in_place_copy_back_close", true, "close", "EIO", Role::source, 1,
                                write_error, After::work_file_complete},
                      // Interrupted calls are made again.
                      FaultCase{"direct_read_interrupted", false, "read", "EINTR", Role::source, 2,
                                "", After::done, 0},
                      FaultCase{"copy_back_interrupted", true, "copy_file_range", "EINTR",
                                Role::source, 1, "", After::done, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// The work file. These rows are tied to the implementation: the call to break
// is found by its place among all calls of its name in a traced run, so a
// change in the calls the program makes elsewhere moves them.
INSTANTIATE_TEST_SUITE_P(
    StraceByCallCount, Fault,
    ::testing::Values(FaultCase{"in_place_work_write", true, "write", "ENOSPC", Role::work, 2,
                                write_error, After::source_whole},
                      FaultCase{"in_place_work_fsync", true, "fsync", "EIO", Role::work, 1,
                                write_error, After::source_whole},
                      // The copy-back's one read of the work file finds its end.
                      FaultCase{"in_place_copy_back_read", true, "read", "EIO", Role::work, 1,
                                read_error, After::work_file_complete},
                      FaultCase{"in_place_rewind", true, "lseek", "EIO", Role::work, 1, read_error,
                                After::work_file_complete},
                      FaultCase{"in_place_work_close", true, "close", "EIO", Role::work, 1,
                                write_error, After::both_complete},
                      FaultCase{"in_place_unlink", true, "unlink", "EACCES", Role::work, 1,
                                work_file_stays, After::both_complete},
                      FaultCase{"in_place_write_interrupted", true, "write", "EINTR", Role::work, 2,
                                "", After::done, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// Standard output that cannot be written: the message is lost, and the exit
// status says so (1), or keeps the command-line error (2).
struct OutputCase {
    const char* what;
    Spawn::Out out;
    std::vector<std::string> args;
    int status;
};

std::string PrintToString(const OutputCase& c) {
    return c.what;
}

class UnwritableOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(UnwritableOutput, StatusTellsTheMessageWasLost) {
    const OutputCase& oc = GetParam();
    TempDir d;
    write_file(d / "a.txt", original());
    Spawn s{zebulo_binary(), {"zebulo"}, d.path()};
    s.argv.insert(s.argv.end(), oc.args.begin(), oc.args.end());
    s.out = oc.out;
    s.stdout_path = "/dev/full";
    Finished f = run(s);
    EXPECT_FALSE(f.signalled) << "ended by signal " << f.status - 128;
    EXPECT_EQ(f.status, oc.status);
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
}

const std::vector<std::string> no_args = {};
const std::vector<std::string> help = {"-h"};
const std::vector<std::string> too_few = {"a.txt"};
const std::vector<std::string> missing = {"missing.txt", "b.txt"};
const std::vector<std::string> to_stdout = {"a.txt", "/dev/stdout", "-win", "-latin2"};
const std::vector<std::string> copy_to_stdout = {"a.txt", "/dev/stdout"};

INSTANTIATE_TEST_SUITE_P(
    Devices, UnwritableOutput,
    ::testing::Values(OutputCase{"full_usage", Spawn::Out::file, no_args, 1},
                      OutputCase{"full_help", Spawn::Out::file, help, 1},
                      OutputCase{"full_too_few", Spawn::Out::file, too_few, 2},
                      OutputCase{"full_read_error", Spawn::Out::file, missing, 1},
                      OutputCase{"full_destination", Spawn::Out::file, to_stdout, 1},
                      OutputCase{"closed_usage", Spawn::Out::closed, no_args, 1},
                      OutputCase{"closed_too_few", Spawn::Out::closed, too_few, 2},
                      OutputCase{"broken_pipe_usage", Spawn::Out::broken_pipe, no_args, 1},
                      OutputCase{"broken_pipe_help", Spawn::Out::broken_pipe, help, 1},
                      OutputCase{"broken_pipe_too_few", Spawn::Out::broken_pipe, too_few, 2},
                      OutputCase{"broken_pipe_destination", Spawn::Out::broken_pipe, to_stdout, 1},
                      OutputCase{"broken_pipe_copy", Spawn::Out::broken_pipe, copy_to_stdout, 1},
                      OutputCase{"full_copy", Spawn::Out::file, copy_to_stdout, 1}),
    [](const auto& info) { return std::string(info.param.what); });

// Too few descriptors: the source opens for reading, and then its write
// descriptor (in place), the work file, or the destination does not.
struct LimitCase {
    const char* what;
    int descriptors;
    bool in_place;
    std::string message;
    bool work_file_kept;
};

std::string PrintToString(const LimitCase& c) {
    return c.what;
}

class DescriptorLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DescriptorLimit, NothingLost) {
    if (!tool_present(prlimit_path)) GTEST_SKIP() << "prlimit is not installed";
    const LimitCase& lc = GetParam();
    TempDir d;
    write_file(d / "a.txt", original());
    std::string limit = "--nofile=" + std::to_string(lc.descriptors);
    std::vector<std::string> argv = {"prlimit", limit + ":" + std::to_string(lc.descriptors),
                                     zebulo_binary()};
    std::vector<std::string> args =
        program_args(lc.in_place ? std::vector<std::string>{"a.txt"}
                                 : std::vector<std::string>{"a.txt", "b.txt"});
    argv.insert(argv.end(), args.begin(), args.end());
    Finished f = run(Spawn{prlimit_path, argv, d.path()});
    EXPECT_EQ(f.out, lc.message);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
    EXPECT_FALSE(exists(d / "b.txt"));
    std::vector<std::string> work = work_files(d);
    ASSERT_EQ(work.size(), lc.work_file_kept ? 1u : 0u);
    if (lc.work_file_kept) {
        EXPECT_SAME_BYTES(read_file(d / work[0]), converted());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DescriptorLimit,
    ::testing::Values(LimitCase{"no_write_descriptor", 4, true, write_error, false},
                      LimitCase{"no_work_file", 5, true, no_work_file, false},
                      LimitCase{"no_destination", 4, false, write_error, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Devices, FullDeviceAsDestination) {
    for (std::vector<std::string> options :
         {std::vector<std::string>{"-win", "-latin2"}, std::vector<std::string>{}}) {
        TempDir d;
        write_file(d / "a.txt", original());
        std::vector<std::string> argv = {"zebulo", "a.txt", "/dev/full"};
        argv.insert(argv.end(), options.begin(), options.end());
        Finished f = run(Spawn{zebulo_binary(), argv, d.path()});
        EXPECT_EQ(f.out, write_error) << options.size() << " options";
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.err, "");
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
        EXPECT_EQ(d.list(), std::vector<std::string>{"a.txt"});
    }
}

// Whether source and destination are one file is told by stat and fstat. When
// one fails, nothing is lost: the run either converts or stops with the
// source untouched, and never empties the source as a destination.
struct SameFileCase {
    const char* what;
    std::string dest; // given with the whole path, so that strace -P sees its stat
    int when;         // the number of the stat call on the watched file to fail
    const char* watched;
    std::string message; // "" for a complete run
};

std::string PrintToString(const SameFileCase& c) {
    return c.what;
}

class SameFileUnknown : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileUnknown, TheTextIsNotLost) {
    if (!tool_present(strace_path)) GTEST_SKIP() << "strace is not installed";
    const SameFileCase& sc = GetParam();
    TempDir d, logs;
    write_file(d / "a.txt", original());
    bool one_file = sc.dest != "b.txt";
    if (!one_file) write_file(d / "b.txt", "old");
    std::string n = std::to_string(sc.when);
    std::vector<std::string> argv = {"strace",       "-f",
                                     "-E",           traced_env,
                                     "-o",           logs / "trace",
                                     "-P",           d / sc.watched,
                                     "-e",           "trace=newfstatat,statx",
                                     "-e",           "inject=newfstatat,statx:error=EIO:when=" + n,
                                     zebulo_binary()};
    // No option that lengthens the text: should the direct route be taken on
    // one file, the reads must not keep finding what was just written.
    argv.insert(argv.end(), {"a.txt", d / sc.dest});
    argv.insert(argv.end(), {"-win", "-latin2"});
    const Bytes converted = model::convert({"-win", "-latin2"}, original());
    Finished f = run(Spawn{strace_path, argv, d.path()});
    ASSERT_NE(read_file(logs / "trace").find("(INJECTED)"), std::string::npos)
        << "no stat call was made to fail:\n"
        << read_file(logs / "trace");
    EXPECT_EQ(f.out, sc.message);
    EXPECT_EQ(f.status, sc.message.empty() ? 0 : 1);
    EXPECT_EQ(f.err, "");
    if (sc.message.empty()) {
        EXPECT_SAME_BYTES(read_file(d / (one_file ? "a.txt" : "b.txt")), converted);
    }
    if (!one_file || !sc.message.empty()) {
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
    }
    EXPECT_EQ(work_files(d).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Strace, SameFileUnknown,
                         ::testing::Values(
                             // The destination's stat fails: the direct route sees
                             // the source in it once it is open.
                             SameFileCase{"destination_stat", "a.txt", 1, "a.txt", write_error},
                             SameFileCase{"source_fstat", "a.txt", 2, "a.txt", read_error},
                             SameFileCase{"other_file_stat", "b.txt", 1, "b.txt", ""}),
                         [](const auto& info) { return std::string(info.param.what); });

// A run that changes nothing copies inside the kernel (copy_file_range) and
// falls back to reads and writes. Faults in both: a passing one is survived
// with the exact copy, a lasting one ends with the message.
struct CopyCase {
    const char* what;
    const char* file;                 // the file whose calls fail
    std::vector<std::string> injects; // strace -e inject=... qualifiers
    std::string message;
    bool copy_whole; // the destination holds the whole text
};

std::string PrintToString(const CopyCase& c) {
    return c.what;
}

class KernelCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(KernelCopy, FaultsInTheCopyWithoutChanges) {
    if (!tool_present(strace_path)) GTEST_SKIP() << "strace is not installed";
    const CopyCase& cc = GetParam();
    TempDir d;
    write_file(d / "a.txt", original());
    std::vector<std::string> argv = {"strace", "-f",        "-E", traced_env,
                                     "-o",     "/dev/null", "-P", d / cc.file};
    for (const std::string& i : cc.injects) argv.insert(argv.end(), {"-e", "inject=" + i});
    argv.insert(argv.end(), {zebulo_binary(), "a.txt", "b.txt"});
    Finished f = run(Spawn{strace_path, argv, d.path()});
    EXPECT_EQ(f.out, cc.message);
    EXPECT_EQ(f.status, cc.message.empty() ? 0 : 1);
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
    Bytes copy = read_file(d / "b.txt");
    if (cc.copy_whole) {
        EXPECT_SAME_BYTES(copy, original());
    } else {
        EXPECT_LT(copy.size(), original().size());
        EXPECT_TRUE(is_beginning(copy, original()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strace, KernelCopy,
    ::testing::Values(
        CopyCase{"passing_copy_fault", "a.txt", {"copy_file_range:error=EIO:when=1"}, "", true},
        CopyCase{"copy_not_offered", "a.txt", {"copy_file_range:error=ENOSYS:when=1+"}, "", true},
        // The first read, before the destination is made, goes well.
        CopyCase{"lasting_read_fault",
                 "a.txt",
                 {"copy_file_range:error=EIO:when=1+", "read:error=EIO:when=2+"},
                 read_error,
                 false},
        CopyCase{"lasting_write_fault",
                 "b.txt",
                 {"copy_file_range:error=ENOSPC:when=1+", "write:error=ENOSPC:when=1+"},
                 write_error,
                 false},
        CopyCase{"close_fault", "b.txt", {"close:error=EIO:when=1"}, write_error, true}),
    [](const auto& info) { return std::string(info.param.what); });

// Runs as an unprivileged user, so that permissions hold (root ignores them).
// The folder `d` and the program copied into it are made that user's.
class Unprivileged : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = ::geteuid() == 0;
        if (root_ && !tool_present(setpriv_path)) GTEST_SKIP() << "setpriv is not installed";
        give(d.path());
        // The built program, if every user may reach it; else a copy here.
        program_ = zebulo_binary();
        if (!reachable_by_all(program_)) {
            std::filesystem::create_directory(d / "bin");
            std::filesystem::copy_file(program_, d / "bin/zebulo");
            give(d / "bin");
            program_ = d / "bin/zebulo";
        }
    }
    static bool reachable_by_all(std::filesystem::path p) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        for (p = p.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
            if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        return true;
    }
    // The folder or file becomes the unprivileged user's.
    void give(const std::string& path) {
        if (root_ && ::chown(path.c_str(), 65534, 65534) != 0) FAIL() << "chown " << path;
    }
    Finished run_as_user(std::vector<std::string> args, const std::string& cwd) {
        std::vector<std::string> argv = {"zebulo"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!root_) return run(Spawn{program_, argv, cwd});
        std::vector<std::string> wrapped = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", program_};
        wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
        return run(Spawn{setpriv_path, wrapped, cwd});
    }
    // Takes write permission away from the user (as root: the file stays root's).
    void forbid_writing(const std::string& path, mode_t mode) {
        if (!root_) ::chmod(path.c_str(), mode);
    }

    bool root_ = false;
    std::string program_;
    TempDir d;
};

// The source is opened for writing before anything is made.
TEST_F(Unprivileged, ReadOnlySourceInPlaceIsRefusedBeforeAnythingIsMade) {
    write_file(d / "a.txt", original());
    forbid_writing(d / "a.txt", 0444);
    Finished f = run_as_user(program_args({"a.txt"}), d.path());
    EXPECT_EQ(f.out, write_error);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "a.txt"), original());
    EXPECT_EQ(d.list(), std::vector<std::string>{"a.txt"});
}

TEST_F(Unprivileged, UnwritableCurrentFolder) {
    std::filesystem::create_directory(d / "here");
    std::filesystem::create_directory(d / "there");
    give(d / "there");
    write_file(d / "there/a.txt", original());
    give(d / "there/a.txt");
    forbid_writing(d / "here", 0555);
    Finished f = run_as_user(program_args({"../there/a.txt"}), d / "here");
    EXPECT_EQ(f.out, no_work_file);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "");
    EXPECT_SAME_BYTES(read_file(d / "there/a.txt"), original());
    EXPECT_TRUE(std::filesystem::is_empty(d / "here"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d / "there"), {}), 1);
}

// Argument vectors of every shape against the real program. No file they can
// name exists, so every run ends with a message, and the model says which.
std::string expected_message(model::Outcome o) {
    return std::string(o == model::Outcome::run ? model::read_error : model::message(o));
}

int expected_status(model::Outcome o) {
    return o == model::Outcome::run ? 1 : model::status(o);
}

std::vector<std::string> random_arguments(std::mt19937& rng) {
    static const std::vector<std::string> words = {
        "-MIME",    "-mime",    "-LF",   "-CR",      "-CRLF",    "-crlf",     "-h",
        "-H",       "-win",     "-WIN",  "-bez",     "-latin2",  "-isolatin", "-mac",
        "-mzv",     "-fidomzv", "-kwu",  "-amigapl", "-",        "",          "%s",
        "%n%n%s%s", "-%s",      "-LFX",  "-lat",     "--win",    "-win ",     "-\xE9win",
        "a.txt",    "\xFF\xFE", "-\x80", "--help",   "--version"};
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::size_t count = pick(10);
    if (pick(8) == 0) count = 7 + pick(3000); // many
    std::vector<std::string> args;
    if (count == 1 && pick(2) == 0) {
        static const char* const lone[] = {"-h", "-H", "--help", "--version"};
        return {lone[pick(4)]};
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t kind = pick(10);
        std::string a;
        if (kind < 5) {
            a = words[pick(words.size())];
            for (char& c : a)
                if (pick(3) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
        } else {
            // Raw bytes, not always UTF-8, no zero byte and no "/", so that no
            // existing file outside the empty folder can be named; now and then
            // very long.
            std::size_t len = count > 50 ? pick(8) : (pick(6) == 0 ? 1 + pick(100000) : pick(24));
            for (std::size_t j = 0; j < len; ++j) {
                char c;
                do c = static_cast<char>(1 + pick(255));
                while (c == '/');
                a += c;
            }
            if (kind == 5 && !a.empty()) a[0] = '-';
        }
        args.push_back(a);
    }
    return args;
}

TEST(ArgumentVectors, RandomVectorsGiveTheKnownAnswers) {
    TempDir d;
    std::mt19937 rng(20261220);
    std::map<model::Outcome, int> seen;
    for (int run_no = 0; run_no < 400; ++run_no) {
        std::vector<std::string> args = random_arguments(rng);
        model::Command want = model::check(args, static_cast<int>(args.size()) + 1);
        Spawn s{zebulo_binary(), {"zebulo"}, d.path()};
        s.argv.insert(s.argv.end(), args.begin(), args.end());
        Finished f = run(s);
        std::string message = expected_message(want.outcome);
        ASSERT_FALSE(f.signalled) << "run " << run_no;
        ASSERT_EQ(f.status, expected_status(want.outcome)) << "run " << run_no;
        ASSERT_EQ(f.out, message) << "run " << run_no;
        ASSERT_EQ(f.err, "");
        ++seen[want.outcome];
    }
    EXPECT_TRUE(d.list().empty()) << "a run created a file";
    // run is the last outcome
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(model::Outcome::run) + 1)
        << "every outcome was met";
}

TEST(ArgumentVectors, EmptyVectorGivesTheUsageLine) {
    TempDir d;
    Finished f = run(Spawn{zebulo_binary(), {}, d.path()}); // argc 0
    EXPECT_FALSE(f.signalled);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, model::message(model::Outcome::usage));
    EXPECT_EQ(f.err, "");
}

} // namespace
} // namespace zebulo::test
