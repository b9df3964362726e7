// --survey over a small tree made here: the lines it prints in both forms,
// with every count known from how each file was made, the lost characters
// against the model, the command lines it refuses, and that it changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"

namespace zebulo {
namespace {

using test::Bytes;
using test::run_zebulo;
using test::TempDir;
using test::write_file;

const std::string bad(model::message(model::Outcome::bad_arguments));

// Polish prose in UTF-8, its only characters beyond ASCII the 18 letters.
const Bytes polish =
    "Wszyscy ludzie rodz\xC4\x85 si\xC4\x99 wolni i r\xC3\xB3wni pod wzgl\xC4\x99"
    "dem swej "
    "godno\xC5\x9B"
    "ci i swych praw.\n"
    "S\xC4\x85 oni obdarzeni rozumem i sumieniem i powinni post\xC4\x99powa\xC4\x87 wobec "
    "innych w duchu braterstwa.\n"
    "Pchn\xC4\x85\xC4\x87 w t\xC4\x99 \xC5\x82\xC3\xB3"
    "d\xC5\xBA je\xC5\xBC"
    "a lub o\xC5\x9Bm "
    "skrzy\xC5\x84 fig. Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 "
    "ja\xC5\xBA\xC5\x84.\n"
    "\xC5\xBB\xC3\xB3\xC5\x82w i \xC5\x9Awi\xC4\x99ty \xC5\x81ukasz \xC4\x86wiczyli \xC5\x83"
    "ad \xC3\x93"
    "dr\xC4\x85 i \xC5\xB9r\xC3\xB3"
    "d\xC5\x82"
    "em.\n";

std::uint64_t count_of(const Bytes& text, std::string_view what) {
    std::uint64_t n = 0;
    for (std::size_t at = text.find(what); at != Bytes::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The Polish letters of a UTF-8 text, by the model's table of their forms.
std::uint64_t polish_letters(const Bytes& utf8) {
    std::uint64_t n = 0;
    for (std::string_view form : model::find_standard("-utf8")->letters) n += count_of(utf8, form);
    return n;
}

// "=XX" for every byte above 127, a soft break after the first blank past 40
// bytes of a line: a mail body quoted as it is sent.
Bytes quoted(const Bytes& text, std::uint64_t& sequences, std::uint64_t& soft) {
    Bytes q;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t line = 0; // where the line being written began in q
    for (unsigned char c : text) {
        if (c == ' ' && q.size() - line > 40) {
            q += " =\n";
            line = q.size();
            ++soft;
            continue;
        }
        if (c == '\n') line = q.size() + 1;
        if (c >= 128) {
            q += '=', q += hex[c >> 4], q += hex[c & 15];
            ++sequences;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q;
}

struct Expected {
    Bytes name, text = "text", decided = "-", standard = "-";
    bool margin = false; // a margin is printed (its value is the guess's own)
    Bytes letters = "0";
    std::uint64_t bytes = 0, lf = 0, crlf = 0, cr = 0, quoted = 0, soft = 0;
    Bytes bom = "-", ctrl_z = "-", utf8 = "yes", lost = "-";
};

// What the survey prints for a file, in the order of the header, with the
// margin as "M" where a positive number or "inf" stands there.
std::vector<Bytes> fields(const Expected& e) {
    return {e.name,
            e.text,
            e.decided,
            e.standard,
            e.margin ? "M" : "-",
            e.letters,
            std::to_string(e.bytes),
            std::to_string(e.lf),
            std::to_string(e.crlf),
            std::to_string(e.cr),
            std::to_string(e.quoted),
            std::to_string(e.soft),
            e.bom,
            e.ctrl_z,
            e.utf8,
            e.lost};
}

const std::vector<Bytes> header = {"name",  "text",   "decided", "standard", "margin", "letters",
                                   "bytes", "lf",     "crlf",    "cr",       "quoted", "soft",
                                   "bom",   "ctrl-z", "utf8",    "lost"};

std::vector<Bytes> split(const Bytes& s, char by) {
    std::vector<Bytes> v;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(by, from)) != Bytes::npos; from = at + 1)
        v.push_back(s.substr(from, at - from));
    v.push_back(s.substr(from));
    return v;
}

// The margin checked and replaced by "M".
void mark_margin(std::vector<Bytes>& f) {
    if (f.size() != header.size() || f[4] == "-" || f[4] == "margin") return;
    const double m = f[4] == "inf" ? 1 : std::strtod(f[4].c_str(), nullptr);
    EXPECT_GT(m, 0) << f[0] << ": margin " << f[4];
    f[4] = "M";
}

// The lines of the tab-separated form: the header first, then the files in
// the order of their names.
std::vector<std::vector<Bytes>> tab_lines(const Bytes& out) {
    std::vector<std::vector<Bytes>> lines;
    EXPECT_TRUE(out.empty() || out.back() == '\n');
    for (const Bytes& line : split(out.substr(0, out.empty() ? 0 : out.size() - 1), '\n')) {
        lines.push_back(split(line, '\t'));
        mark_margin(lines.back());
    }
    if (!lines.empty()) std::sort(lines.begin() + 1, lines.end());
    return lines;
}

// The records of the NUL form (each field ends with a NUL, the name last),
// turned into the order of the other form.
std::vector<std::vector<Bytes>> null_lines(const Bytes& out) {
    std::vector<std::vector<Bytes>> lines;
    EXPECT_TRUE(!out.empty() && out.back() == '\0');
    const std::vector<Bytes> all = split(out.substr(0, out.size() - 1), '\0');
    EXPECT_EQ(all.size() % header.size(), 0u);
    for (std::size_t k = 0; k + header.size() <= all.size(); k += header.size()) {
        std::vector<Bytes> f(all.begin() + static_cast<long>(k),
                             all.begin() + static_cast<long>(k + header.size()));
        std::rotate(f.begin(), f.end() - 1, f.end());
        mark_margin(f);
        lines.push_back(f);
    }
    if (!lines.empty()) std::sort(lines.begin() + 1, lines.end());
    return lines;
}

struct Tree {
    TempDir dir;
    std::vector<Expected> files; // with their names as the walk shows them
    std::uint64_t lost = 0;      // into -latin2, by the model

    void add(const Bytes& name, const Bytes& content, Expected e) {
        write_file(dir / name, content);
        e.name = name;
        e.bytes = content.size();
        files.push_back(e);
    }
};

// The tree: texts in two byte standards (LF; CR LF), ASCII with CR, UTF-8
// with a byte-order mark, UTF-8 that -latin2 cannot hold whole, a binary,
// UTF-16, a quoted mail, a DOS text ending in Ctrl-Z, and names with a TAB, a
// newline and a byte that is no UTF-8, in the folder and below it.
void make_tree(Tree& t) {
    const std::uint64_t letters = polish_letters(polish), lines = count_of(polish, "\n");
    const Bytes win = model::convert({"-utf8", "-win"}, polish);
    const Bytes latin2 =
        model::rewrite_line_ends(model::convert({"-utf8", "-latin2"}, polish), "\r\n");
    const Bytes iso = model::convert({"-utf8", "-isolatin"}, polish);
    const Bytes n = std::to_string(letters);
    auto text = [&](const char* standard) {
        Expected e;
        e.standard = standard;
        e.margin = true;
        e.letters = n;
        e.utf8 = "no";
        return e;
    };
    Expected e = text("-win");
    e.lf = lines;
    t.add("win.txt", win, e);

    e = text("-latin2");
    e.crlf = lines;
    t.add("latin2 crlf.txt", latin2, e);

    e = {};
    e.cr = 2;
    t.add("ascii.txt", "plain ASCII\rlines\r", e);

    e = text("-utf8");
    e.utf8 = "yes";
    e.bom = "UTF-8";
    e.lf = lines;
    t.add("bom.txt", "\xEF\xBB\xBF" + polish, e);

    // Characters that code page 852 has no form for.
    const Bytes lossy = polish + "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x98\x83\n";
    bool lost = false;
    model::convert({"-utf8", "-latin2"}, lossy, &lost, &t.lost);
    e = text("-utf8");
    e.utf8 = "yes";
    e.lf = lines + 1;
    e.letters = std::to_string(letters + 3);
    t.add("lossy.txt", lossy, e);

    e = {};
    e.text = "not-text";
    e.decided = "5:0x00"; // the first NUL
    e.letters = "-";
    e.utf8 = "no";
    Bytes program = "\x7F"
                    "ELF\x02";
    program += Bytes(3, '\0') + "\xB1\xFF\n\x01";
    e.lf = 1;
    t.add("program", program, e);

    e = {};
    e.text = "UTF-16";
    e.decided = "3:0x00";
    e.letters = "-";
    e.bom = "UTF-16LE";
    e.utf8 = "no";
    t.add("utf16.txt", Bytes("\xFF\xFEO\0k\0\n\0", 8), e);
    t.files.back().lf = 1;

    std::uint64_t sequences = 0, soft = 0;
    const Bytes head = "Subject: list\nContent-Transfer-Encoding: quoted-printable\n\n";
    const Bytes mail = head + quoted(iso, sequences, soft);
    e = {};
    e.lf = count_of(head, "\n") + lines + soft; // a soft break is "=" and a line end
    e.quoted = sequences;
    e.soft = soft;
    t.add("mail.eml", mail, e);

    e = text("-latin2");
    e.crlf = lines;
    e.ctrl_z = std::to_string(latin2.size());
    t.add("dos.txt", latin2 + "\x1A", e);

    ::mkdir((t.dir / "sub").c_str(), 0755);
    e = {};
    e.lf = 1;
    for (const char* name : {"sub/tab\there.txt", "sub/new\nline.txt", "sub/bad\xB1name.txt"})
        t.add(name, "ASCII\n", e);
}

// A file's bytes and modification time, to see that nothing changed.
std::map<Bytes, std::pair<Bytes, timespec>> snapshot(const Tree& t) {
    std::map<Bytes, std::pair<Bytes, timespec>> s;
    for (const Expected& e : t.files) {
        struct stat st {};
        ::stat((t.dir / e.name).c_str(), &st);
        s[e.name] = {test::read_file(t.dir / e.name), st.st_mtim};
    }
    return s;
}

bool same(const std::map<Bytes, std::pair<Bytes, timespec>>& a,
          const std::map<Bytes, std::pair<Bytes, timespec>>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, v] : a) {
        const auto& w = b.at(name);
        if (v.first != w.first || v.second.tv_sec != w.second.tv_sec ||
            v.second.tv_nsec != w.second.tv_nsec)
            return false;
    }
    return true;
}

// The expected lines, names as the walk of "." gives them.
std::vector<std::vector<Bytes>> expected_lines(const Tree& t, bool escaped, bool with_lost) {
    std::vector<std::vector<Bytes>> lines = {header};
    for (Expected e : t.files) {
        if (with_lost && e.text == "text") {
            e.lost = e.standard == "-utf8" && e.name == "lossy.txt" ? std::to_string(t.lost) : "0";
        }
        std::vector<Bytes> f = fields(e);
        f[0] = "./" + e.name;
        if (escaped) {
            Bytes n;
            for (unsigned char c : f[0]) {
                if (c == '\t')
                    n += "\\t";
                else if (c == '\n')
                    n += "\\n";
                else if (c == 0xB1)
                    n += "\\xb1";
                else
                    n += static_cast<char>(c);
            }
            f[0] = n;
        }
        lines.push_back(f);
    }
    std::sort(lines.begin() + 1, lines.end());
    return lines;
}

TEST(Survey, TreeInBothForms) {
    Tree t;
    make_tree(t);
    const auto before = snapshot(t);
    auto r = run_zebulo({"--survey", "."}, t.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tab_lines(r.out), expected_lines(t, true, false));

    r = run_zebulo({"--null", ".", "--SURVEY"}, t.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(null_lines(r.out), expected_lines(t, false, false));
    EXPECT_TRUE(same(before, snapshot(t)));
}

TEST(Survey, LostCharactersIntoADestinationAgainstTheModel) {
    Tree t;
    make_tree(t);
    ASSERT_GT(t.lost, 0u);
    const auto before = snapshot(t);
    auto r = run_zebulo({"--survey", "-auto", "-latin2", "."}, t.dir.path());
    EXPECT_EQ(r.status, 4) << r.err; // some file would lose characters
    EXPECT_EQ(tab_lines(r.out), expected_lines(t, true, true));
    EXPECT_TRUE(same(before, snapshot(t)));
    EXPECT_TRUE(test::work_files(t.dir).empty());

    // The file named alone.
    r = run_zebulo({"--survey", "-auto", "-latin2", "lossy.txt"}, t.dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(tab_lines(r.out).at(1).back(), std::to_string(t.lost));
}

TEST(Survey, MailDecodedWithMime) {
    Tree t;
    make_tree(t);
    auto r = run_zebulo({"--survey", "-MIME", "mail.eml", "win.txt"}, t.dir.path());
    EXPECT_EQ(r.status, 0);
    auto lines = tab_lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    // The counts stay those of the bytes; the guess reads the decoded text.
    EXPECT_EQ(lines[1][0], "mail.eml");
    EXPECT_EQ(lines[1][3], "-isolatin");
    EXPECT_EQ(lines[1][5], std::to_string(polish_letters(polish)));
    EXPECT_EQ(lines[2][3], "-win");
}

TEST(Survey, ErrorsNameTheFileAndTheReason) {
    Tree t;
    make_tree(t);
    ::symlink("nowhere", (t.dir / "dangling").c_str());
    auto r = run_zebulo({"--survey", "missing.txt", "win.txt", "dangling"}, t.dir.path());
    EXPECT_EQ(r.status, 1);
    auto lines = tab_lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<Bytes> rest(13, "-");
    for (const char* name : {"dangling", "missing.txt"}) {
        std::vector<Bytes> want = {Bytes(name), "error", "No such file or directory"};
        want.insert(want.end(), rest.begin(), rest.end());
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), want) != lines.end()) << name;
    }
}

TEST(Survey, StandardOutputIsNeitherSurveyedNorLeftUnchecked) {
    Tree t;
    make_tree(t);
    // Standard output in the folder surveyed: skipped, not read while it grows.
    write_file(t.dir / "out.tsv", "");
    auto r = run_zebulo({"--survey", "."}, t.dir.path(), t.dir / "out.tsv");
    EXPECT_EQ(r.status, 0);
    auto lines = tab_lines(test::read_file(t.dir / "out.tsv"));
    std::vector<Bytes> want = {"./out.tsv", "skipped", "the run's standard output"};
    want.resize(header.size(), "-");
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), want) != lines.end());
    EXPECT_EQ(lines.size(), t.files.size() + 2);
    // Standard output that cannot be written.
    r = run_zebulo({"--survey", "."}, t.dir.path(), "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

TEST(Survey, StandardInputIsAStream) {
    Tree t;
    make_tree(t);
    const Bytes lossy = test::read_file(t.dir / "lossy.txt");
    // A file as standard input is read twice for the loss; a pipe, read
    // once, has it not counted ("-").
    for (bool pipe : {false, true}) {
        test::Spawn s =
            test::zebulo_program({"--survey", "/dev/stdin", "-auto", "-latin2"}, t.dir.path());
        int in = -1;
        if (pipe) {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            ASSERT_EQ(::write(fds[1], lossy.data(), lossy.size()),
                      static_cast<ssize_t>(lossy.size()));
            ::close(fds[1]);
            in = fds[0];
        } else {
            in = test::memory_file(lossy);
        }
        s.in = in;
        auto r = test::run(s);
        ::close(in);
        EXPECT_EQ(r.status, pipe ? 0 : 4) << pipe;
        auto lines = tab_lines(r.out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1][0], "/dev/stdin");
        EXPECT_EQ(lines[1][3], "-utf8");
        EXPECT_EQ(lines[1][6], std::to_string(lossy.size()));
        EXPECT_EQ(lines[1][15], pipe ? "-" : std::to_string(t.lost));
    }
}

