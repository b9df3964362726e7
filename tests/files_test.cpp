// Runs over many files (--files): the command lines it takes and refuses, a
// small tree converted file by file with every file's bytes checked against
// the model, the lines in both forms, the exit status, workers, a signal in
// the middle of a batch, and --keep-time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "command_line.hpp"
#include "listing.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/manual_pages.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo::test {
namespace {

using model::convert;

const char* const iso_text = "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1\r\nZ\xaf\xd3\xa3\xc6\n";
const char* const win_text = "Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1, \x8c\x8f\xa5\n";

// Every "NAME.convXXXXXX" or "convXXXXXX" anywhere under `dir`.
std::vector<std::string> work_files_under(const std::string& dir) {
    std::vector<std::string> found;
    Finished f = shell("find . -name '*conv[!/][!/][!/][!/][!/][!/]' -print", dir);
    std::size_t at = 0;
    while (at < f.out.size()) {
        std::size_t nl = f.out.find('\n', at);
        found.push_back(f.out.substr(at, nl - at));
        at = nl + 1;
    }
    return found;
}

// The lines of the tab-separated form, by their first field (escaped names).
std::map<std::string, std::vector<std::string>> lines_of(const std::string& out) {
    std::map<std::string, std::vector<std::string>> by_name;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t nl = out.find('\n', at);
        EXPECT_NE(nl, std::string::npos) << "a line without its end";
        if (nl == std::string::npos) break;
        std::string line = out.substr(at, nl - at);
        at = nl + 1;
        std::vector<std::string> fields;
        std::size_t f = 0;
        for (std::size_t tab; (tab = line.find('\t', f)) != std::string::npos; f = tab + 1)
            fields.push_back(line.substr(f, tab - f));
        fields.push_back(line.substr(f));
        EXPECT_EQ(fields.size(), 3u) << line;
        EXPECT_TRUE(by_name.emplace(fields[0], fields).second) << fields[0] << " twice";
    }
    return by_name;
}

// The records of the --null form: standard, outcome, name, each ended by a NUL.
std::map<std::string, std::vector<std::string>> records_of(const std::string& out) {
    std::map<std::string, std::vector<std::string>> by_name;
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t nul = out.find('\0', at);
        EXPECT_NE(nul, std::string::npos) << "a field without its NUL";
        if (nul == std::string::npos) break;
        fields.push_back(out.substr(at, nul - at));
        at = nul + 1;
        if (fields.size() == 3) {
            EXPECT_TRUE(by_name.emplace(fields[2], fields).second) << fields[2] << " twice";
            fields.clear();
        }
    }
    EXPECT_TRUE(fields.empty()) << "a record cut short";
    return by_name;
}

TEST(Files, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        bool taken;
    } cases[] = {
        {{"--files", "-auto", "-utf8", "a"}, true},
        {{"a", "b", "c", "d", "e", "f", "g", "-auto", "-utf8", "--FILES"}, true}, // no limit
        {{"-win", "a", "--Files", "-latin2", "b", "-MIME", "c", "-crlf"}, true},
        {{"--files", "a", "-LF"}, true}, // no standard: line ends only
        {{"--files", "--", "-a", "--files"}, true},
        {{"--files", "--jobs", "3", "--keep-time", "--null", "-auto", "-win", "a"}, true},
        {{"--files", "--jobs=3", "-auto", "-win", "a"}, true},
        {{"--files"}, false},                         // no name
        {{"--files", "-auto", "-utf8"}, false},       // no name
        {{"--files", "-auto", "-utf8", "--"}, false}, // no name
        {{"--files", "-win", "a", "b"}, false},       // one standard
        {{"--files", "-auto", "a", "b"}, false},      // -auto alone
        {{"--files", "-win", "-mzv", "-latin2", "a"}, false},
        {{"--files", "-auto", "-win", "-mzv", "a"}, false},
        {{"--files", "-MIME", "-mime", "a"}, false},
        {{"--files", "-x", "a"}, false}, // unknown
        {{"--files", "-", "a"}, false},
        {{"--files", "--fil", "a"}, false},  // spelt whole
        {{"--files", "--jobs", "a"}, false}, // no number
        {{"--files", "--jobs", "0", "a"}, false},
        {{"--files", "--jobs=x", "a"}, false},
        {{"--files", "-h"}, false},
        {{"--files", "--help"}, false},
        {{"--", "--files", "a"}, false}, // after "--" it is a name: the old rules
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"zebulo"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        Parsed p = parse_arguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(p.message == Message::none, c.taken) << ::testing::PrintToString(c.args);
        const model::Outcome want = model::check(c.args, static_cast<int>(argv.size())).outcome;
        EXPECT_EQ(want, c.taken ? model::Outcome::files : model::Outcome::bad_arguments)
            << "the model: " << ::testing::PrintToString(c.args);
        if (p.message == Message::none) {
            EXPECT_TRUE(p.batch.on);
        }
    }
    // Without --files, the new options are unknown ones.
    for (std::vector<std::string> args : {std::vector<std::string>{"a", "b", "--null"},
                                          {"a", "-win", "-latin2", "--keep-time"},
                                          {"a", "b", "--jobs=2"}}) {
        std::vector<const char*> argv{"zebulo"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        EXPECT_EQ(parse_arguments(static_cast<int>(argv.size()), argv.data()).message,
                  Message::bad_arguments);
    }
}

