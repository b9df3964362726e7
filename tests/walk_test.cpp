// The walk of the many-file runs over a small tree: what each entry is given
// as, and what is never entered or opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.hpp"
#include "walk.hpp"

namespace zebulo::test {
namespace {

// Every entry as "kind note" by its display path.
std::map<std::string, std::string> walked(const std::vector<std::string>& names,
                                          const walk::Options& o = {}) {
    std::vector<const char*> v;
    // The pointers borrow from names, which stays alive and unchanged until the walk returns.
    for (const auto& n : names) v.push_back(n.c_str());
    std::map<std::string, std::string> seen;
    walk::walk(
        v,
        [&seen](walk::Entry& e) {
            std::string what;
            switch (e.kind) {
            case walk::Kind::regular:
                what = "regular";
                break;
            case walk::Kind::not_regular:
                what = std::string("skip ") + e.note;
                break;
            case walk::Kind::same_file:
                what = "same";
                break;
            case walk::Kind::error:
                what = "error " + std::to_string(e.error);
                break;
            }
            // emplace keeps the first entry and returns false for a path already present, so a
            // second visit under the same spelling fails here instead of overwriting the first
            // result.
            EXPECT_TRUE(seen.emplace(e.path, what).second) << e.path << " given twice";
            return true;
        },
        o);
    return seen;
}

TEST(Walk, GivesEveryEntryOnceWithoutFollowingWhatItMeets) {
    TempDir d;
    ASSERT_EQ(::mkdir((d / "t").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((d / "t/sub").c_str(), 0755), 0);
    write_file(d / "t/a.txt", "a");
    write_file(d / "t/sub/b.txt", "b");
    write_file(d / "outside.txt", "o");
    // The target is relative to the folder that holds the link, so from t it leads to the
    // outside.txt beside t.
    ASSERT_EQ(::symlink("../outside.txt", (d / "t/link").c_str()), 0);
    ASSERT_EQ(::symlink("..", (d / "t/sub/up").c_str()), 0); // a loop through a link
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((d / "t/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::link((d / "t/a.txt").c_str(), (d / "t/sub/hard").c_str()), 0);

    // The order matters: outside.txt comes before t/./link, so the link's target has already been
    // met and the link is expected as "same".
    auto seen = walked({d / "t", d / "outside.txt", d / "t/./link", d / "missing"});
    const std::string t = d / "t/";
    // readdir order decides which name of the hard link comes first.
    const bool a_first = seen[t + "a.txt"] == "regular";
    // Only one of the two names may be regular. If readdir gives sub/hard first, a_first is false
    // and a.txt must be "same".
    EXPECT_EQ(seen[t + (a_first ? "sub/hard" : "a.txt")], "same");
    EXPECT_EQ(seen[t + (a_first ? "a.txt" : "sub/hard")], "regular");
    std::map<std::string, std::string> rest = {
        {t + "sub/b.txt", "regular"},
        {t + "link", "skip symbolic link"},
        {t + "sub/up", "skip symbolic link"},
        {t + "fifo", "skip FIFO"},
        {d / "outside.txt", "regular"},
        {d / "t/./link", "same"}, // named: followed, to the file met just before
        {d / "missing", "error " + std::to_string(ENOENT)},
    };
    for (const auto& [path, what] : rest) EXPECT_EQ(seen[path], what) << path;
    // Seven paths from rest plus the two hard link names make nine; t and t/sub are entered
    // without an entry of their own. Looking up an absent path with [] would add it, but its empty
    // text would already have failed above.
    EXPECT_EQ(seen.size(), 9u);
}

TEST(Walk, EntersAFolderOnceAndLeavesOutWhatItIsToldTo) {
    TempDir d;
    ASSERT_EQ(::mkdir((d / "t").c_str(), 0755), 0);
    write_file(d / "t/keep.txt", "k");
    write_file(d / "t/keep.txt.convAbCdEf", "w");
    walk::Options o;
    o.ignore = [](const std::string& name, const struct stat&) {
        return name.ends_with(".convAbCdEf");
    };
    // Three spellings of one folder: the first is entered, the others are reported under the path
    // as given.
    auto seen = walked({d / "t", d / "t/", d.path() + "/./t"}, o);
    EXPECT_EQ(seen[d / "t/keep.txt"], "regular");
    EXPECT_EQ(seen[d / "t/"], "skip folder met before");
    EXPECT_EQ(seen[d.path() + "/./t"], "skip folder met before");
    // The ignored file gets no entry at all, not even a skip: keep.txt and the two repeated
    // folders make three.
    EXPECT_EQ(seen.size(), 3u);
}

TEST(Walk, OpensOnlyTheFileItSaw) {
    TempDir d;
    write_file(d / "a.txt", "a");
    walk::Entry entry;
    const char* name[] = {nullptr};
    std::string p = d / "a.txt";
    name[0] = p.c_str();
    walk::walk(name, [&entry](walk::Entry& e) {
        // Copied out because the checks below use the entry after the walk has returned.
        entry = e;
        return true;
    });
    ASSERT_EQ(entry.kind, walk::Kind::regular);
    int fd = walk::open_entry(entry);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(walk::still_there(entry));
    // Swapped for another file of the same name.
    ASSERT_EQ(::rename(p.c_str(), (d / "old").c_str()), 0);
    // The first file still exists as "old", so its inode number cannot be reused for the new one
    // and the two stay distinguishable.
    write_file(p, "b");
    EXPECT_FALSE(walk::still_there(entry));
    // Cleared so that the ESTALE expected below can't be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(walk::open_entry(entry), -1);
    EXPECT_EQ(errno, ESTALE);
}

} // namespace
} // namespace zebulo::test
