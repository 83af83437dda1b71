// State files: what a write does to each kind of thing that may lie under the name, the
// directories made below an existing base only, and the lock beside a state file.
#include "platform/state_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "files_test_support.h"

namespace {

using files_test::exists;
using files_test::read_file;
using files_test::write_file;

// The helpers look at a name itself and not at what it points to (readlink, lstat), so a test can
// tell a link that was kept from one replaced by a regular file.
class StateFile : public files_test::TempDirTest {
  protected:
    // The names in a directory, sorted.
    std::vector<std::string> names(const std::string& directory) {
        std::vector<std::string> all;
        // -A lists dot names too, so a hidden work file left behind would show up. The directory
        // is put between single quotes for the shell, so its path must not hold a single quote
        // itself.
        std::string command = "ls -A '" + directory + "'";
        FILE* pipe = popen(command.c_str(), "r");
        char line[4096];
        while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) {
            std::string name = line;
            // ls writes one name per line into a pipe and fgets keeps the line end, which is cut
            // off here. A name that holds a newline would come out as two entries.
            name.pop_back();
            all.push_back(name);
        }
        if (pipe != nullptr)
            pclose(pipe);
        std::sort(all.begin(), all.end());
        return all;
    }
    std::string link_target(const std::string& name) {
        char target[4096];
        // readlink puts no NUL at the end of the target, so the string is built from the returned
        // length.
        ssize_t n = readlink(path(name).c_str(), target, sizeof target);
        return n < 0 ? "<no link>" : std::string(target, static_cast<size_t>(n));
    }
    mode_t mode_of(const std::string& name) {
        struct stat st;
        // A missing name gives 0, which no file type matches. The write test relies on this when
        // it asks whether "d/fifo" is a fifo in cases that make none.
        return lstat(path(name).c_str(), &st) == 0 ? st.st_mode : 0;
    }
};