TEST(Files, RefusedLinesReadNothing) {
    TempDir d;
    write_file(d / "a.txt", win_text);
    for (std::vector<std::string> args : {std::vector<std::string>{"--files", "-win", "a.txt"},
                                          {"--files", "-auto", "a.txt"},
                                          {"--files", "-auto", "-utf8", "a.txt", "--nope"},
                                          {"--files", "-auto", "-utf8"}}) {
        RunResult r = run_zebulo(args, d.path());
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << "standard output is the lines'";
        EXPECT_EQ(r.err, "Zle argumenty (napisz -h aby uzyskac pomoc).\n");
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), win_text);
    }
}

// The tree: texts in two standards, ASCII, UTF-8, a link, a FIFO, a hard link,
// and a name with a tab, a newline and a byte that is not UTF-8.
struct Tree {
    TempDir d;
    const std::string odd = "odd\tname\nwith \xff byte.txt";
    Tree() {
        mk("t");
        mk("t/sub");
        write_file(d / "t/iso.txt", iso_text);
        write_file(d / "t/sub/win.txt", win_text);
        write_file(d / "t/sub/ascii.txt", "plain ASCII\n");
        write_file(d / "t/utf8.txt", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\n");
        write_file(d / ("t/" + odd), win_text);
        write_file(d / "outside.txt", win_text);
        EXPECT_EQ(::symlink("../outside.txt", (d / "t/link.txt").c_str()), 0);
        EXPECT_EQ(::mkfifo((d / "t/fifo").c_str(), 0644), 0);
        EXPECT_EQ(::link((d / "t/iso.txt").c_str(), (d / "t/sub/hard.txt").c_str()), 0);
        write_file(d / "t/sub/prog", binary);
    }
    // A program's first bytes: not text, whatever standard is asked for.
    const std::string binary = std::string("\x7f"
                                           "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                                           16) +
                               "\x02\0>\0\x01\0\0\0 Z\xaf\xbf\xb3";
    void mk(const std::string& p) { EXPECT_EQ(::mkdir((d / p).c_str(), 0755), 0); }
};

TEST(Files, ConvertsATreeFileByFile) {
    for (bool null : {false, true}) {
        SCOPED_TRACE(null ? "--null" : "tab-separated");
        Tree tree;
        std::vector<std::string> args = {"--files", "-auto", "-utf8", "t"};
        if (null) args.push_back("--null");
        RunResult r = run_zebulo(args, tree.d.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string iso_utf8 = convert({"-isolatin", "-utf8"}, iso_text);
        const std::string win_utf8 = convert({"-win", "-utf8"}, win_text);
        EXPECT_SAME_BYTES(read_file(tree.d / "t/iso.txt"), iso_utf8);
        EXPECT_SAME_BYTES(read_file(tree.d / "t/sub/win.txt"), win_utf8);
        EXPECT_SAME_BYTES(read_file(tree.d / ("t/" + tree.odd)), win_utf8);
        EXPECT_SAME_BYTES(read_file(tree.d / "t/sub/ascii.txt"), "plain ASCII\n");
        EXPECT_SAME_BYTES(read_file(tree.d / "outside.txt"), win_text) << "a link in a folder";
        EXPECT_SAME_BYTES(read_file(tree.d / "t/sub/prog"), tree.binary);
        EXPECT_TRUE(work_files_under(tree.d.path()).empty());

        // Which name of the hard link comes first is the folder's order.
        auto fields = null ? records_of(r.out) : lines_of(r.out);
        auto name = [null](const std::string& n) { return null ? n : escaped_name(n); };
        const bool iso_first = fields[name("t/iso.txt")].size() == 3 &&
                               fields[name("t/iso.txt")][null ? 1 : 2] == "converted";
        const std::string first = iso_first ? "t/iso.txt" : "t/sub/hard.txt";
        const std::string second = iso_first ? "t/sub/hard.txt" : "t/iso.txt";
        // standard, outcome
        std::map<std::string, std::pair<std::string, std::string>> want = {
            {"t/sub/win.txt", {"-win", "converted"}},
            {"t/" + tree.odd, {"-win", "converted"}},
            {first, {"-isolatin", "converted"}},
            {second, {"-", "same file as " + name(first)}},
            {"t/sub/ascii.txt", {"-", "no letters"}},
            {"t/utf8.txt", {"-utf8", "unchanged"}},
            {"t/link.txt", {"-", "not a regular file (symbolic link)"}},
            {"t/fifo", {"-", "not a regular file (FIFO)"}},
            {"t/sub/prog", {"-", "not text (byte 00 at 7)"}},
        };
        EXPECT_EQ(fields.size(), want.size()) << r.out;
        for (const auto& [n, sw] : want) {
            auto at = fields.find(name(n));
            ASSERT_NE(at, fields.end()) << n << " has no line in " << r.out;
            const auto& f = at->second;
            const std::string standard = null ? f[0] : f[1];
            const std::string outcome = null ? f[1] : f[2];
            EXPECT_EQ(standard, sw.first) << n;
            EXPECT_EQ(outcome, sw.second) << n;
        }
        if (!null) {
            EXPECT_NE(r.out.find("t/odd\\tname\\nwith \\xff byte.txt\t-win\tconverted\n"),
                      std::string::npos)
                << r.out;
        }
        EXPECT_EQ(r.err, "Plikow: 9, przekonwertowanych: 3, bez zmian: 2, pominietych: 4, "
                         "bledow: 0.\n");
    }
}

TEST(Files, StatusesNamesAndReasons) {
    Tree tree;
    // A link named on the command line is followed; a missing name is an
    // error that names its reason; the rest goes on.
    RunResult r = run_zebulo({"--files", "-auto", "-latin2", "t/link.txt", "missing", "t/sub"},
                             tree.d.path());
    EXPECT_EQ(r.status, 1);
    auto lines = lines_of(r.out);
    EXPECT_EQ(lines["missing"][2], "error: No such file or directory");
    EXPECT_EQ(lines["t/link.txt"][2], "converted");
    EXPECT_SAME_BYTES(read_file(tree.d / "outside.txt"), convert({"-win", "-latin2"}, win_text));
    EXPECT_SAME_BYTES(read_file(tree.d / "t/sub/win.txt"), convert({"-win", "-latin2"}, win_text));
    EXPECT_EQ(lines["t/sub/prog"][2], "not text (byte 00 at 7)") << "with -auto";

    // With named standards too, a binary is left as it is.
    r = run_zebulo({"--files", "-isolatin", "-utf8", "t/sub/prog", "t/iso.txt"}, tree.d.path());
    EXPECT_EQ(r.status, 0);
    lines = lines_of(r.out);
    EXPECT_EQ(lines["t/sub/prog"][2], "not text (byte 00 at 7)");
    EXPECT_EQ(lines["t/iso.txt"][2], "converted");
    EXPECT_SAME_BYTES(read_file(tree.d / "t/sub/prog"), tree.binary);

    // Characters lost give 4; named standards convert without a guess.
    Tree lossy;
    const std::string euro = "\xe4\xb8\x80 Z\xc5\xbb\n"; // a CJK character: no -mzv form
    write_file(lossy.d / "t/euro.txt", euro);
    write_file(lossy.d / "t/sub/win.txt", "Za\xc5\xbc\n");
    r = run_zebulo({"--files", "-utf8", "-mzv", "t/euro.txt", "t/sub/win.txt"}, lossy.d.path());
    EXPECT_EQ(r.status, 4) << r.out;
    lines = lines_of(r.out);
    EXPECT_EQ(lines["t/euro.txt"][1], "-utf8");
    EXPECT_EQ(lines["t/euro.txt"][2], "characters lost");
    EXPECT_EQ(lines["t/sub/win.txt"][2], "converted");
    EXPECT_SAME_BYTES(read_file(lossy.d / "t/euro.txt"), convert({"-utf8", "-mzv"}, euro));
}

TEST(Files, SkipsItsOwnOutput) {
    Tree tree;
    const std::string out = tree.d / "t/sub/lines.txt";
    write_file(out, win_text);
    RunResult r = run_zebulo({"--files", "-win", "-latin2", "t/sub"}, tree.d.path(), out);
    EXPECT_EQ(r.status, 0);
    auto lines = lines_of(read_file(out));
    EXPECT_EQ(lines["t/sub/lines.txt"][2], "the run's own output");
    EXPECT_EQ(lines["t/sub/win.txt"][2], "converted");
}

TEST(Files, KeepTime) {
    for (bool keep : {true, false}) {
        TempDir d;
        write_file(d / "a.txt", win_text);
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (d / "a.txt").c_str(), old, 0), 0);
        std::vector<std::string> args = {"--files", "-win", "-latin2", "a.txt"};
        if (keep) args.push_back("--keep-time");
        RunResult r = run_zebulo(args, d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(::stat((d / "a.txt").c_str(), &st), 0);
        EXPECT_SAME_BYTES(read_file(d / "a.txt"), convert({"-win", "-latin2"}, win_text));
        if (keep) {
            EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
            EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
        } else {
            EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
        }
    }
}

// Many files, several workers: every one converted once and right (run under
// the thread sanitizer in that build), with named standards and with -auto,
// whose guesses share one model.
TEST(Files, Workers) {
    for (bool guess : {false, true}) {
        SCOPED_TRACE(guess ? "-auto -utf8" : "-win -utf8");
        TempDir d;
        std::map<std::string, std::string> files;
        for (int k = 0; k < 60; ++k) {
            const char folder[] = {'f', static_cast<char>('0' + k % 5), '\0'};
            ::mkdir((d / folder).c_str(), 0755);
            std::string text;
            for (int line = 0; line <= k + 20; ++line) {
                text += win_text;
                text += std::to_string(line);
                text += '\n';
            }
            std::string name = folder;
            name += '/';
            name += std::to_string(k);
            name += ".txt";
            write_file(d / name, text);
            files[name] = text;
        }
        RunResult r = run_zebulo({"--files", "--jobs", "4", guess ? "-auto" : "-win", "-utf8", "."},
                                 d.path());
        EXPECT_EQ(r.status, 0) << r.err;
        auto lines = lines_of(r.out);
        EXPECT_EQ(lines.size(), files.size());
        for (const auto& [name, text] : files) {
            const auto& l = lines["./" + name];
            ASSERT_EQ(l.size(), 3u) << name;
            EXPECT_EQ(l[1], "-win") << name;
            EXPECT_EQ(l[2], "converted") << name;
            EXPECT_SAME_BYTES(read_file(d / name), convert({"-win", "-utf8"}, text));
        }
        EXPECT_TRUE(work_files_under(d.path()).empty());
    }
}

// A signal in the middle of a batch: the run ends by it, with the lines of
// the files done; every source is old or new, whole, and no work file stays.
TEST(Files, SignalDuringABatch) {
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        TempDir d;
        std::string text;
        while (text.size() < 400 * 1024) text += win_text;
        const std::string converted = convert({"-win", "-latin2"}, text);
        const int count = 200;
        for (int k = 0; k < count; ++k) write_file(d / (std::to_string(k) + ".txt"), text);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = launch(
            zebulo_program({"--files", "--jobs", "4", "-win", "-latin2", "."}, d.path()), out[1]);
        ::close(out[1]);
        // The first line: the batch is under way.
        std::string lines = read_within(out[0], 1, 30);
        ::kill(pid, SIGTERM);
        lines += drain(out[0]);
        ::close(out[0]);
        bool signalled = false;
        int status = wait_status(pid, &signalled);
        if (!signalled) continue; // it was done before the signal
        caught = true;
        EXPECT_EQ(status, 128 + SIGTERM);
        auto by_name = lines_of(lines);
        int fresh = 0;
        for (int k = 0; k < count; ++k) {
            const std::string name = std::to_string(k) + ".txt";
            Bytes now = read_file(d / name);
            EXPECT_TRUE(now == text || now == converted) << name << " is neither old nor new";
            auto at = by_name.find("./" + name);
            if (now == converted) {
                ++fresh;
                ASSERT_NE(at, by_name.end()) << name << " converted without a line";
                EXPECT_EQ(at->second[2], "converted");
            } else if (at != by_name.end()) {
                EXPECT_NE(at->second[2], "converted") << name;
            }
        }
        EXPECT_LT(fresh, count) << "the signal stopped nothing";
        EXPECT_TRUE(work_files_under(d.path()).empty())
            << ::testing::PrintToString(work_files_under(d.path()));
    }
    EXPECT_TRUE(caught) << "every run was done before its signal";
}

// Few descriptors, many workers asked for, folders twelve deep: the run shares
// out what it may open (fewer workers, smaller rounds of flushes) and every
// file is converted.
TEST(Files, WithinTheDescriptorLimit) {
    if (!tool_present("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is missing";
    TempDir d;
    std::string folder = "deep";
    std::vector<std::string> names;
    for (int level = 0; level < 12; ++level) {
        ASSERT_EQ(::mkdir((d / folder).c_str(), 0755), 0);
        for (int k = 0; k < 8; ++k) {
            names.push_back(folder + "/" + std::to_string(k) + ".txt");
            write_file(d / names.back(), win_text);
        }
        folder += "/d";
    }
    Finished f = shell("prlimit --nofile=40 \"$Z\" --files --jobs 15 -win -latin2 deep", d.path());
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    auto lines = lines_of(f.out);
    EXPECT_EQ(lines.size(), names.size());
    for (const std::string& n : names) {
        EXPECT_EQ(lines[n].size() == 3 ? lines[n][2] : "", "converted") << n;
        EXPECT_SAME_BYTES(read_file(d / n), convert({"-win", "-latin2"}, win_text));
    }
    EXPECT_TRUE(work_files_under(d.path()).empty());
}

// The source renamed and another file put in its place while it is being
// converted: that file is not touched, the renamed source is left as it was
// (or, where the swap came after the last look at the name, converted through
// the descriptor the run holds), and the line names the reason.
TEST(Files, NameSwappedDuringTheConversion) {
    const Bytes& old_text = huge_text();
    const Bytes victim = "not to be touched\n";
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        TempDir d;
        ASSERT_EQ(::mkdir((d / "t").c_str(), 0755), 0);
        write_file(d / "t/doc.txt", old_text);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = launch(zebulo_program({"--files", "-win", "-latin2", "t"}, d.path()), out[1]);
        ::close(out[1]);
        // Its work file appears beside it: the conversion has begun.
        bool seen = false;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !seen && std::chrono::steady_clock::now() < end;) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(d / "t", ec))
                if (e.path().filename().string().starts_with("doc.txt.conv")) seen = true;
        }
        if (seen) ::kill(pid, SIGSTOP);
        siginfo_t info{};
        const bool stopped =
            seen &&
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) == 0 &&
            info.si_code == CLD_STOPPED;
        if (stopped) {
            int st;
            ::waitpid(pid, &st, WUNTRACED);
            ASSERT_EQ(::rename((d / "t/doc.txt").c_str(), (d / "t/doc.old").c_str()), 0);
            write_file(d / "t/doc.txt", victim);
            ::kill(pid, SIGCONT);
        }
        const std::string lines = drain(out[0]);
        ::close(out[0]);
        const int status = wait_bounded(pid);
        if (!stopped) continue;
        EXPECT_SAME_BYTES(read_file(d / "t/doc.txt"), victim);
        const Bytes renamed = read_file(d / "t/doc.old");
        if (renamed == old_text) {
            caught = true;
            EXPECT_EQ(status, 1);
            EXPECT_EQ(lines, "t/doc.txt\t-win\terror: replaced meanwhile\n");
        } else {
            EXPECT_SAME_BYTES(renamed, model::convert({"-win", "-latin2"}, old_text));
            EXPECT_EQ(lines, "t/doc.txt\t-win\tconverted\n");
        }
        EXPECT_TRUE(work_files_under(d.path()).empty());
    }
    EXPECT_TRUE(caught) << "the run was never caught converting";
}

} // namespace
} // namespace zebulo::test