TEST(Survey, CommandLinesRefused) {
    TempDir dir;
    write_file(dir / "a.txt", "a\n");
    const std::vector<std::vector<std::string>> refused = {
        {"--survey"},                                    // no name
        {"--survey", "-win", "a.txt"},                   // a standard without -auto
        {"--survey", "-win", "-latin2", "a.txt"},        // two named standards
        {"--survey", "-auto", "-LF", "a.txt"},           // a line end without a destination
        {"--survey", "-auto", "-utf8", "-win", "a.txt"}, // a third standard
        {"--survey", "--survey", "a.txt"},
        {"--survey", "--null", "--null", "a.txt"},
        {"--survey", "-MIME", "-mime", "a.txt"},
        {"--survey", "--nul", "a.txt"}, // unknown options
        {"--survey", "-", "a.txt"},
        {"a.txt", "-win", "-latin2", "--null"}, // --null alone is unknown
        {"a.txt", "--", "--survey"},            // without it, "--" is unknown
    };
    for (const auto& args : refused) {
        auto r = run_zebulo(args, dir.path());
        EXPECT_EQ(r.status, 2) << test::joined(args);
        EXPECT_EQ(r.out, bad) << test::joined(args);
    }
    EXPECT_EQ(test::read_file(dir / "a.txt"), "a\n");
    // After "--" a name may begin with "-".
    write_file(dir / "-b.txt", "b\n");
    auto r = run_zebulo({"--survey", "--", "-b.txt"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tab_lines(r.out).at(1).at(0), "-b.txt");
}

} // namespace
} // namespace zebulo
