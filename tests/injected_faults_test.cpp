// Real faults inside real runs of the built program: system calls made to fail
// by strace. Each case checks the message, the exit status, that nothing went
// to standard error, and where the text is afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/faulty_run.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"
#include "support/sanitizers.hpp"

namespace zebulo::test {
namespace {

const std::string read_error(model::read_error);
const std::string write_error(model::write_error);
const std::string work_file_stays(model::work_file_stays);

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
    bool long_run = false; // the long run into UTF-8 instead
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
    std::vector<std::string> args = program_args(files, fc.long_run);
    const Bytes& original = fc.long_run ? long_original() : zebulo::test::original();
    const Bytes& converted = fc.long_run ? long_converted() : zebulo::test::converted();

    write_file(d / "a.txt", original);
    std::vector<std::string> argv = {"strace", "-f", "-E", traced_env, "-o", "/dev/null"};
    int when = fc.nth;
    if (fc.role == Role::work) {
        // The work file's name is made at random, so strace cannot watch it by
        // its path: the call is found by its place among all calls of that
        // name in a traced run, as strace counts them without -P.
        std::vector<Call> calls = trace(args, d);
        ASSERT_SAME_BYTES(read_file(d / (fc.in_place ? "a.txt" : "b.txt")), converted)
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
        write_file(d / "a.txt", original);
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
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), original);
        EXPECT_EQ(work.size(), 0u);
        EXPECT_FALSE(exists(d / "b.txt"));
        break;
    case After::source_whole_dest_part: {
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), original);
        Bytes part = read_file(d / "b.txt");
        EXPECT_LT(part.size(), converted.size());
        EXPECT_TRUE(is_beginning(part, converted));
        break;
    }
    case After::source_whole_dest_all:
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), original);
        EXPECT_SAME_BYTES(read_file(d / "b.txt"), converted);
        break;
    case After::done:
        EXPECT_SAME_BYTES(read_file(d / (fc.in_place ? "a.txt" : "b.txt")), converted);
        EXPECT_EQ(work.size(), 0u);
        break;
    case After::work_file_complete:
    case After::both_complete:
        ASSERT_EQ(work.size(), 1u);
        EXPECT_SAME_BYTES(read_file(d / work[0]), converted);
        if (fc.after == After::both_complete) {
            EXPECT_SAME_BYTES(read_file(d / "a.txt"), converted);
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
                                Role::source, 1, "", After::done, 0},
                      // The long run: from its fourth piece on, the writing goes on
                      // behind the conversion.
                      FaultCase{"long_direct_write", false, "write", "ENOSPC", Role::destination, 7,
                                write_error, After::source_whole_dest_part, 1, true},
                      FaultCase{"long_direct_write_interrupted", false, "write", "EINTR",
                                Role::destination, 7, "", After::done, 0, true},
                      FaultCase{"long_direct_close", false, "close", "EIO", Role::destination, 1,
                                write_error, After::source_whole_dest_all, 1, true}),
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
                      // The work file is rewound before the source is emptied.
                      FaultCase{"in_place_rewind", true, "lseek", "EIO", Role::work, 1, read_error,
                                After::source_whole},
                      FaultCase{"in_place_work_close", true, "close", "EIO", Role::work, 1,
                                write_error, After::both_complete},
                      FaultCase{"in_place_unlink", true, "unlink", "EACCES", Role::work, 1,
                                work_file_stays, After::both_complete},
                      FaultCase{"in_place_write_interrupted", true, "write", "EINTR", Role::work, 2,
                                "", After::done, 0},
                      FaultCase{"long_in_place_work_write", true, "write", "ENOSPC", Role::work, 7,
                                write_error, After::source_whole, 1, true},
                      FaultCase{"long_in_place_work_fsync", true, "fsync", "EIO", Role::work, 1,
                                write_error, After::source_whole, 1, true}),
    [](const auto& info) { return std::string(info.param.what); });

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
    if (thread_sanitizer)
        GTEST_SKIP() << "under the thread sanitizer the program's stat and fstat calls reach "
                        "the system as other calls than the numbered ones made to fail here";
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

} // namespace
} // namespace zebulo::test