// Each kind of name: what the write gives, what the directory holds afterwards (no work
// file left anywhere), and what became of the things there.
TEST_F(StateFile, WriteReplacesNothingButTheFile) {
    struct Case {
        const char* what;
        std::function<void()> setup; // in an empty directory "d"
        std::string name;            // written, below "d"
        // An errno value, or 0 where the write must succeed; ok() is checked against the same
        // field.
        int cause;
        // Must be listed in sorted order, because names() sorts what it finds and the two vectors
        // are compared element by element.
        std::vector<std::string> names; // in "d" afterwards
        std::function<void()> check;
    };
    const std::string text = "/home/ann\n";
    const Case cases[] = {
        {"a new name",
         [] {},
         "f",
         0,
         {"f"},
         [&] {
             EXPECT_EQ(read_file(path("d/f")), text);
             // The mask drops the file type bits that st_mode also carries and keeps the
             // permission, setuid, setgid and sticky bits.
             EXPECT_EQ(mode_of("d/f") & 07777, 0600u);
         }},
        {"a regular file keeps its mode",
         [&] { write_file(path("d/f"), "a much longer old text\n", 0640); },
         "f",
         0,
         {"f"},
         [&] {
             // The old text is 23 bytes and the new one 10, so a write over the old bytes without
             // cutting the file would leave a tail and fail here.
             EXPECT_EQ(read_file(path("d/f")), text);
             // 0640 differs from the 0600 a new name gets, so a replacement that did not take over
             // the old mode would be noticed.
             EXPECT_EQ(mode_of("d/f") & 07777, 0640u);
         }},
        {"a link to a regular file stays a link",
         [&] {
             write_file(path("d/target"), "old\n", 0644);
             // A relative target is resolved from the directory that holds the link, here "d", and
             // not from the directory the test runs in.
             symlink("target", path("d/link").c_str());
         },
         "link",
         0,
         {"link", "target"},
         [&] {
             EXPECT_EQ(link_target("d/link"), "target");
             EXPECT_EQ(read_file(path("d/target")), text);
             EXPECT_EQ(mode_of("d/target") & 07777, 0644u);
         }},
        {"a chain of links into another directory",
         [&] {
             mkdir(path("d/sub").c_str(), 0700);
             write_file(path("d/sub/target"), "old\n");
             symlink("sub/target", path("d/second").c_str());
             // The first link holds an absolute path and the second a relative one, so the chain
             // goes from d/first to d/second to d/sub/target and covers both forms.
             symlink(path("d/second").c_str(), path("d/first").c_str());
         },
         "first",
         0,
         {"first", "second", "sub"},
         [&] {
             EXPECT_EQ(link_target("d/second"), "sub/target");
             EXPECT_EQ(read_file(path("d/sub/target")), text);
             // The list for "d" shows only the name "sub", so a work file left beside the real
             // target has to be looked for here.
             EXPECT_EQ(names(path("d/sub")), std::vector<std::string>{"target"});
         }},
        {"a link to nothing makes the file it names",
         [&] {
             mkdir(path("d/sub").c_str(), 0700);
             // "sub" exists but "sub/new" does not, so the link dangles until the write makes its
             // target.
             symlink("sub/new", path("d/link").c_str());
         },
         "link",
         0,
         {"link", "sub"},
         [&] {
             EXPECT_EQ(link_target("d/link"), "sub/new");
             EXPECT_EQ(read_file(path("d/sub/new")), text);
         }},
        {"a fifo is written, not replaced",
         [&] { mkfifo(path("d/fifo").c_str(), 0600); },
         "fifo",
         0,
         {"fifo"},
         [&] { EXPECT_TRUE(S_ISFIFO(mode_of("d/fifo"))); }},
        {"a link to a fifo",
         [&] {
             mkfifo(path("d/fifo").c_str(), 0600);
             symlink("fifo", path("d/link").c_str());
         },
         "link",
         0,
         {"fifo", "link"},
         [&] {
             EXPECT_TRUE(S_ISFIFO(mode_of("d/fifo")));
             EXPECT_EQ(link_target("d/link"), "fifo");
         }},
        {"a directory", [&] { mkdir(path("d/dir").c_str(), 0700); }, "dir", EISDIR, {"dir"}, [] {}},
        {"a name ending in a slash", [] {}, "f/", EISDIR, {}, [] {}},
        {"a link to a directory",
         [&] {
             mkdir(path("d/dir").c_str(), 0700);
             symlink("dir", path("d/link").c_str());
         },
         "link",
         EISDIR,
         {"dir", "link"},
         [] {}},
        {"a missing directory", [] {}, "none/f", ENOENT, {}, [] {}},
        {"a loop of links",
         [&] { symlink("loop", path("d/loop").c_str()); },
         "loop",
         ELOOP,
         {"loop"},
         [] {}},
    };
    // Each case gets a fresh "d": it is made before the setup and removed after the checks. Both
    // steps are asserted, since a leftover "d" would make the next mkdir fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string d = path("d");
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        c.setup();
        std::string name = d + "/" + c.name;
        // A fifo has its reader first, so that the write does not wait for one.
        int reader = -1;
        // Only the name "d/fifo" is looked at, so a case with a fifo must use it. O_NONBLOCK lets
        // this open return at once although there is no writer yet.
        if (S_ISFIFO(mode_of("d/fifo")))
            reader = open(path("d/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        FilesResult result = state_file_write(name, text);
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_EQ(result.ok(), c.cause == 0);
        if (reader >= 0) {
            // The 10 bytes written wait in the pipe until this read. The zeroed buffer is longer
            // than the text, so the string built from it ends where the text does.
            char got[100] = {};
            EXPECT_EQ(read(reader, got, sizeof got), static_cast<ssize_t>(text.size()));
            EXPECT_EQ(std::string(got), text);
            close(reader);
        }
        EXPECT_EQ(names(d), c.names);
        c.check();
        ASSERT_EQ(system(("rm -rf '" + d + "'").c_str()), 0);
    }
}

// A device node is opened and written; neither it nor a link to it is ever replaced by a
// regular file. The node lives on a tmpfs of the test's own, so a fault harms nothing.
TEST_F(StateFile, DeviceNodeStaysADevice) {
    if (!mount_tmpfs("dev", "1m"))
        GTEST_SKIP() << "this process may not mount a tmpfs";
    std::string null_device = path("dev/null");
    if (mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "this process may not make a device node";
    ASSERT_EQ(symlink(null_device.c_str(), path("dev/link").c_str()), 0);
    // The node is written once by its own name and once through the link; after each write both
    // are examined, whichever was used.
    for (const char* name : {"dev/null", "dev/link"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(state_file_write(path(name), "/x\n").ok());
        struct stat st;
        ASSERT_EQ(lstat(null_device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        // The type alone would also fit another character device, so the device number is compared
        // too.
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
        EXPECT_EQ(link_target("dev/link"), null_device);
        EXPECT_EQ(names(path("dev")), (std::vector<std::string>{"link", "null"}));
    }
}

TEST_F(StateFile, DirectoriesAreMadeOnlyBelowTheBase) {
    // This regular file lies beside "home", where "../plain/x" would lead if the ".." were
    // followed.
    write_file(path("plain"), "");
    struct Case {
        const char* what;
        std::string base;
        std::string relative;
        int cause;
        std::string made; // exists afterwards ("": nothing to look at)
        std::string not_made;
    };
    // The cases run in order in one tree and build on each other: the second finds the directories
    // that the first has made.
    const Case cases[] = {
        {"a path below the base", "home", ".local/state/qz", 0, "home/.local/state/qz", ""},
        {"again, all there", "home", ".local/state/qz", 0, "home/.local/state/qz", ""},
        {"slashes doubled and at the ends", "home", "/a//b/", 0, "home/a/b", ""},
        {"nothing below", "home", "", 0, "home", ""},
        {"a missing base", "none", ".local/state", ENOENT, "", "none"},
        {"a missing base's parent", "none/home", "x", ENOENT, "", "none"},
        {"a file on the way", "home", "../plain/x", EINVAL, "", ""},
        {"a file as a directory", ".", "plain/x", ENOTDIR, "", ""},
        {"dot", "home", "./x", EINVAL, "", "home/x"},
    };
    mkdir(path("home").c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "." stands for the test's own directory, so "plain/x" below it runs into the regular
        // file "plain" and must give ENOTDIR.
        std::string base = c.base == "." ? dir : path(c.base);
        FilesResult result = state_file_make_dirs(base, c.relative);
        EXPECT_EQ(result.cause, c.cause);
        if (!c.made.empty()) {
            EXPECT_TRUE(exists(path(c.made)));
        }
        if (!c.not_made.empty()) {
            EXPECT_FALSE(exists(path(c.not_made)));
        }
    }
    // Made private; the base keeps its own mode.
    EXPECT_EQ(mode_of("home/.local") & 07777, 0700u);
    EXPECT_EQ(mode_of("home/.local/state/qz") & 07777, 0700u);
    // The base was made with 0755, unlike the 0700 of the new directories, so a change to its mode
    // would show.
    EXPECT_EQ(mode_of("home") & 07777, 0755u);
}

TEST_F(StateFile, LockIsHeldUntilItGoes) {
    std::string file = path("history");
    // Declared outside the block because the same descriptor tries the lock again after the holder
    // has gone.
    int probe = -1;
    {
        StateFileLock lock = state_file_lock(file);
        ASSERT_TRUE(lock.result.ok()) << lock.result.cause;
        ASSERT_TRUE(lock.fd.valid());
        // Another open of the lock file (as another process makes) cannot take it.
        probe = open(path("history.lock").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        // flock locks belong to an open file description, so a second open conflicts even within
        // one process. LOCK_NB makes the call fail with EWOULDBLOCK instead of waiting for a lock
        // this very test holds.
        EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_EQ(mode_of("history.lock") & 07777, 0600u);
    }
    // The end of the block destroyed the lock object, and the attempt that failed before now
    // succeeds.
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
    close(probe);
    EXPECT_FALSE(exists(file)); // the file itself is not made

    // Never through a link, nor on a fifo in its place.
    symlink("/dev/null", path("linked.lock").c_str());
    mkfifo(path("fifo.lock").c_str(), 0600);
    EXPECT_EQ(state_file_lock(path("linked")).result.cause, ELOOP);
    EXPECT_EQ(state_file_lock(path("fifo")).result.cause, EINVAL);
    // Taking a lock does not make the directory it would lie in.
    EXPECT_EQ(state_file_lock(path("none/history")).result.cause, ENOENT);
}

} // namespace
