// Copying and moving files and trees on real temporary trees: links, fifos, /proc files,
// holes, modes and times, replacing, full disks, deep trees and other file systems.
#include "platform/copy.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/files.h"
#include "support/stall_fs.h"
#include "unit/platform/files_test_support.h"

using files_test::count_entries;
using files_test::exists;
using files_test::read_file;
using files_test::write_file;

namespace {

// Builds small real trees on disk, runs whole copies and moves or single-stepped copy jobs over
// them, and reads the outcome back with plain system calls. One tree is made and checked by a
// matching pair of methods, another by a pair that walks by descriptor because its full path is
// too long to use. The attribute tests flatten a tree into text with tree_signature and compare
// source and copy as strings. There the order matters: build the tree, freeze its access times,
// take the signature, then copy. A CopySet passed to several calls carries hard links and losses
// from one to the next. Tests that need root, a mount or ACL tools skip themselves or leave out
// that part.
class CopyTest : public files_test::TempDirTest {
  protected:
    // Sets a file's modification time to a fixed second in the past.
    void set_mtime(const std::string& name, time_t seconds) {
        // Access and modification time get the same second. AT_SYMLINK_NOFOLLOW on the next line
        // stamps a link itself, so a dangling link could be given a time too.
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // A small tree: files, a subdirectory, a link inside it, a fifo.
    void make_tree(const std::string& root) {
        // The mode passes through the umask. 0750 has no write bit for group or others, so the
        // common umask of 022 leaves it whole and expect_tree can compare it exactly.
        ASSERT_EQ(mkdir(root.c_str(), 0750), 0);
        write_file(root + "/a", "alpha", 0640);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
        // Mode 0400 denies writing even to the owner. A copy that set this mode first and then
        // reopened the file to fill it would fail for an ordinary user.
        write_file(root + "/sub/b", "beta", 0400);
        // The target is relative to the link's own directory: from sub it leads to the a beside
        // sub. In a copied tree the same text therefore leads to the copied a, not back to the
        // source.
        ASSERT_EQ(symlink("../a", (root + "/sub/link").c_str()), 0);
        ASSERT_EQ(symlink("/nowhere/at/all", (root + "/dangling").c_str()), 0);
        ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
        set_mtime(root + "/sub/b", 1000000000);
        // Making b and link changed the time of sub, so this stamp has to follow both. Stamping b
        // just before does no harm, because setting a file's time leaves its parent directory's
        // time alone.
        set_mtime(root + "/sub", 1100000000);
    }
    // A chain of directories twice as deep as the longest path, with a file at the bottom.
    const std::string deep_name = "level_of_a_deep_tree";
    // With PATH_MAX at 4096 and a name of 20 characters plus a slash, this is 8192 / 21 = 390
    // levels, a path of about 8190 characters. It reads deep_name, so it has to be declared after
    // it: members are initialised in the order of declaration.
    const int deep_depth = 2 * PATH_MAX / static_cast<int>(deep_name.size() + 1);
    void make_deep_tree(const std::string& root) {
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        // From here on each level is made and opened relative to its parent's descriptor. A path
        // string for the lower levels would be refused as too long.
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < deep_depth; i++) {
            ASSERT_EQ(mkdirat(fd, deep_name.c_str(), 0755), 0);
            int next = openat(fd, deep_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The parent is let go as soon as the child has been opened, so one descriptor is held
            // at a time and not one for each of the 390 levels.
            close(fd);
            ASSERT_GE(next, 0);
            fd = next;
        }
        int leaf = openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(write(leaf, "bottom", 6), 6);
        close(leaf);
        close(fd);
    }
    // The depth of such a chain, or -1 when the file at its bottom is not whole.
    int deep_tree_levels(const std::string& root) {
        // Walks down by descriptor in the same way as make_deep_tree, counting the levels that
        // open, and then reads the leaf where the chain ends.
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int levels = 0;
        for (;;) {
            int next = openat(fd, deep_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // Leaving the loop here keeps fd on the deepest directory that opened, which is where
            // the leaf is looked for.
            if (next < 0)
                break;
            close(fd);
            fd = next;
            levels++;
        }
        // The array starts as zeros and at most 15 bytes are read into it, so the text stays
        // terminated. A missing leaf makes the read return -1 and the result is -1; a leaf with
        // extra bytes fails the comparison with 6.
        char text[16] = {};
        int bottom = openat(fd, "leaf", O_RDONLY | O_CLOEXEC);
        ssize_t length = read(bottom, text, sizeof text - 1);
        close(bottom);
        close(fd);
        return length == 6 && std::string(text) == "bottom" ? levels : -1;
    }
    // Checks that copy is what make_tree made.
    void expect_tree(const std::string& root) {
        // Also called on the source after a copy, to show that copying left it unchanged. Contents
        // are read before modes and times are checked, which is harmless because reading does not
        // alter the modification time.
        EXPECT_EQ(read_file(root + "/a"), "alpha");
        EXPECT_EQ(read_file(root + "/sub/b"), "beta");
        // readlink does not terminate what it writes. The zeroed array and the byte held back in
        // the size do that.
        char target[PATH_MAX] = {};
        EXPECT_GT(readlink((root + "/sub/link").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "../a");
        // Reading through the link shows that it resolves inside the tree being checked, which its
        // text alone would not.
        EXPECT_EQ(read_file(root + "/sub/link"), "alpha");
        struct stat st;
        // lstat is needed here: stat would follow the dangling link and fail although the link
        // itself is present.
        ASSERT_EQ(lstat((root + "/dangling").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(lstat((root + "/fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_EQ(stat((root + "/sub/b").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0400u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        ASSERT_EQ(stat((root + "/sub").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
        // For the top directory the mode alone is compared, because make_tree gives it no fixed
        // time.
        ASSERT_EQ(stat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
    }
};

TEST_F(CopyTest, FileKeepsContentsModeAndTime) {
    write_file(path("src"), "contents\n", 0751);
    set_mtime(path("src"), 1234567890);
    ASSERT_EQ(files_copy(path("src"), path("dst"), 0), RC_OK);
    EXPECT_EQ(read_file(path("dst")), "contents\n");
    struct stat st;
    ASSERT_EQ(stat(path("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(count_entries(dir), 2); // no temporary name left beside
}

TEST_F(CopyTest, SetUserIdIsKeptOnlyWhereTheCopyHasTheOwner) {
    write_file(path("mine"), "x", 0755);
    // The bit is set after the contents are written, since a write by an ordinary user clears
    // set-id bits.
    ASSERT_EQ(chmod(path("mine").c_str(), 04755), 0);
    ASSERT_EQ(files_copy(path("mine"), path("mine-copy"), 0), RC_OK);
    struct stat st;
    ASSERT_EQ(stat(path("mine-copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files away needs root";
    // Root keeps the owner, and with it the bits.
    write_file(path("theirs"), "x", 0755);
    // Changing the owner clears the set-id bits of an executable on Linux, so the chown comes
    // first and the chmod after it.
    ASSERT_EQ(chown(path("theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path("theirs").c_str(), 06755), 0);
    ASSERT_EQ(files_copy(path("theirs"), path("theirs-copy"), 0), RC_OK);
    ASSERT_EQ(stat(path("theirs-copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
    // Another user copying root's file gets a copy of their own, without the bits.
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    // The umask may have cut the mode given to mkdir, 0777 to 0755 under 022. The chmod makes the
    // directory truly writable for the other user.
    ASSERT_EQ(chmod(path("out").c_str(), 0777), 0);
    // The other user also needs search permission on the enclosing directory to reach both the
    // source and out.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(path("mine").c_str(), 06755), 0);
    // The change of user happens in a child process because a root process that calls setuid gives
    // up root for good, and the rest of the test still needs it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: after setuid the process no longer has the right to
        // change it. Exit code 200 marks a failed switch, to be told apart from the result of the
        // copy.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(200);
        // _exit ends the child at once, without running the cleanup of the test program, which
        // belongs to the parent. The result code travels back as the exit status.
        _exit(files_copy(path("mine"), path("out/copy"), 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), RC_OK);
    ASSERT_EQ(stat(path("out/copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The source had 06755. Its set-user-id and set-group-id bits are both gone from a copy that
    // belongs to someone else, and the nine permission bits stay.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // A move to another file system keeps the owner and the bits.
    if (!mount_tmpfs("other", "1m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
    ASSERT_EQ(files_move(path("theirs"), path("other/theirs"), 0), RC_OK);
    ASSERT_EQ(stat(path("other/theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
}

TEST_F(CopyTest, ExistingDestinationIsKeptWithoutReplaceAndReplacedWithIt) {
    write_file(path("src"), "new");
    write_file(path("dst"), "old");
    EXPECT_EQ(files_copy(path("src"), path("dst"), 0), RC_ACCESS_DENIED);
    EXPECT_EQ(read_file(path("dst")), "old");
    EXPECT_EQ(files_copy(path("src"), path("dst"), COPY_REPLACE), RC_OK);
    EXPECT_EQ(read_file(path("dst")), "new");
    // Two entries, src and dst: neither the refused copy nor the replacing one left a temporary
    // name behind.
    EXPECT_EQ(count_entries(dir), 2);
}

TEST_F(CopyTest, AFileIsNeverCopiedOrMovedOntoItself) {
    write_file(path("src"), "keep me");
    ASSERT_EQ(symlink("src", path("symlink").c_str()), 0);
    ASSERT_EQ(link(path("src").c_str(), path("hardlink").c_str()), 0);
    const std::string destinations[] = {path("src"), path("symlink"), path("hardlink"),
                                        dir + "/./src"};
    for (const std::string& destination : destinations) {
        for (unsigned option : {0u, COPY_REPLACE}) {
            EXPECT_EQ(files_copy(path("src"), destination, option), RC_SHARING_VIOLATION)
                << destination;
            EXPECT_EQ(read_file(path("src")), "keep me");
        }
    }
    // A move onto itself changes nothing; onto a hard link of itself it says so, and both
    // names stay.
    struct Case {
        std::string destination;
        int code;
    };
    const Case moves[] = {
        {path("src"), RC_OK}, {dir + "/./src", RC_OK}, {path("hardlink"), RC_SHARING_VIOLATION}};
    for (const Case& c : moves) {
        for (unsigned option : {0u, MOVE_REPLACE}) {
            files_clear_cause();
            EXPECT_EQ(files_move(path("src"), c.destination, option), c.code) << c.destination;
            if (c.code != RC_OK) {
                EXPECT_EQ(files_last_cause(), CAUSE_SAME_FILE);
            }
            EXPECT_EQ(read_file(path("src")), "keep me");
            EXPECT_EQ(read_file(path("hardlink")), "keep me");
        }
    }
    EXPECT_EQ(count_entries(dir), 3);
}

TEST_F(CopyTest, DanglingLinkAtTheDestinationIsNotWrittenThrough) {
    write_file(path("src"), "data");
    ASSERT_EQ(symlink(path("target").c_str(), path("dst").c_str()), 0);
    // The name dst is taken although stat would report nothing there. A copy that merely opened
    // dst for writing would create the file target through the link.
    EXPECT_EQ(files_copy(path("src"), path("dst"), 0), RC_ACCESS_DENIED);
    EXPECT_FALSE(exists(path("target")));
    EXPECT_EQ(files_copy(path("src"), path("dst"), COPY_REPLACE), RC_OK);
    EXPECT_FALSE(exists(path("target")));
    struct stat st;
    // lstat looks at the entry itself, so a regular file here means that the link was replaced and
    // not followed.
    ASSERT_EQ(lstat(path("dst").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(path("dst")), "data");
}

TEST_F(CopyTest, TreeIsCopiedWithLinksAsLinksAndFifosMadeAnew) {
    make_tree(path("tree"));
    ASSERT_EQ(files_copy(path("tree"), path("copy"), 0), RC_OK);
    expect_tree(path("copy"));
    expect_tree(path("tree"));
    // The second copy is refused because the top directory now exists and the call does not ask to
    // replace.
    EXPECT_EQ(files_copy(path("tree"), path("copy"), 0), RC_ACCESS_DENIED);
}

TEST_F(CopyTest, TreeWithReplaceFillsAnExistingDirectory) {
    make_tree(path("tree"));
    mkdir(path("copy").c_str(), 0755);
    write_file(path("copy/a"), "old alpha");
    // An entry without a counterpart in the source. Filling a directory merges into it and does
    // not clear it first.
    write_file(path("copy/other"), "stays");
    ASSERT_EQ(files_copy(path("tree"), path("copy"), COPY_REPLACE), RC_OK);
    EXPECT_EQ(read_file(path("copy/a")), "alpha");
    EXPECT_EQ(read_file(path("copy/other")), "stays");
    EXPECT_EQ(read_file(path("copy/sub/b")), "beta");

    // A directory takes the place of a file only with replace; a file never takes the
    // place of a directory.
    write_file(path("copy/slot"), "a file where the tree has a directory");
    EXPECT_EQ(files_copy(path("tree/sub"), path("copy/slot"), 0), RC_ACCESS_DENIED);
    EXPECT_EQ(files_copy(path("tree/sub"), path("copy/slot"), COPY_REPLACE), RC_OK);
    EXPECT_EQ(read_file(path("copy/slot/b")), "beta");
    EXPECT_EQ(files_copy(path("tree/a"), path("copy/slot"), COPY_REPLACE), RC_ACCESS_DENIED);
    EXPECT_EQ(read_file(path("copy/slot/b")), "beta");
    // Six entries: a, sub, dangling and fifo from the tree, plus other and slot. A temporary name
    // left behind by one of the replacements would make it seven.
    EXPECT_EQ(count_entries(path("copy")), 6);
    // This destination resolves to the directory that holds tree, so it is an ancestor of the
    // source and is refused even with replace.
    EXPECT_EQ(files_copy(path("tree"), path("copy/.."), COPY_REPLACE), RC_SHARING_VIOLATION);
}

TEST_F(CopyTest, ADirectoryIsNeverCopiedOrMovedIntoItself) {
    make_tree(path("tree"));
    // Through this link the third destination lies inside the tree although its text does not
    // begin with the tree's path. The check has to go by the directories themselves.
    ASSERT_EQ(symlink(path("tree/sub").c_str(), path("via").c_str()), 0);
    const std::string destinations[] = {path("tree/inside"), path("tree/sub/inside"),
                                        path("via/inside")};
    for (const std::string& destination : destinations) {
        EXPECT_EQ(files_copy(path("tree"), destination, COPY_REPLACE), RC_SHARING_VIOLATION)
            << destination;
        EXPECT_EQ(files_move(path("tree"), destination, MOVE_REPLACE), RC_SHARING_VIOLATION)
            << destination;
    }
    EXPECT_FALSE(exists(path("tree/inside")));
    EXPECT_FALSE(exists(path("tree/sub/inside")));
    expect_tree(path("tree"));
    // Copy and move differ here: copying a directory onto itself is an error, while moving it onto
    // itself succeeds and changes nothing.
    EXPECT_EQ(files_copy(path("tree"), path("tree"), COPY_REPLACE), RC_SHARING_VIOLATION);
    EXPECT_EQ(files_move(path("tree"), path("tree"), 0), RC_OK); // onto itself: nothing
    expect_tree(path("tree"));
}

TEST_F(CopyTest, SpecialFilesAloneGiveAnErrorAndAreNeverOpened) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    // Opening the fifo for reading would wait for a writer for ever.
    EXPECT_EQ(files_copy(path("fifo"), path("copy"), 0), RC_GENERAL_FAILURE);
    EXPECT_EQ(files_copy("/dev/null", path("null"), 0), RC_GENERAL_FAILURE);
    EXPECT_FALSE(exists(path("copy")));
    EXPECT_FALSE(exists(path("null")));
    // A move carries the fifo itself.
    EXPECT_EQ(files_move(path("fifo"), path("moved"), 0), RC_OK);
    struct stat st;
    ASSERT_EQ(lstat(path("moved").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(CopyTest, DeviceInATreeThatCannotBeMadeIsSkippedWithItsCode) {
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    write_file(path("tree/a"), "alpha");
    // Making a device node needs a privilege that a container may withhold even from root, hence
    // the skip and not a failure.
    if (mknod(path("tree/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device here (" << strerror(errno) << ")";
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("out").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // Without the right to make devices (as another user) the device is left out.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(200);
        _exit(files_copy(path("tree"), path("out/copy"), 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Without the right to switch users nothing was copied, so there is no outcome to judge.
    if (WEXITSTATUS(status) == 200)
        GTEST_SKIP() << "cannot become another user here";
    // The copy reports the failure of the one device, yet the next check finds the ordinary file
    // in place. One entry that cannot be made does not end the whole tree.
    EXPECT_EQ(WEXITSTATUS(status), RC_ACCESS_DENIED);
    EXPECT_EQ(read_file(path("out/copy/a")), "alpha");
    EXPECT_FALSE(exists(path("out/copy/null")));
}

// A fifo or device the copy has just made is put aside for a link to another file before
// the copy gives it its owner, mode and times: nothing of those reaches the file the link
// leads to, the link is left as it was put, and the rest of the tree is copied.
TEST_F(CopyTest, AnEntryReplacedByALinkOnceMadeLeavesTheLinksTargetAlone) {
    bool root = geteuid() == 0;
    write_file(path("secret"), "secret", 0600);
    set_mtime(path("secret"), 1200000000);
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    write_file(path("tree/a"), "alpha");
    ASSERT_EQ(mkfifo(path("tree/fifo").c_str(), 0666), 0);
    ASSERT_EQ(chmod(path("tree/fifo").c_str(), 0666), 0);
    std::vector<std::string> swapped = {"fifo"};
    if (root && mknod(path("tree/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        swapped.push_back("null");
    if (root) {
        // Another owner, so that the copy gives its entries away too.
        for (const std::string& name : swapped)
            ASSERT_EQ(lchown(path("tree/" + name).c_str(), 65534, 65534), 0);
    }
    set_mtime(path("tree/fifo"), 1000000000);
    std::string secret = path("secret");
    copy_set_made_hook([&](int dir_fd, const std::string& name) {
        if (std::find(swapped.begin(), swapped.end(), name) == swapped.end())
            return;
        ASSERT_EQ(symlinkat(secret.c_str(), dir_fd, "swap"), 0);
        ASSERT_EQ(renameat(dir_fd, "swap", dir_fd, name.c_str()), 0);
    });
    int rc = files_copy(path("tree"), path("copy"), 0);
    copy_set_made_hook(nullptr);
    EXPECT_NE(rc, RC_OK) << "an entry that is not the one made is not kept quiet";
    struct stat st;
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(read_file(secret), "secret");
    for (const std::string& name : swapped) {
        ASSERT_EQ(lstat(path("copy/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    EXPECT_EQ(read_file(path("copy/a")), "alpha");
}

// A second user who may write the directory a tree is copied into swaps each fifo the copy
// makes there for a link to a file of the first user's, as soon as it appears: however the
// two meet, that file's mode, owner and times never change.
TEST_F(CopyTest, ASecondUserSwappingLinksInDuringACopyChangesNoOtherFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    constexpr int FIFOS = 200;
    constexpr int ROUNDS = 10;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    write_file(path("secret"), "secret", 0600);
    set_mtime(path("secret"), 1200000000);
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    for (int i = 0; i < FIFOS; i++) {
        std::string fifo = path("tree/f" + std::to_string(i));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);
        // Owned by another user and with attributes of its own, as fifos in a real tree
        // may be, so that giving each its owner, attributes, mode and times takes a while.
        ASSERT_EQ(lchown(fifo.c_str(), 65534, 65534), 0);
        for (int n = 0; n < 16; n++) {
            std::string key = "trusted.note" + std::to_string(n);
            ASSERT_EQ(lsetxattr(fifo.c_str(), key.c_str(), "x", 1, 0), 0);
        }
    }
    // The order the copy makes them in: the order the directory lists them.
    std::vector<std::string> order;
    DIR* listing = opendir(path("tree").c_str());
    ASSERT_NE(listing, nullptr);
    while (dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == 'f')
            order.emplace_back(entry->d_name);
    }
    closedir(listing);
    std::string secret = path("secret");
    int swaps = 0;
    for (int round = 0; round < ROUNDS; round++) {
        std::string shared = path("shared" + std::to_string(round));
        ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
        pid_t racer = fork();
        ASSERT_GE(racer, 0);
        if (racer == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(1);
            int fd = open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            for (const std::string& name : order) {
                // The link is ready before the fifo appears, and goes in the moment it does.
                if (symlinkat(secret.c_str(), fd, ".swap") != 0)
                    _exit(1);
                struct stat st;
                while (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                }
                renameat(fd, ".swap", fd, name.c_str());
            }
            _exit(0);
        }
        files_copy(path("tree"), shared, COPY_REPLACE);
        // The racer waits for names a copy that stopped never makes.
        kill(racer, SIGKILL);
        int status;
        waitpid(racer, &status, 0);
        for (const std::string& name : order) {
            struct stat st;
            swaps += lstat((shared + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        }
        struct stat st;
        ASSERT_EQ(stat(secret.c_str(), &st), 0);
        ASSERT_EQ(st.st_mode & 07777, 0600u) << "round " << round;
        ASSERT_EQ(st.st_uid, 0u);
        ASSERT_EQ(st.st_mtim.tv_sec, 1200000000);
    }
    std::cout << swaps << " of " << FIFOS * ROUNDS << " fifos were swapped for links\n";
}

TEST_F(CopyTest, ProcFilesAreCopiedWholeThoughTheyReportNoSize) {
    struct stat st;
    ASSERT_EQ(stat("/proc/version", &st), 0);
    // This is the premise of the test: the file reports size 0 though it has contents. A copy that
    // read as many bytes as the size says would produce an empty file.
    ASSERT_EQ(st.st_size, 0);
    ASSERT_EQ(files_copy("/proc/version", path("version"), 0), RC_OK);
    std::string expected = read_file("/proc/version");
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(read_file(path("version")), expected);

    // This file changes from one read to the next, so the copy cannot be compared byte for byte.
    // Lines from its start and middle and the closing line feed show that it came over whole.
    ASSERT_EQ(files_copy("/proc/self/status", path("status"), 0), RC_OK);
    std::string status = read_file(path("status"));
    EXPECT_EQ(status.rfind("Name:", 0), 0u);
    EXPECT_NE(status.find("\nPid:"), std::string::npos);
    EXPECT_NE(status.find("\nVmRSS:"), std::string::npos);
    EXPECT_EQ(status.back(), '\n');
}

TEST_F(CopyTest, SparseFileKeepsItsHoles) {
    // 64 MiB in size, with two written blocks of 4096 bytes, at the start and at 32 MiB. The data
    // comes to 8192 bytes and the rest is holes.
    const off_t size = 64 << 20;
    int fd = open(path("sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    ASSERT_EQ(pwrite(fd, block.data(), block.size(), 0), 4096);
    ASSERT_EQ(pwrite(fd, block.data(), block.size(), 32 << 20), 4096);
    ASSERT_EQ(ftruncate(fd, size), 0); // a hole at the end too
    close(fd);
    ASSERT_EQ(files_copy(path("sparse"), path("copy"), 0), RC_OK);
    struct stat source, copy;
    ASSERT_EQ(stat(path("sparse").c_str(), &source), 0);
    ASSERT_EQ(stat(path("copy").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, size);
    // st_blocks counts units of 512 bytes, so the allowance of 64 is 32 KiB for differences in how
    // the copy is laid out.
    EXPECT_LE(copy.st_blocks, source.st_blocks + 64);
    // A second limit that does not depend on the source: less than 8 MiB may be allocated, where a
    // copy with its holes filled would take 64 MiB.
    EXPECT_LT(copy.st_blocks * 512, size / 8);
    // Holes read as zeros, so equal contents also show that both blocks landed at their right
    // offsets.
    EXPECT_EQ(read_file(path("copy")), read_file(path("sparse")));
}

TEST_F(CopyTest, FullDiskLeavesTheOldDestinationWholeAndNoPartialFile) {
    if (!mount_tmpfs("small", "256k"))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
    // 1 MiB against a file system of 256 KiB: the copy runs out of space part of the way through
    // the data, not at the start.
    std::string big(1 << 20, 'b');
    write_file(path("big"), big);
    write_file(path("small/old"), "the old destination");
    EXPECT_EQ(files_copy(path("big"), path("small/old"), COPY_REPLACE), RC_DISK_FULL);
    EXPECT_EQ(read_file(path("small/old")), "the old destination");
    EXPECT_EQ(files_copy(path("big"), path("small/new"), 0), RC_DISK_FULL);
    EXPECT_FALSE(exists(path("small/new")));
    // A tree that does not fit leaves nothing of itself.
    mkdir(path("tree").c_str(), 0755);
    write_file(path("tree/first"), "fits");
    write_file(path("tree/second"), big);
    EXPECT_EQ(files_copy(path("tree"), path("small/tree"), 0), RC_DISK_FULL);
    // The one entry is old. The small file first would have fitted, so if it was copied before the
    // disk filled up it has been removed again, together with the new directory.
    EXPECT_EQ(count_entries(path("small")), 1);
    // Filling an existing directory: what the failed copy made there is taken out again.
    mkdir(path("small/tree").c_str(), 0755);
    write_file(path("small/tree/mine"), "stays");
    EXPECT_EQ(files_copy(path("tree"), path("small/tree"), COPY_REPLACE), RC_DISK_FULL);
    // The entry is mine. Undoing a failed fill removes what this copy added and leaves what was
    // there before.
    EXPECT_EQ(count_entries(path("small/tree")), 1);
    EXPECT_EQ(read_file(path("small/tree/mine")), "stays");
    EXPECT_EQ(read_file(path("big")), big);
}

TEST_F(CopyTest, CodesForMissingAndLongNames) {
    write_file(path("src"), "x");
    struct Case {
        std::string source;
        std::string destination;
        int code;
    };
    const Case cases[] = {
        {path("vanished"), path("dst"), RC_FILE_NOT_FOUND},
        {path("nodir/src"), path("dst"), RC_PATH_NOT_FOUND},
        {path("src"), path("nodir/dst"), RC_PATH_NOT_FOUND},
        {path("src"), path(std::string(300, 'n')), RC_NAME_TOO_LONG},
    };
    // Each case expects the same code from copy and move. Since every call fails, src is still in
    // place for the next one.
    for (const Case& c : cases) {
        EXPECT_EQ(files_copy(c.source, c.destination, 0), c.code) << c.destination;
        EXPECT_EQ(files_move(c.source, c.destination, 0), c.code) << c.destination;
    }
    EXPECT_EQ(read_file(path("src")), "x");
}

TEST_F(CopyTest, TreeDeeperThanPathMaxIsCopiedMovedAndRemoved) {
    make_deep_tree(path("deep"));
    ASSERT_EQ(files_copy(path("deep"), path("copy"), 0), RC_OK);
    EXPECT_EQ(deep_tree_levels(path("copy")), deep_depth);
    // O_PATH gives a descriptor that serves as a starting point for names relative to it, which is
    // all that copy_remove_tree needs here.
    int top = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The copy goes first, so that the move that follows starts with the original alone and the
    // final count can be exact.
    EXPECT_EQ(copy_remove_tree(top, "copy"), RC_OK);
    EXPECT_FALSE(exists(path("copy")));
    if (mount_tmpfs("other", "16m")) {
        EXPECT_EQ(files_move(path("deep"), path("other/deep"), 0), RC_OK);
        EXPECT_EQ(deep_tree_levels(path("other/deep")), deep_depth);
        EXPECT_FALSE(exists(path("deep")));
        EXPECT_EQ(copy_remove_tree(top, "other/deep"), RC_OK);
    } else {
        EXPECT_EQ(copy_remove_tree(top, "deep"), RC_OK);
    }
    close(top);
    // What may remain is the mount point. Its presence is asked for and not assumed, because the
    // mount may have been unavailable.
    EXPECT_EQ(count_entries(dir), exists(path("other")) ? 1 : 0);
}

// The count of a copy goes to the bottom of a tree deeper than the levels it keeps open,
// and a side branch high above the deep one is counted once the way back up is taken.
TEST_F(CopyTest, TheCountReachesTheBottomOfADeepTree) {
    make_deep_tree(path("deep"));
    write_file(path("deep/zz_after"), "after the deep branch"); // listed after it, or before
    int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    CopyTally tally;
    copy_tally_add(&tally, top, "deep");
    while (copy_tally_step(&tally)) {
    }
    copy_tally_end(&tally);
    close(top);
    // The top, each level, the leaf and the side file.
    EXPECT_EQ(tally.entries, static_cast<uint64_t>(deep_depth) + 3);
    EXPECT_EQ(tally.bytes, 6u + 21u);
}

// With COPY_KEEP_CHANGED a file that grows, shrinks or is written while it is copied is
// copied as it was read, up to the size it began with (or its new end), and named once in
// the set; a move keeps such a source and counts it kept.
TEST_F(CopyTest, AChangingFileIsCopiedAsReadWhenAsked) {
    bool other = mount_tmpfs("other", "16m");
    struct Case {
        const char* name;
        void (*change)(int fd);
        size_t copied; // bytes the copy holds
    };
    const Case cases[] = {
        {"grows", [](int fd) { ASSERT_EQ(pwrite(fd, "more", 4, 1 << 20), 4); }, 1u << 20},
        {"shrinks", [](int fd) { ASSERT_EQ(ftruncate(fd, 100000), 0); }, 100000},
        {"rewritten", [](int fd) { ASSERT_EQ(pwrite(fd, "s", 1, 70000), 1); }, 1u << 20},
    };
    std::string data(1 << 20, 'd');
    for (size_t at = 0; at < data.size(); at += 4093)
        data[at] = static_cast<char>('a' + at % 19);
    for (const Case& c : cases) {
        for (bool move : {false, true}) {
            if (move && !other)
                continue;
            SCOPED_TRACE(std::string(c.name) + (move ? " (move)" : " (copy)"));
            write_file(path("src"), data);
            set_mtime(path("src"), 1000000000);
            CopySet set;
            FilesTransfer transfer;
            std::string destination = path(move ? "other/dst" : "dst");
            int rc = move ? files_move_begin_at(AT_FDCWD, path("src"), AT_FDCWD, destination,
                                                MOVE_KEEP_CHANGED, &set, &transfer)
                          : files_copy_begin_at(AT_FDCWD, path("src"), AT_FDCWD, destination,
                                                COPY_KEEP_CHANGED, &set, &transfer);
            ASSERT_EQ(rc, COPY_IN_PROGRESS);
            copy_set_step_bytes(transfer.job, 64 << 10);
            EXPECT_EQ(files_transfer_step(&transfer), COPY_IN_PROGRESS); // opened
            EXPECT_EQ(files_transfer_step(&transfer), COPY_IN_PROGRESS); // the first 64 KiB
            int fd = open(path("src").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            c.change(fd);
            close(fd);
            std::string now = read_file(path("src"));
            while ((rc = files_transfer_step(&transfer)) == COPY_IN_PROGRESS) {
            }
            EXPECT_EQ(rc, RC_OK);
            int source_rc = -1;
            EXPECT_EQ(files_transfer_end(&transfer, false, &source_rc), RC_OK);
            EXPECT_EQ(source_rc, RC_OK);
            // What was read: the first 64 KiB before the change, the rest after it.
            std::string expected = now.substr(0, c.copied);
            expected.replace(0, 64 << 10, data.substr(0, 64 << 10));
            EXPECT_EQ(read_file(destination), expected);
            EXPECT_EQ(set.changed.count, 1u);
            EXPECT_EQ(set.changed.paths, std::vector<std::string>{"src"});
            EXPECT_EQ(read_file(path("src")), now);
            EXPECT_EQ(set.kept.changed, move ? 1u : 0u);
            unlink(destination.c_str());
        }
    }
    // A file that another program appends to as fast as it can is not chased: the copy ends
    // at the size the file had when it began.
    write_file(path("src"), data);
    FilesTransfer transfer;
    CopySet set;
    ASSERT_EQ(files_copy_begin_at(AT_FDCWD, path("src"), AT_FDCWD, path("dst"), COPY_KEEP_CHANGED,
                                  &set, &transfer),
              COPY_IN_PROGRESS);
    copy_set_step_bytes(transfer.job, 64 << 10);
    int appender = open(path("src").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appender, 0);
    int rc;
    int steps = 0;
    while ((rc = files_transfer_step(&transfer)) == COPY_IN_PROGRESS && steps < 1000) {
        ASSERT_EQ(write(appender, data.data(), 256 << 10), 256 << 10);
        steps++;
    }
    close(appender);
    EXPECT_EQ(rc, RC_OK);
    EXPECT_LT(steps, 1000);
    int source_rc = -1;
    EXPECT_EQ(files_transfer_end(&transfer, false, &source_rc), RC_OK);
    EXPECT_EQ(read_file(path("dst")), data);
    EXPECT_EQ(set.changed.count, 1u);
}

// A copy cut short (the program killed) is carried on with COPY_RESUME: the files it had
// finished (the source's size and time) are not written again, a file that differs is
// replaced, what is missing is copied, and the directories it had made get their source's
// mode and times. A move carried on so removes the whole source, the files it had copied too.
TEST_F(CopyTest, AResumedCopyCarriesOnWhereItWasCut) {
    auto make_source = [&](const std::string& root) {
        ASSERT_EQ(mkdir(root.c_str(), 0750), 0);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0751), 0);
        write_file(root + "/done", "finished before the cut");
        write_file(root + "/sub/done", "also finished");
        write_file(root + "/differs", "the source's version");
        write_file(root + "/sub/missing", "not copied yet");
        set_mtime(root + "/done", 1000000000);
        set_mtime(root + "/sub/done", 1000000000);
        set_mtime(root + "/differs", 1000000000);
        set_mtime(root + "/sub", 1100000000);
        set_mtime(root, 1200000000);
    };
    // What the cut copy left: its directories as made (0700, their own times), two files
    // whole, one of another size.
    auto make_left = [&](const std::string& root) {
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
        write_file(root + "/done", "finished before the cut");
        write_file(root + "/sub/done", "also finished");
        write_file(root + "/differs", "partial");
        set_mtime(root + "/done", 1000000000);
        set_mtime(root + "/sub/done", 1000000000);
    };
    auto inode = [](const std::string& name) {
        struct stat st;
        return stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto check_copy = [&](const std::string& root) {
        EXPECT_EQ(read_file(root + "/done"), "finished before the cut");
        EXPECT_EQ(read_file(root + "/sub/done"), "also finished");
        EXPECT_EQ(read_file(root + "/differs"), "the source's version");
        EXPECT_EQ(read_file(root + "/sub/missing"), "not copied yet");
        struct stat st;
        ASSERT_EQ(stat((root + "/sub").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
        ASSERT_EQ(stat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    };
    make_source(path("tree"));
    make_left(path("copy"));
    ino_t done = inode(path("copy/done"));
    ino_t sub_done = inode(path("copy/sub/done"));
    // Without it the destination is refused, as any existing one.
    EXPECT_EQ(files_copy(path("tree"), path("copy"), 0), RC_ACCESS_DENIED);
    CopySet set;
    EXPECT_EQ(files_copy(path("tree"), path("copy"), COPY_RESUME, &set), RC_OK);
    check_copy(path("copy"));
    EXPECT_EQ(inode(path("copy/done")), done);
    EXPECT_EQ(inode(path("copy/sub/done")), sub_done);
    // A file alone, finished before the cut, is taken as copied.
    ino_t file = inode(path("copy/done"));
    EXPECT_EQ(files_copy(path("tree/done"), path("copy/done"), COPY_RESUME), RC_OK);
    EXPECT_EQ(inode(path("copy/done")), file);

    if (!mount_tmpfs("other", "16m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
    make_left(path("other/tree"));
    done = inode(path("other/tree/done"));
    int source_rc = -1;
    EXPECT_EQ(files_move_reporting(path("tree"), path("other/tree"), MOVE_RESUME, &source_rc),
              RC_OK);
    EXPECT_EQ(source_rc, RC_OK);
    check_copy(path("other/tree"));
    EXPECT_EQ(inode(path("other/tree/done")), done);
    EXPECT_FALSE(exists(path("tree")));
}

TEST_F(CopyTest, MoveRenamesWithoutReplacingUnlessAsked) {
    write_file(path("src"), "moving");
    write_file(path("dst"), "in the way");
    EXPECT_EQ(files_move(path("src"), path("dst"), 0), RC_ACCESS_DENIED);
    EXPECT_EQ(read_file(path("dst")), "in the way");
    EXPECT_EQ(files_move(path("src"), path("dst"), MOVE_REPLACE), RC_OK);
    EXPECT_EQ(read_file(path("dst")), "moving");
    EXPECT_FALSE(exists(path("src")));

    make_tree(path("tree"));
    mkdir(path("full").c_str(), 0755);
    write_file(path("full/file"), "x");
    // Replace covers an empty directory or a file, not a directory with something in it. Neither a
    // tree nor a file may take the place of full.
    EXPECT_EQ(files_move(path("tree"), path("full"), MOVE_REPLACE), RC_ACCESS_DENIED);
    EXPECT_EQ(files_move(path("dst"), path("full"), MOVE_REPLACE), RC_ACCESS_DENIED);
    EXPECT_EQ(files_move(path("tree"), path("dst"), MOVE_REPLACE), RC_OK);
    expect_tree(path("dst"));
    EXPECT_EQ(read_file(path("full/file")), "x");
}

TEST_F(CopyTest, MoveToAnotherFileSystemCopiesThenRemovesTheSource) {
    if (!mount_tmpfs("other", "4m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
    write_file(path("file"), "a file");
    ASSERT_EQ(symlink("file", path("link").c_str()), 0);
    make_tree(path("tree"));
    // The file goes before the link. The link's relative target then finds the moved file beside
    // it, and reading through the link below gives its contents.
    EXPECT_EQ(files_move(path("file"), path("other/file"), 0), RC_OK);
    EXPECT_EQ(files_move(path("link"), path("other/link"), 0), RC_OK);
    EXPECT_EQ(files_move(path("tree"), path("other/tree"), 0), RC_OK);
    EXPECT_EQ(read_file(path("other/file")), "a file");
    EXPECT_EQ(read_file(path("other/link")), "a file");
    expect_tree(path("other/tree"));
    // The mount point is the one entry left: the file, the link and the tree are all gone from the
    // source side.
    EXPECT_EQ(count_entries(dir), 1);

    // Replacing happens only once the copy is complete.
    write_file(path("again"), "newer");
    EXPECT_EQ(files_move(path("again"), path("other/file"), 0), RC_ACCESS_DENIED);
    EXPECT_EQ(files_move(path("again"), path("other/file"), MOVE_REPLACE), RC_OK);
    EXPECT_EQ(read_file(path("other/file")), "newer");
    EXPECT_FALSE(exists(path("again")));

    // A directory moved over there replaces an empty directory, never a full one.
    make_tree(path("tree2"));
    ASSERT_EQ(mkdir(path("other/empty").c_str(), 0755), 0);
    EXPECT_EQ(files_move(path("tree2"), path("other/tree"), MOVE_REPLACE), RC_ACCESS_DENIED);
    // Without replace even an empty directory counts as an existing destination and is refused.
    EXPECT_EQ(files_move(path("tree2"), path("other/empty"), 0), RC_ACCESS_DENIED);
    EXPECT_EQ(files_move(path("tree2"), path("other/empty"), MOVE_REPLACE), RC_OK);
    expect_tree(path("other/empty"));
    expect_tree(path("other/tree"));
    EXPECT_FALSE(exists(path("tree2")));

    // A move that does not fit leaves the source whole and nothing at the destination.
    std::string big(5 << 20, 'b');
    write_file(path("big"), big);
    EXPECT_EQ(files_move(path("big"), path("other/file"), MOVE_REPLACE), RC_DISK_FULL);
    EXPECT_EQ(read_file(path("big")), big);
    EXPECT_EQ(read_file(path("other/file")), "newer");
    // The four are file, link, tree and empty. The move that failed left no partial file beside
    // them.
    EXPECT_EQ(count_entries(path("other")), 4);
}

// A file that grows, shrinks or is written while it is copied fails: the copy is removed
// and, for a move, the source stays as it now is.
TEST_F(CopyTest, AFileThatChangesWhileItIsCopiedFailsAndLeavesNoCopy) {
    bool other = mount_tmpfs("other", "16m");
    struct Case {
        const char* name;
        void (*change)(int fd);
    };
    const Case cases[] = {
        {"grows", [](int fd) { ASSERT_EQ(pwrite(fd, "more", 4, 1 << 20), 4); }},
        {"shrinks", [](int fd) { ASSERT_EQ(ftruncate(fd, 100000), 0); }},
        {"rewritten", [](int fd) { ASSERT_EQ(pwrite(fd, "s", 1, 0), 1); }},
    };
    std::string data(1 << 20, 's');
    for (const Case& c : cases) {
        for (bool move : {false, true}) {
            if (move && !other)
                continue;
            SCOPED_TRACE(std::string(c.name) + (move ? " (move)" : " (copy)"));
            write_file(path("src"), data);
            set_mtime(path("src"), 1000000000);
            FilesTransfer transfer;
            std::string destination = path(move ? "other/dst" : "dst");
            int rc = move ? files_move_begin_at(AT_FDCWD, path("src"), AT_FDCWD, destination, 0,
                                                nullptr, &transfer)
                          : files_copy_begin_at(AT_FDCWD, path("src"), AT_FDCWD, destination, 0,
                                                nullptr, &transfer);
            ASSERT_EQ(rc, COPY_IN_PROGRESS);
            copy_set_step_bytes(transfer.job, 64 << 10);
            EXPECT_EQ(files_transfer_step(&transfer), COPY_IN_PROGRESS); // opened
            EXPECT_EQ(files_transfer_step(&transfer), COPY_IN_PROGRESS); // the first 64 KiB
            int fd = open(path("src").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            c.change(fd);
            close(fd);
            std::string now = read_file(path("src"));
            files_clear_cause();
            while ((rc = files_transfer_step(&transfer)) == COPY_IN_PROGRESS) {
            }
            EXPECT_EQ(rc, RC_GENERAL_FAILURE);
            EXPECT_EQ(files_last_cause(), CAUSE_CHANGED);
            int source_rc = -1;
            EXPECT_EQ(files_transfer_end(&transfer, false, &source_rc), RC_GENERAL_FAILURE);
            EXPECT_EQ(source_rc, RC_OK);
            EXPECT_FALSE(exists(destination));
            EXPECT_EQ(read_file(path("src")), now);
        }
    }
    EXPECT_EQ(count_entries(dir), other ? 2 : 1);
}

// A move to another file system removes of its source only what it copied: a file saved
// anew under a copied name (a new version renamed over it), a file written to, and files
// added meanwhile stay, counted with the first of them named; the rest goes.
TEST_F(CopyTest, AMoveRemovesOnlyWhatItCopied) {
    if (!mount_tmpfs("other", "16m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tree/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tree/done").c_str(), 0755), 0);
    write_file(path("tree/saved"), "first version");
    write_file(path("tree/written"), "as copied");
    write_file(path("tree/sub/same"), "unchanged");
    write_file(path("tree/done/same"), "unchanged");
    ASSERT_EQ(symlink("saved", path("tree/link").c_str()), 0);
    CopySet set;
    FilesTransfer transfer;
    ASSERT_EQ(files_move_begin_at(AT_FDCWD, path("tree"), AT_FDCWD, path("other/tree"), 0, &set,
                                  &transfer),
              COPY_IN_PROGRESS);
    // Every entry below the top is copied; the top directory itself is not finished yet.
    CopyProgress progress;
    do {
        ASSERT_EQ(files_transfer_step(&transfer), COPY_IN_PROGRESS);
        copy_progress(transfer.job, &progress);
    } while (progress.files_copied < 7);
    write_file(path("tree/.saved.new"), "second version");
    ASSERT_EQ(rename(path("tree/.saved.new").c_str(), path("tree/saved").c_str()), 0);
    write_file(path("tree/written"), "written again");
    write_file(path("tree/sub/added"), "new");
    write_file(path("tree/added"), "new");
    int rc;
    while ((rc = files_transfer_step(&transfer)) == COPY_IN_PROGRESS) {
    }
    ASSERT_EQ(rc, RC_OK);
    int source_rc = -1;
    EXPECT_EQ(files_transfer_end(&transfer, false, &source_rc), RC_OK);
    EXPECT_EQ(source_rc, RC_OK);
    EXPECT_EQ(read_file(path("other/tree/saved")), "first version");
    EXPECT_EQ(read_file(path("other/tree/written")), "as copied");
    EXPECT_FALSE(exists(path("other/tree/added")));
    EXPECT_EQ(read_file(path("tree/saved")), "second version");
    EXPECT_EQ(read_file(path("tree/written")), "written again");
    EXPECT_EQ(read_file(path("tree/added")), "new");
    EXPECT_EQ(read_file(path("tree/sub/added")), "new");
    EXPECT_FALSE(exists(path("tree/sub/same")));
    EXPECT_FALSE(exists(path("tree/done")));
    EXPECT_FALSE(exists(path("tree/link")));
    EXPECT_EQ(count_entries(path("tree")), 4); // saved, written, added, sub
    EXPECT_EQ(count_entries(path("tree/sub")), 1);
    EXPECT_EQ(set.kept.changed, 2u);
    EXPECT_EQ(set.kept.added, 2u);
    EXPECT_FALSE(set.kept.first.empty());

    // One file saved anew while it is copied: the new version stays, named alone.
    std::string old_version(1 << 20, 'o');
    write_file(path("file"), old_version);
    set = CopySet();
    ASSERT_EQ(files_move_begin_at(AT_FDCWD, path("file"), AT_FDCWD, path("other/file"), 0, &set,
                                  &transfer),
              COPY_IN_PROGRESS);
    copy_set_step_bytes(transfer.job, 64 << 10);
    EXPECT_EQ(files_transfer_step(&transfer), COPY_IN_PROGRESS);
    EXPECT_EQ(files_transfer_step(&transfer), COPY_IN_PROGRESS);
    write_file(path("file.new"), "new version");
    ASSERT_EQ(rename(path("file.new").c_str(), path("file").c_str()), 0);
    while ((rc = files_transfer_step(&transfer)) == COPY_IN_PROGRESS) {
    }
    ASSERT_EQ(rc, RC_OK);
    EXPECT_EQ(files_transfer_end(&transfer, false, &source_rc), RC_OK);
    EXPECT_EQ(source_rc, RC_OK);
    EXPECT_EQ(read_file(path("other/file")), old_version);
    EXPECT_EQ(read_file(path("file")), "new version");
    EXPECT_EQ(set.kept.changed, 1u);
    EXPECT_EQ(set.kept.added, 0u);
    EXPECT_EQ(set.kept.first, "file");
    EXPECT_FALSE(set.kept.first_added);
}

// A file system whose reads return less than asked (as a flaky network file system may):
// the kernel takes the short answer for the end of the file. A copy that ends short of
// the size the file had fails and leaves nothing; a move keeps its source whole.
TEST_F(CopyTest, AShortReadIsNotTheEndOfAFile) {
    ASSERT_EQ(mkdir(path("source").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("mount").c_str(), 0755), 0);
    std::string big(5 << 20, 'b');
    for (size_t at = 0; at < big.size(); at += 997)
        big[at] = static_cast<char>('a' + at % 23);
    write_file(path("source/big"), big);
    write_file(path("source/small"), std::string(500, 's'));
    ASSERT_EQ(mkdir(path("source/tree").c_str(), 0755), 0);
    write_file(path("source/tree/small"), "whole");
    write_file(path("source/tree/big"), big);
    stall_fs::Mount mount;
    mount.max_read = 1000;
    std::string why = mount.start(path("source"), path("mount"));
    if (!why.empty())
        GTEST_SKIP() << "FUSE test skipped: " << why;
    // What fits in one answer is whole.
    EXPECT_EQ(files_copy(path("mount/small"), path("small"), 0), RC_OK);
    EXPECT_EQ(read_file(path("small")), std::string(500, 's'));
    for (const char* name : {"big", "tree"}) {
        SCOPED_TRACE(name);
        std::string source = path("mount/") + name;
        files_clear_cause();
        EXPECT_EQ(files_copy(source, path("copy"), 0), RC_GENERAL_FAILURE);
        EXPECT_EQ(files_last_cause(), CAUSE_CHANGED);
        EXPECT_FALSE(exists(path("copy")));
        files_clear_cause();
        EXPECT_EQ(files_move(source, path("moved"), 0), RC_GENERAL_FAILURE);
        EXPECT_EQ(files_last_cause(), CAUSE_CHANGED);
        EXPECT_FALSE(exists(path("moved")));
    }
    mount.end();
    EXPECT_EQ(read_file(path("source/big")), big);
    EXPECT_EQ(read_file(path("source/tree/big")), big);
    EXPECT_EQ(read_file(path("source/tree/small")), "whole");
}

TEST_F(CopyTest, CancelledJobLeavesNothingAndTheOldDestinationWhole) {
    // Large enough that two steps get into the data without finishing it. The progress checks
    // below depend on the job being caught in that state.
    std::string big(48 << 20, 'c');
    write_file(path("big"), big);
    write_file(path("old"), "old contents");
    // The first round has no destination yet, the second replaces an existing one. Cancelling must
    // leave both as they were.
    for (const char* destination : {"new", "old"}) {
        CopyJob* job = nullptr;
        ASSERT_EQ(copy_begin(path("big"), path(destination), COPY_REPLACE, &job), COPY_IN_PROGRESS);
        ASSERT_EQ(copy_step(job), COPY_IN_PROGRESS);
        ASSERT_EQ(copy_step(job), COPY_IN_PROGRESS);
        CopyProgress progress;
        copy_progress(job, &progress);
        EXPECT_GT(progress.bytes_copied, 0u);
        EXPECT_LT(progress.bytes_copied, big.size());
        EXPECT_EQ(progress.file_bytes_size, big.size());
        EXPECT_EQ(progress.current, "big");
        // Ending a job that has not finished cancels it, and that is reported as a failure.
        EXPECT_EQ(copy_end(job), RC_GENERAL_FAILURE);
    }
    EXPECT_FALSE(exists(path("new")));
    EXPECT_EQ(read_file(path("old")), "old contents");
    EXPECT_EQ(count_entries(dir), 2);
}

// Runs a copy job in a child process that is killed (SIGKILL) in the middle of a large
// file, as a crash or an impatient user would. True when the child died that way.
bool copy_killed_midway(const std::string& source, const std::string& destination,
                        unsigned option) {
    // The copy runs in a child so that the kill hits a real process with real open files. Exit
    // codes 1 to 3 mark a job that did not start, ended too early or moved no data, and each makes
    // the function return false.
    pid_t child = fork();
    if (child == 0) {
        CopyJob* job = nullptr;
        if (copy_begin(source, destination, option, &job) != COPY_IN_PROGRESS)
            _exit(1);
        for (int step = 0; step < 8; step++) {
            if (copy_step(job) != COPY_IN_PROGRESS)
                _exit(2);
            CopyProgress progress;
            copy_progress(job, &progress);
            // The kill waits until some bytes of the current file are done, so that an unfinished
            // file certainly exists. SIGKILL cannot be caught, so no cleanup code gets to run.
            if (progress.file_bytes_done > 0)
                kill(getpid(), SIGKILL);
        }
        _exit(3);
    }
    int status = 0;
    // A failed fork gives -1 and is turned away before waitpid, where -1 would mean waiting for
    // any child.
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(CopyTest, KilledCopyLeavesNothingUnderAnyName) {
    std::string big(64 << 20, 'k');
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    write_file(path("tree/small"), "whole");
    write_file(path("tree/zbig"), big);
    bool other = mount_tmpfs("other", "128m");
    struct Case {
        std::string source;
        std::string destination; // within dir
        unsigned option;
        int entries_after; // in the destination's directory
    };
    // The 2 stands for tree and old in the top directory, the 1 further down for old on the other
    // file system. With the mount present the top directory also holds other, which the check
    // adds: 2 + 1 = 3 for the first case.
    std::vector<Case> cases = {
        {path("tree/zbig"), "new", 0, 2},            // a fresh copy
        {path("tree/zbig"), "old", COPY_REPLACE, 2}, // replacing a file
        {path("tree/zbig"), "old", COPY_AS_MOVE | COPY_REPLACE, 2},
    };
    if (other) {
        // A move to another file system, fresh and replacing.
        cases.push_back({path("tree/zbig"), "other/new", COPY_AS_MOVE, 1});
        cases.push_back({path("tree/zbig"), "other/old", COPY_AS_MOVE | COPY_REPLACE, 1});
    } else {
        std::cout << "no tmpfs here: the moves to another file system are left out\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination + " option " + std::to_string(c.option));
        // The old destinations are written afresh for each case, so damage from one case cannot
        // pass for the result of another.
        write_file(path("old"), "old contents");
        if (other)
            write_file(path("other/old"), "old contents");
        ASSERT_TRUE(copy_killed_midway(c.source, path(c.destination), c.option));
        EXPECT_FALSE(exists(path("new")));
        EXPECT_FALSE(exists(path("other/new")));
        EXPECT_EQ(read_file(path("old")), "old contents");
        std::string parent = path(c.destination).substr(0, path(c.destination).rfind('/'));
        EXPECT_EQ(count_entries(parent),
                  c.entries_after + (parent == dir && exists(path("other"))));
    }
    // A tree killed in the middle of a file holds only whole files.
    ASSERT_TRUE(copy_killed_midway(path("tree"), path("copy"), 0));
    EXPECT_FALSE(exists(path("copy/zbig")));
    // The order in which a directory is listed is not fixed, so small may or may not have been
    // copied when the kill came. If it is there it has to be complete.
    bool small = exists(path("copy/small"));
    if (small) {
        EXPECT_EQ(read_file(path("copy/small")), "whole");
    }
    EXPECT_EQ(count_entries(path("copy")), small ? 1 : 0);
    EXPECT_EQ(read_file(path("tree/zbig")), big);
}

TEST_F(CopyTest, JobStepsUntilDoneAndReportsProgress) {
    make_tree(path("tree"));
    CopyJob* job = nullptr;
    ASSERT_EQ(copy_begin(path("tree"), path("copy"), 0, &job), COPY_IN_PROGRESS);
    int rc;
    int steps = 0;
    // The counter covers the calls that left the job unfinished. The call that returns the final
    // result is not in it.
    while ((rc = copy_step(job)) == COPY_IN_PROGRESS)
        steps++;
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(copy_step(job), RC_OK); // a finished job keeps its result
    CopyProgress progress;
    copy_progress(job, &progress);
    // "alpha" has 5 bytes and "beta" has 4. Links, the fifo and directories add nothing to the
    // byte count.
    EXPECT_EQ(progress.bytes_copied, 9u);
    EXPECT_EQ(progress.files_copied, 7u); // 2 files, 2 links, a fifo, 2 directories
    // Seven entries, if no step finishes more than one of them, need at least six unfinished steps
    // before the last.
    EXPECT_GE(steps, 6);
    EXPECT_EQ(copy_end(job), RC_OK);
    expect_tree(path("copy"));

    EXPECT_EQ(copy_begin(path("tree"), path("copy"), 0, &job), RC_ACCESS_DENIED);
    // A job that could not start sets the pointer to null, so there is nothing to step or end.
    EXPECT_EQ(job, nullptr);
}

// Descriptors this process has open.
int open_descriptors() {
    // Listing the directory takes a descriptor of its own, which shows up in the count and is
    // subtracted.
    return files_test::count_entries("/proc/self/fd") - 1;
}

TEST_F(CopyTest, NoDescriptorIsLeftOpenWhateverTheOutcome) {
    make_tree(path("tree"));
    write_file(path("file"), "x");
    // Taken after the trees are built. The calls that follow cover success, refusal, missing
    // names, a move and a cancelled job, and the count at the end has to be the same.
    int before = open_descriptors();
    EXPECT_EQ(files_copy(path("tree"), path("copy"), 0), RC_OK);
    EXPECT_EQ(files_copy(path("tree"), path("copy"), 0), RC_ACCESS_DENIED);
    EXPECT_EQ(files_copy(path("tree"), path("copy"), COPY_REPLACE), RC_OK);
    EXPECT_EQ(files_copy(path("tree"), path("tree/sub/x"), 0), RC_SHARING_VIOLATION);
    EXPECT_EQ(files_copy(path("missing"), path("x"), 0), RC_FILE_NOT_FOUND);
    EXPECT_EQ(files_copy(path("file"), path("nodir/x"), 0), RC_PATH_NOT_FOUND);
    EXPECT_EQ(files_move(path("copy"), path("moved"), 0), RC_OK);
    EXPECT_EQ(files_move(path("tree"), path("tree/sub/moved"), 0), RC_SHARING_VIOLATION);
    CopyJob* job = nullptr;
    ASSERT_EQ(copy_begin(path("tree"), path("cancelled"), 0, &job), COPY_IN_PROGRESS);
    EXPECT_EQ(copy_step(job), COPY_IN_PROGRESS);
    EXPECT_EQ(copy_step(job), COPY_IN_PROGRESS);
    copy_end(job);
    EXPECT_FALSE(exists(path("cancelled")));
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace

namespace {

// Everything a copy is to keep of a tree, one line per entry in name order: kind, mode,
// owner, group, times to the nanosecond, link target, extended attributes (ACLs among
// them) and which earlier entry it is the same file as. Directory sizes, which differ
// between file systems, are left out, and extended attributes when with_xattrs is false.
void describe(const std::string& root, const std::string& relative, bool with_xattrs,
              std::map<std::pair<dev_t, ino_t>, std::string>* seen, std::string* out) {
    std::string full = relative.empty() ? root : root + "/" + relative;
    struct stat st;
    // An entry that is absent becomes a line of text, so a missing copy shows up as a difference
    // in the comparison and does not stop the walk.
    if (lstat(full.c_str(), &st) != 0) {
        *out += relative + " missing\n";
        return;
    }
    // st_mode holds the type of the entry as well as its permissions: a regular file with mode
    // 0640 prints as 33184, which is 0100640 in octal.
    std::string line = (relative.empty() ? "." : relative) + " " + std::to_string(st.st_mode) +
                       " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " m" +
                       std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " a" +
                       std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec);
    if (!S_ISDIR(st.st_mode))
        line += " size " + std::to_string(st.st_size);
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX] = {};
        readlink(full.c_str(), target, sizeof target - 1);
        line += " -> " + std::string(target);
    }
    if (with_xattrs) {
        char names[65536];
        // The names come back one after another, each ended by a zero byte, and the loop below
        // steps from one to the next. On a file system without extended attributes the call
        // returns -1 and the loop does not run.
        ssize_t length = llistxattr(full.c_str(), names, sizeof names);
        std::vector<std::string> keys;
        for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1)
            keys.emplace_back(names + at);
        // File systems list attributes in their own order. Sorting keeps equal sets equal as text.
        std::sort(keys.begin(), keys.end());
        for (const std::string& key : keys) {
            char value[65536];
            ssize_t size = lgetxattr(full.c_str(), key.c_str(), value, sizeof value);
            line += " " + key + "=" + std::to_string(size) + ":";
            for (ssize_t i = 0; i < size; i++)
                line += "0123456789abcdef"[(value[i] >> 4) & 15];
        }
    }
    // Directories are left out because their link count depends on their subdirectories and on the
    // file system, not on hard links.
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
        // Device and inode identify the file within this walk but are not printed, since a copy
        // has other numbers. What goes into the text is the path of the earlier entry with the
        // same identity.
        auto key = std::make_pair(st.st_dev, st.st_ino);
        if (seen->count(key) != 0)
            line += " same as " + (*seen)[key];
        else
            (*seen)[key] = relative;
        // The full number of names is printed too, so a link to something outside the tree shows
        // up even when one name is seen inside it.
        line += " names " + std::to_string(st.st_nlink);
    }
    *out += line + "\n";
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(full.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            // Closed before the recursion starts, so a deep tree does not hold one open directory
            // for each level.
            closedir(dir);
        }
        // Sorting makes the lines comparable between file systems and also settles which name of a
        // hard-linked file comes first and serves as the reference.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            describe(root, relative.empty() ? name : relative + "/" + name, with_xattrs, seen, out);
    }
}

std::string tree_signature(const std::string& root, bool with_xattrs = true) {
    // Each signature starts with an empty map, so "same as" refers to entries of the same tree.
    std::map<std::pair<dev_t, ino_t>, std::string> seen;
    std::string out;
    describe(root, "", with_xattrs, &seen, &out);
    return out;
}

// Runs a command of the shell; true when it succeeded.
bool run(const std::string& command) {
    return system(command.c_str()) == 0;
}

bool have_setfacl() {
    return run("command -v setfacl >/dev/null 2>&1");
}

// Sets the modification time of an entry with nanoseconds.
void set_times(const std::string& name, long nanoseconds) {
    // UTIME_OMIT leaves the access time alone. The fixed second with chosen nanoseconds reveals a
    // copy that rounds times to whole seconds or microseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
}

// Sets the access time of every entry of a tree an hour ahead (with nanoseconds), after
// its last change: reading the tree then leaves it as it is, so that a copy can be compared
// with the source to the nanosecond.
void freeze_access_times(const std::string& root) {
    nftw(
        root.c_str(),
        [](const char* name, const struct stat*, int, struct FTW*) {
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            // Under the usual relatime rule a read updates the access time when it is not later
            // than the last change, or is a day old. A time one hour ahead is neither, so reading
            // does not move it. The modification time is left as it is.
            struct timespec times[2] = {{now.tv_sec + 3600, 987654321}, {0, UTIME_OMIT}};
            utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW);
            return 0;
        },
        16, FTW_PHYS);
}

void set_xattr(const std::string& name, const char* key, const std::string& value) {
    ASSERT_EQ(lsetxattr(name.c_str(), key, value.data(), value.size(), 0), 0)
        << name << " " << key << ": " << strerror(errno);
}

// One kind of attribute: how a source tree holding it is made.
struct AttributeCase {
    const char* kind;
    bool needs_root;
    bool needs_acl_tools;
    // Called with a path that does not exist yet: each maker starts by creating that directory
    // itself.
    void (*make)(const std::string& root);
};

const AttributeCase attribute_cases[] = {
    {"mode and times to the nanosecond", false, false,
     [](const std::string& root) {
         ASSERT_EQ(mkdir(root.c_str(), 0751), 0);
         write_file(root + "/file", "data", 0641);
         ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
         write_file(root + "/sub/inner", "inner", 0600);
         ASSERT_EQ(symlink("../file", (root + "/sub/link").c_str()), 0);
         ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0620), 0);
         // The umask applies to mkfifo as well: under 022 the mode 0620 would become 0600. The
         // chmod restores the group's write bit.
         ASSERT_EQ(chmod((root + "/fifo").c_str(), 0620), 0);
         // The directories come after their contents, and the empty name stands for the top.
         // Adding an entry after its directory was stamped would change that directory's time
         // again.
         for (const char* name : {"file", "sub/inner", "sub/link", "fifo", "sub", ""})
             set_times(root + "/" + name, 123456789);
     }},
    {"owner, group and set-id bits", true, false,
     [](const std::string& root) {
         ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
         write_file(root + "/setuid", "x", 0755);
         ASSERT_EQ(chown((root + "/setuid").c_str(), 65534, 65534), 0);
         ASSERT_EQ(chmod((root + "/setuid").c_str(), 06755), 0);
         write_file(root + "/group", "x", 0640);
         ASSERT_EQ(chown((root + "/group").c_str(), 0, 65534), 0);
         ASSERT_EQ(mkdir((root + "/shared").c_str(), 0755), 0);
         ASSERT_EQ(chown((root + "/shared").c_str(), 65534, 65534), 0);
         // As with the file above, the mode is set after the owner. On a directory the
         // set-group-id bit also makes new entries take the directory's group, so the chmod comes
         // once the ownership is settled.
         ASSERT_EQ(chmod((root + "/shared").c_str(), 02775), 0);
         ASSERT_EQ(symlink("setuid", (root + "/link").c_str()), 0);
         // lchown changes the link itself. chown would follow it and change setuid, clearing the
         // bits set above.
         ASSERT_EQ(lchown((root + "/link").c_str(), 65534, 65534), 0);
     }},
    {"user extended attributes", false, false,
     [](const std::string& root) {
         ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
         write_file(root + "/notes.txt", "notes");
         set_xattr(root + "/notes.txt", "user.origin", "the scanner");
         set_xattr(root + "/notes.txt", "user.big", std::string(2000, 'v'));
         // An attribute with an empty value is still present: its signature is "user.empty=0:". A
         // copy that took size 0 to mean absent would lose it.
         set_xattr(root + "/notes.txt", "user.empty", "");
         ASSERT_EQ(mkdir((root + "/dir").c_str(), 0755), 0);
         set_xattr(root + "/dir", "user.tag", "a directory");
         set_xattr(root, "user.tag", "the top");
     }},
    {"trusted extended attributes, on links too", true, false,
     [](const std::string& root) {
         ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
         write_file(root + "/file", "x");
         set_xattr(root + "/file", "trusted.qz", "file");
         ASSERT_EQ(symlink("file", (root + "/link").c_str()), 0);
         // Linux does not allow user attributes on symbolic links, so the trusted namespace, which
         // needs privilege, is used to give a link one.
         set_xattr(root + "/link", "trusted.qz", "link");
     }},
    {"access and default ACLs", false, true,
     [](const std::string& root) {
         ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
         write_file(root + "/shared.txt", "x", 0640);
         // With named entries present the group bits of the mode show the ACL mask. setfacl
         // recomputes it as the union of the entries, rw here, so the mode reads 0660 and no
         // longer 0640.
         ASSERT_TRUE(run("setfacl -m u:65534:rw,g:65534:r '" + root + "/shared.txt'"));
         ASSERT_EQ(mkdir((root + "/inbox").c_str(), 0750), 0);
         ASSERT_TRUE(run("setfacl -m u:65534:rwx -d -m u:65534:rx '" + root + "/inbox'"));
         write_file(root + "/inbox/letter", "x", 0600); // its ACL comes from the default
         // A file without an ACL is part of the case: its copy must stay without one even in a
         // destination that hands out a default ACL.
         write_file(root + "/plain", "x", 0644);
     }},
    {"hard links", false, false,
     [](const std::string& root) {
         ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
         ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
         write_file(root + "/a", "three names");
         ASSERT_EQ(link((root + "/a").c_str(), (root + "/sub/b").c_str()), 0);
         // a, sub/b and z are one file with names in two directories, so the link has to be
         // remembered across directories and not just within one.
         ASSERT_EQ(link((root + "/a").c_str(), (root + "/z").c_str()), 0);
         write_file(root + "/sub/pair", "two names");
         ASSERT_EQ(link((root + "/sub/pair").c_str(), (root + "/sub/pair2").c_str()), 0);
         ASSERT_EQ(symlink("a", (root + "/link").c_str()), 0);
         // On Linux link does not follow a symbolic link, so this makes a second name for the link
         // itself. Links can be hard-linked files too.
         ASSERT_EQ(link((root + "/link").c_str(), (root + "/link2").c_str()), 0);
         write_file(root + "/single", "one name");
     }},
};

// When the source entries of the merge tests were made.
constexpr time_t WHEN = 1500000000;

// A tree copied or moved onto an existing one: each entry already there is asked about.
class MergeTest : public CopyTest {
  protected:
    // The source tree and a destination that already has some of its entries: a (made at
    // a_time), sub/b (older than the source's), sub/deep/c (newer), a file dirslot where
    // the source has a directory, a directory slot where the source has a file, and other,
    // which the source has not.
    void make_pair(const std::string& from, const std::string& to, time_t a_time) {
        ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((from + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((from + "/sub/deep").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((from + "/dirslot").c_str(), 0755), 0);
        write_file(from + "/a", "new a");
        write_file(from + "/sub/b", "new b");
        write_file(from + "/sub/deep/c", "new c");
        write_file(from + "/dirslot/d", "new d");
        write_file(from + "/slot", "new slot");
        write_file(from + "/fresh", "fresh");
        for (const char* name : {"a", "sub/b", "sub/deep/c", "dirslot", "slot", "fresh"})
            set_mtime(from + "/" + name, WHEN);
        ASSERT_EQ(mkdir(to.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((to + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((to + "/sub/deep").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((to + "/slot").c_str(), 0755), 0);
        write_file(to + "/a", "old a");
        write_file(to + "/sub/b", "old b");
        write_file(to + "/sub/deep/c", "old c");
        write_file(to + "/dirslot", "old dirslot");
        write_file(to + "/slot/x", "x");
        write_file(to + "/other", "other");
        set_mtime(to + "/a", a_time);
        set_mtime(to + "/sub/b", WHEN - 100);
        set_mtime(to + "/sub/deep/c", WHEN + 100);
        set_mtime(to + "/dirslot", WHEN - 100);
    }

    // Steps a begun transfer to its end, answering each question by answer; the paths
    // asked about go to *asked in turn, "!" before one that cannot be replaced.
    static int run_answering(FilesTransfer* transfer, int rc,
                             const std::function<CopyAnswer(const CopyQuestion&)>& answer,
                             std::vector<std::string>* asked) {
        while (rc == COPY_IN_PROGRESS || rc == COPY_ASKS) {
            if (rc == COPY_ASKS) {
                CopyQuestion question;
                EXPECT_TRUE(files_transfer_question(transfer, &question));
                asked->push_back((question.replaceable ? "" : "!") + question.path);
                files_transfer_answer(transfer, answer(question));
                EXPECT_FALSE(files_transfer_question(transfer, &question));
            }
            rc = files_transfer_step(transfer);
        }
        int source_rc = RC_OK;
        if (transfer->job != nullptr)
            rc = files_transfer_end(transfer, false, &source_rc);
        EXPECT_EQ(source_rc, RC_OK);
        return rc;
    }
};

// One row: how old the destination's a is, how the questions are answered, which entries
// are asked about, and which of the destination's entries are replaced.
struct MergeCase {
    const char* label;
    time_t a_time;
    // Per path; "" answers every question with first.
    std::map<std::string, CopyAnswer> answers;
    CopyAnswer first;
    std::vector<std::string> asked; // sorted
    bool a, b, c, dirslot;          // replaced
};

const time_t NEWER = WHEN + 50;
const time_t OLDER = WHEN - 50;
const time_t SAME = WHEN;
const std::vector<std::string> EVERY = {"!slot", "a", "dirslot", "sub/b", "sub/deep/c"};

const MergeCase MERGE_CASES[] = {
    {"yes to each, a newer one too", NEWER, {}, COPY_ANSWER_REPLACE, EVERY, true, true, true, true},
    {"no to each", OLDER, {}, COPY_ANSWER_SKIP, EVERY, false, false, false, false},
    {"yes and no",
     NEWER,
     {{"a", COPY_ANSWER_REPLACE},
      {"sub/b", COPY_ANSWER_SKIP},
      {"sub/deep/c", COPY_ANSWER_REPLACE},
      {"dirslot", COPY_ANSWER_SKIP}},
     COPY_ANSWER_SKIP,
     EVERY,
     true,
     false,
     true,
     false},
    // Answered once, then never asked again (but for the file that meets a directory).
    {"all", NEWER, {}, COPY_ANSWER_ALL, {}, true, true, true, true},
    {"older only, a newer", NEWER, {}, COPY_ANSWER_OLDER, {}, false, true, false, true},
    {"older only, a older", OLDER, {}, COPY_ANSWER_OLDER, {}, true, true, false, true},
    {"older only, a as old", SAME, {}, COPY_ANSWER_OLDER, {}, false, true, false, true},
};

// Checks a destination merged by a row, and that what the source has beside it is there.
void expect_merged(const std::string& to, const MergeCase& c) {
    EXPECT_EQ(read_file(to + "/a"), c.a ? "new a" : "old a") << c.label;
    EXPECT_EQ(read_file(to + "/sub/b"), c.b ? "new b" : "old b") << c.label;
    EXPECT_EQ(read_file(to + "/sub/deep/c"), c.c ? "new c" : "old c") << c.label;
    if (c.dirslot)
        EXPECT_EQ(read_file(to + "/dirslot/d"), "new d") << c.label;
    else
        EXPECT_EQ(read_file(to + "/dirslot"), "old dirslot") << c.label;
    EXPECT_EQ(read_file(to + "/slot/x"), "x") << c.label << ": a directory never makes room";
    EXPECT_EQ(read_file(to + "/fresh"), "fresh") << c.label;
    EXPECT_EQ(read_file(to + "/other"), "other") << c.label;
}

// Answers a row's questions: by path, else with its first answer.
std::function<CopyAnswer(const CopyQuestion&)> answers_of(const MergeCase& c) {
    return [&c](const CopyQuestion& question) {
        auto found = c.answers.find(question.path);
        return found != c.answers.end() ? found->second : c.first;
    };
}

// Whatever the answers, the file that meets a directory is told of, and an All or an
// Older only is asked once.
void expect_asked(const MergeCase& c, std::vector<std::string> asked) {
    std::sort(asked.begin(), asked.end());
    if (c.first == COPY_ANSWER_ALL || c.first == COPY_ANSWER_OLDER) {
        int replaceable = 0;
        bool told = false;
        for (const std::string& path : asked) {
            told |= path == "!slot";
            replaceable += path[0] != '!';
        }
        EXPECT_EQ(replaceable, 1) << c.label << ": asked once";
        EXPECT_TRUE(told) << c.label;
        return;
    }
    EXPECT_EQ(asked, c.asked) << c.label;
}

TEST_F(MergeTest, ACopyOntoATreeAsksAboutEachEntryThere) {
    int run = 0;
    for (const MergeCase& c : MERGE_CASES) {
        std::string from = path("from" + std::to_string(run));
        std::string to = path("to" + std::to_string(run++));
        make_pair(from, to, c.a_time);
        FilesTransfer transfer;
        int rc = files_copy_begin_at(AT_FDCWD, from, AT_FDCWD, to, COPY_REPLACE | COPY_ASK, nullptr,
                                     &transfer);
        std::vector<std::string> asked;
        EXPECT_EQ(run_answering(&transfer, rc, answers_of(c), &asked), RC_OK) << c.label;
        expect_asked(c, asked);
        expect_merged(to, c);
        EXPECT_EQ(read_file(from + "/a"), "new a") << c.label << ": the source stays";
    }
}

// A move onto a directory that holds anything merges into it with the same questions:
// on one file system by renames (the very files go), to another by copying; what was left
// by an answer stays in the source, with the directories that hold it, and counts as
// nothing new.
TEST_F(MergeTest, AMoveOntoATreeMergesWithTheSameQuestions) {
    bool other_fs = mount_tmpfs("other", "4m");
    for (bool across : {false, true}) {
        if (across && !other_fs) {
            std::cout << "[ SKIPPED ] a move to another file system: cannot mount a tmpfs\n";
            continue;
        }
        int run = 0;
        for (const MergeCase& c : MERGE_CASES) {
            std::string label = std::string(across ? "across: " : "same: ") + c.label;
            std::string from = path((across ? "afrom" : "mfrom") + std::to_string(run));
            std::string to = path((across ? "other/mto" : "mto") + std::to_string(run++));
            make_pair(from, to, c.a_time);
            struct stat fresh_before;
            ASSERT_EQ(lstat((from + "/fresh").c_str(), &fresh_before), 0);
            // Without replace it is refused as before; with it but without asking a
            // directory that holds anything is not replaced.
            EXPECT_EQ(files_move(from, to, 0), RC_ACCESS_DENIED) << label;
            EXPECT_EQ(files_move(from, to, MOVE_REPLACE), RC_ACCESS_DENIED) << label;
            CopySet set;
            FilesTransfer transfer;
            int rc = files_move_begin_at(AT_FDCWD, from, AT_FDCWD, to, MOVE_REPLACE | MOVE_ASK,
                                         &set, &transfer);
            std::vector<std::string> asked;
            EXPECT_EQ(run_answering(&transfer, rc, answers_of(c), &asked), RC_OK) << label;
            expect_asked(c, asked);
            expect_merged(to, c);
            struct stat fresh_after;
            ASSERT_EQ(lstat((to + "/fresh").c_str(), &fresh_after), 0);
            EXPECT_EQ(fresh_after.st_ino == fresh_before.st_ino, !across)
                << label << ": renamed on one file system";
            // What went is gone from the source; what was left stays there.
            EXPECT_EQ(exists(from + "/fresh"), false) << label;
            EXPECT_EQ(exists(from + "/a"), !c.a) << label;
            EXPECT_EQ(exists(from + "/sub/b"), !c.b) << label;
            EXPECT_EQ(exists(from + "/sub/deep/c"), !c.c) << label;
            EXPECT_EQ(exists(from + "/dirslot/d"), !c.dirslot) << label;
            EXPECT_TRUE(exists(from + "/slot")) << label;
            EXPECT_EQ(exists(from + "/sub/deep"), !c.c) << label << ": emptied, it goes";
            EXPECT_EQ(set.kept.added + set.kept.changed, 0u) << label << ": " << set.kept.first;
        }
    }
}

// A merge by renames stopped at a question: each entry is whole in one place, the source or
// the destination, and what the destination had stays but for what was replaced.
TEST_F(MergeTest, AMergeByRenamesStoppedLeavesEachEntryWholeInOnePlace) {
    make_pair(path("from"), path("to"), WHEN + 50);
    FilesTransfer transfer;
    int rc = files_move_begin_at(AT_FDCWD, path("from"), AT_FDCWD, path("to"),
                                 MOVE_REPLACE | MOVE_ASK, nullptr, &transfer);
    int questions = 0;
    while (rc == COPY_IN_PROGRESS || (rc == COPY_ASKS && questions++ == 0)) {
        if (rc == COPY_ASKS)
            files_transfer_answer(&transfer, COPY_ANSWER_REPLACE);
        rc = files_transfer_step(&transfer);
    }
    ASSERT_EQ(rc, COPY_ASKS) << "a second question comes";
    int source_rc = RC_OK;
    EXPECT_EQ(files_transfer_end(&transfer, true, &source_rc), RC_GENERAL_FAILURE);
    const std::map<std::string, std::string> moved = {
        {"a", "new a"},         {"sub/b", "new b"},   {"sub/deep/c", "new c"},
        {"dirslot/d", "new d"}, {"slot", "new slot"}, {"fresh", "fresh"}};
    for (const auto& [name, text] : moved) {
        bool in_source = read_file(path("from/" + name)) == text;
        bool in_destination = read_file(path("to/" + name)) == text;
        EXPECT_NE(in_source, in_destination) << name;
    }
    EXPECT_EQ(read_file(path("to/other")), "other");
    EXPECT_EQ(read_file(path("to/slot/x")), "x");
}

using CopyAttributes = CopyTest;

// Each kind of attribute is kept by a copy on the same file system, a copy to another one
// and a move to another one, as cp -a keeps it for the same tree. The destination directory
// gives new entries an ACL of its own (a default ACL), which the copies must not take on.
TEST_F(CopyAttributes, EachKindIsKeptByCopiesAndMovesAsCpKeepsIt) {
    bool root = geteuid() == 0;
    // The mount is tried as root only; for other users the test is content with copies on the same
    // file system.
    bool other = root && mount_tmpfs("other", "64m");
    if (!other)
        std::cout << "no tmpfs here: only copies on the same file system are tried\n";
    bool acl_tools = have_setfacl();
    if (!acl_tools)
        std::cout << "setfacl is missing: ACLs are not tried\n";
    ASSERT_EQ(mkdir(path("into").c_str(), 0755), 0);
    if (acl_tools) {
        ASSERT_TRUE(run("setfacl -d -m u:65534:rwx '" + path("into") + "'"));
        if (other) {
            ASSERT_TRUE(run("setfacl -d -m u:65534:rwx '" + path("other") + "'"));
        }
    }
    int number = 0;
    for (const AttributeCase& c : attribute_cases) {
        SCOPED_TRACE(c.kind);
        if ((c.needs_root && !root) || (c.needs_acl_tools && !acl_tools)) {
            std::cout << "left out here: " << c.kind << "\n";
            continue;
        }
        // The number advances for cases that really run, and gives each its own source and
        // destination names within the shared directories.
        std::string n = std::to_string(number++);
        c.make(path("src" + n));
        std::string source = path("src" + n);
        freeze_access_times(source);
        // The signature is taken after the access times are frozen, and is used for all the
        // comparisons of this case. Taken earlier, it would hold access times that no longer
        // apply.
        std::string expected = tree_signature(source);
        ASSERT_TRUE(run("cp -a '" + source + "' '" + path("into/cp" + n) + "'"));
        // cp serves as the yardstick. If this comparison fails, the environment cannot keep the
        // attribute and the checks after it say little about files_copy.
        EXPECT_EQ(tree_signature(path("into/cp" + n)), expected) << "cp -a itself";
        EXPECT_EQ(files_copy(source, path("into/qz" + n), 0), RC_OK);
        EXPECT_EQ(tree_signature(path("into/qz" + n)), expected);
        if (!other)
            continue;
        EXPECT_EQ(files_copy(source, path("other/qz" + n), 0), RC_OK);
        EXPECT_EQ(tree_signature(path("other/qz" + n)), expected);
        // The move comes last because it takes away the source that the two copies before it
        // needed.
        EXPECT_EQ(files_move(source, path("other/moved" + n), 0), RC_OK);
        EXPECT_EQ(tree_signature(path("other/moved" + n)), expected);
        EXPECT_FALSE(exists(path("src" + n)));
    }
}

// A destination that keeps no extended attributes (a ramfs) still gets the data, mode and
// times; what it could not keep is counted by kind with the first entry named, and a move
// removes its source all the same.
TEST_F(CopyAttributes, WhatTheDestinationCannotKeepIsCounted) {
    if (geteuid() != 0 || !mount_ramfs("ram"))
        GTEST_SKIP() << "cannot mount a ramfs here (needs root)";
    bool acl_tools = have_setfacl();
    // Two trees with the same contents: src is copied and stays for further comparisons, again is
    // used up by the move.
    for (const char* tree : {"src", "again"}) {
        std::string root = path(tree);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        write_file(root + "/notes.txt", "notes");
        set_xattr(root + "/notes.txt", "user.origin", "the scanner");
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
        write_file(root + "/sub/more", "more");
        set_xattr(root + "/sub/more", "user.origin", "the camera");
        write_file(root + "/plain", "plain");
        if (acl_tools) {
            write_file(root + "/shared", "shared", 0640);
            ASSERT_TRUE(run("setfacl -m u:65534:rw '" + root + "/shared'"));
        }
        freeze_access_times(root);
    }
    // Without extended attributes in the text, source and copy can be compared on a file system
    // that drops them. Mode, owner, times and link names still count.
    std::string expected = tree_signature(path("src"), false);
    run("cp -a '" + path("src") + "' '" + path("ram/cp") + "' 2>/dev/null");
    EXPECT_EQ(tree_signature(path("ram/cp"), false), expected) << "cp -a itself";

    CopySet set;
    // A reference into the set, so the counts read further down include what the later move adds.
    CopyLosses& losses = set.losses;
    ASSERT_EQ(files_copy(path("src"), path("ram/copy"), 0, &set), RC_OK);
    EXPECT_EQ(tree_signature(path("ram/copy"), false), expected);
    EXPECT_EQ(read_file(path("ram/copy/sub/more")), "more");
    // The two are notes.txt and sub/more. The ACL of shared is counted under its own kind and not
    // here.
    EXPECT_EQ(losses.count[LOST_XATTRS], 2u);
    // Which of the two comes first depends on the order in which the directory is listed, so
    // either name is accepted. Names are reported without their directory.
    EXPECT_TRUE(losses.first[LOST_XATTRS] == "notes.txt" || losses.first[LOST_XATTRS] == "more")
        << losses.first[LOST_XATTRS];
    EXPECT_EQ(losses.error[LOST_XATTRS], EOPNOTSUPP);
    EXPECT_EQ(losses.count[LOST_ACLS], acl_tools ? 1u : 0u);
    if (acl_tools) {
        EXPECT_EQ(losses.first[LOST_ACLS], "shared");
    }
    EXPECT_EQ(losses.count[LOST_OWNERS], 0u);
    EXPECT_EQ(losses.count[LOST_LINKS], 0u);

    // Counts add up over the files of one operation; the first named stays the first.
    std::string first = losses.first[LOST_XATTRS];
    // Started at a value that is not the expected result, so that RC_OK afterwards proves the call
    // has filled it in.
    int source_rc = -1;
    // The signature is taken anew because this tree has access times of its own, and taken now
    // because the move removes the tree.
    expected = tree_signature(path("again"), false);
    ASSERT_EQ(files_move_reporting(path("again"), path("ram/moved"), 0, &source_rc, &set), RC_OK);
    EXPECT_EQ(source_rc, RC_OK);
    EXPECT_FALSE(exists(path("again")));
    EXPECT_EQ(tree_signature(path("ram/moved"), false), expected);
    // Two from the copy and two from the move. The same set was passed to both calls, so the
    // counts add up.
    EXPECT_EQ(losses.count[LOST_XATTRS], 4u);
    EXPECT_EQ(losses.first[LOST_XATTRS], first);

    // Nothing lost, nothing counted.
    CopySet none;
    ASSERT_EQ(files_copy(path("src"), path("copy"), 0, &none), RC_OK);
    for (int kind = 0; kind < LOST_KINDS; kind++)
        EXPECT_EQ(none.losses.count[kind], 0u) << kind;
}

// A destination that refuses modes and times (as file systems without them do) still gets
// the data; each entry whose mode or times could not be given is counted with the first
// named, an entry that has the right mode all the same is not.
TEST_F(CopyAttributes, ModesAndTimesTheDestinationRefusesAreCounted) {
    ASSERT_EQ(mkdir(path("backing").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("mount").c_str(), 0755), 0);
    stall_fs::Mount mount;
    mount.refuse = "chmod,utimens";
    std::string why = mount.start(path("backing"), path("mount"));
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    write_file(path("tree/wide"), "open to all", 0644);
    write_file(path("tree/own"), "the owner's", 0600); // made with this mode anyway
    CopySet set;
    ASSERT_EQ(files_copy(path("tree"), path("mount/copy"), 0, &set), RC_OK);
    EXPECT_EQ(read_file(path("mount/copy/wide")), "open to all");
    EXPECT_EQ(read_file(path("mount/copy/own")), "the owner's");
    const CopyLosses& losses = set.losses;
    EXPECT_EQ(losses.count[LOST_MODES], 2u); // wide and the directory
    EXPECT_EQ(losses.first[LOST_MODES], "wide");
    EXPECT_EQ(losses.error[LOST_MODES], EPERM);
    EXPECT_EQ(losses.count[LOST_TIMES], 3u);
    EXPECT_TRUE(losses.first[LOST_TIMES] == "wide" || losses.first[LOST_TIMES] == "own")
        << losses.first[LOST_TIMES];
    EXPECT_EQ(losses.error[LOST_TIMES], EPERM);
}

// Names of one file among the entries of one operation (each its own copy or move, as
// marked files are) stay one file: a copy, and a move to another file system, where each
// source goes before the next name comes.
TEST_F(CopyAttributes, HardLinksAmongTheEntriesOfASetStayOneFile) {
    bool other = mount_tmpfs("other", "4m");
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    for (const char* to : {"out", "other"}) {
        SCOPED_TRACE(to);
        if (std::string(to) == "other" && !other) {
            std::cout << "no tmpfs here: the move to another file system is left out\n";
            continue;
        }
        bool move = std::string(to) == "other";
        ASSERT_EQ(mkdir(path("set").c_str(), 0755), 0);
        write_file(path("set/a"), "one file");
        ASSERT_EQ(link(path("set/a").c_str(), path("set/b").c_str()), 0);
        ASSERT_EQ(mkdir(path("set/dir").c_str(), 0755), 0);
        ASSERT_EQ(link(path("set/a").c_str(), path("set/dir/c").c_str()), 0);
        write_file(path("set/single"), "alone");
        // One set for the four calls of a round. It carries the knowledge of files already copied
        // from one entry to the next, and a fresh one per round keeps the two destinations apart.
        CopySet set;
        // The names of the shared file are met as a, dir/c and b, with an unrelated file in
        // between, so the link has to be remembered over other entries and into a directory.
        for (const char* name : {"a", "single", "dir", "b"}) {
            std::string source = path(std::string("set/") + name);
            std::string destination = path(std::string(to) + "/" + name);
            int source_rc = RC_OK;
            EXPECT_EQ(move ? files_move_reporting(source, destination, 0, &source_rc, &set)
                           : files_copy(source, destination, 0, &set),
                      RC_OK)
                << name;
            EXPECT_EQ(source_rc, RC_OK);
        }
        struct stat a, b, c, single;
        ASSERT_EQ(stat(path(std::string(to) + "/a").c_str(), &a), 0);
        ASSERT_EQ(stat(path(std::string(to) + "/b").c_str(), &b), 0);
        ASSERT_EQ(stat(path(std::string(to) + "/dir/c").c_str(), &c), 0);
        ASSERT_EQ(stat(path(std::string(to) + "/single").c_str(), &single), 0);
        EXPECT_EQ(b.st_ino, a.st_ino);
        EXPECT_EQ(c.st_ino, a.st_ino);
        // Exactly three names, all at the destination: a copy that linked to the source would show
        // more, one that copied a name separately would show fewer.
        EXPECT_EQ(a.st_nlink, 3u);
        EXPECT_EQ(single.st_nlink, 1u);
        EXPECT_EQ(read_file(path(std::string(to) + "/b")), "one file");
        EXPECT_EQ(set.losses.count[LOST_LINKS], 0u);
        if (move) {
            EXPECT_EQ(count_entries(path("set")), 0);
        }
        int top = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Clears the sources left by the copy so that the next round can create the set directory
        // again.
        copy_remove_tree(top, "set");
        close(top);
    }
    // A copy made apart from the set is not linked to: the file is copied again.
    write_file(path("x"), "x");
    ASSERT_EQ(link(path("x").c_str(), path("y").c_str()), 0);
    CopySet set;
    ASSERT_EQ(files_copy(path("x"), path("out/x"), 0, &set), RC_OK);
    // The name that the set knows for the first copy now belongs to a different file. Linking y to
    // out/x on the strength of the name would give it the wrong contents.
    ASSERT_EQ(unlink(path("out/x").c_str()), 0);
    write_file(path("out/x"), "someone else's");
    ASSERT_EQ(files_copy(path("y"), path("out/y"), 0, &set), RC_OK);
    EXPECT_EQ(read_file(path("out/y")), "x");
    EXPECT_EQ(read_file(path("out/x")), "someone else's");
}

// A link named as the source is copied as the link with COPY_LINK, whether it leads to a
// file or a directory, and followed without it; a move always carries the link.
TEST_F(CopyAttributes, LinkAtTheTopIsCopiedAsTheLink) {
    write_file(path("file"), "data");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    write_file(path("dir/inside"), "inside");
    ASSERT_EQ(symlink("file", path("to-file").c_str()), 0);
    ASSERT_EQ(symlink("dir", path("to-dir").c_str()), 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    for (const char* name : {"to-file", "to-dir"}) {
        SCOPED_TRACE(name);
        std::string copy = path(std::string("out/") + name);
        std::string source = path(name);
        ASSERT_EQ(files_copy(source, copy, COPY_LINK), RC_OK);
        struct stat st;
        // The copied link keeps its relative text, and out holds no file or dir for it to lead to,
        // so stat would fail where lstat does not.
        ASSERT_EQ(lstat(copy.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        char text[PATH_MAX] = {};
        ASSERT_GT(readlink(copy.c_str(), text, sizeof text - 1), 0);
        // The fourth character tells the two names apart: 'f' in to-file and 'd' in to-dir.
        EXPECT_STREQ(text, name[3] == 'f' ? "file" : "dir");
        // Without the option the link is followed, as before.
        std::string followed = path(std::string("out/followed-") + name);
        ASSERT_EQ(files_copy(source, followed, 0), RC_OK);
        ASSERT_EQ(lstat(followed.c_str(), &st), 0);
        EXPECT_FALSE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(read_file(path("out/followed-to-dir/inside")), "inside");
    // The earlier copy of the link is still there, and a dangling link at the destination counts
    // as existing, so without replace the call is refused.
    EXPECT_EQ(files_copy(path("to-file"), path("out/to-file"), COPY_LINK), RC_ACCESS_DENIED);
}

} // namespace

namespace {

// The removal of trees in steps: links inside are removed as links, what comes meanwhile
// stays with a note, a directory made a link meanwhile is not followed, no file system
// mounted inside is entered, and the steps say how far they are.
class RemoveTest : public files_test::TempDirTest {
  protected:
    void TearDown() override {
        copy_set_remove_hook(nullptr);
        if (top >= 0)
            close(top);
        files_test::TempDirTest::TearDown();
    }
    // Removes name of the test's directory step by step; the state at the end.
    int remove(const std::string& name, CopyRemoveState* state, int* steps = nullptr) {
        if (top < 0)
            top = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        CopyRemoval* removal = nullptr;
        int rc = copy_remove_begin(top, name, &removal);
        int count = 0;
        while (rc == COPY_IN_PROGRESS) {
            rc = copy_remove_step(removal);
            count++;
        }
        if (removal != nullptr)
            copy_remove_state(removal, state);
        copy_remove_end(removal);
        if (steps != nullptr)
            *steps = count;
        return rc;
    }
    int top = -1;
};

TEST_F(RemoveTest, LinksInsideAreRemovedAsLinksAndWhatTheyLeadToStays) {
    ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
    write_file(path("outside/kept"), "kept");
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tree/sub").c_str(), 0755), 0);
    write_file(path("tree/sub/file"), "x");
    ASSERT_EQ(symlink(path("outside").c_str(), path("tree/to-dir").c_str()), 0);
    ASSERT_EQ(symlink(path("outside/kept").c_str(), path("tree/sub/to-file").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere", path("tree/dangling").c_str()), 0);
    CopyRemoveState state;
    EXPECT_EQ(remove("tree", &state), RC_OK);
    EXPECT_FALSE(exists(path("tree")));
    EXPECT_EQ(read_file(path("outside/kept")), "kept");
    EXPECT_EQ(state.removed, 6u); // tree, sub, file and the three links
    EXPECT_EQ(state.failures, 0u);
    EXPECT_EQ(state.kept.added, 0u);

    // A link named as the tree itself goes as the link.
    ASSERT_EQ(symlink(path("outside").c_str(), path("top-link").c_str()), 0);
    EXPECT_EQ(remove("top-link", &state), RC_OK);
    EXPECT_FALSE(exists(path("top-link")));
    EXPECT_EQ(read_file(path("outside/kept")), "kept");
}

// A file made in a directory after its names were read is not removed: the directory stays
// with it, and the removal notes the directory.
TEST_F(RemoveTest, AFileThatComesMeanwhileStaysAndIsNoted) {
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tree/sub").c_str(), 0755), 0);
    write_file(path("tree/sub/a"), "a");
    write_file(path("tree/sub/b"), "b");
    write_file(path("tree/c"), "c");
    copy_set_remove_hook([](int dir_fd, const std::string& name) {
        if (name == "a") {
            int fd = openat(dir_fd, "new", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
        }
    });
    CopyRemoveState state;
    EXPECT_EQ(remove("tree", &state), RC_OK);
    EXPECT_TRUE(exists(path("tree/sub/new")));
    EXPECT_FALSE(exists(path("tree/sub/a")));
    EXPECT_FALSE(exists(path("tree/sub/b")));
    EXPECT_FALSE(exists(path("tree/c")));
    EXPECT_EQ(state.kept.added, 2u) << "sub and the tree itself";
    EXPECT_EQ(state.kept.first, "tree/sub");
    EXPECT_EQ(state.failures, 0u);
    // The one-call removal says so as rmdir would.
    copy_set_remove_hook(nullptr);
    write_file(path("tree/sub/later"), "x");
    EXPECT_EQ(copy_remove_tree(top, "tree"), RC_OK);
    EXPECT_FALSE(exists(path("tree")));
}

// A directory of the tree replaced by a link to a directory outside it, after the tree's
// names were read: the link goes, never what it leads to.
TEST_F(RemoveTest, ADirectoryMadeALinkMeanwhileIsNotFollowed) {
    ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
    write_file(path("outside/kept"), "kept");
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tree/sub").c_str(), 0755), 0);
    write_file(path("tree/sub/inside"), "x");
    const std::string moved = path("moved");
    const std::string outside = path("outside");
    copy_set_remove_hook([&](int dir_fd, const std::string& name) {
        if (name == "sub") {
            renameat(dir_fd, "sub", AT_FDCWD, moved.c_str());
            symlinkat(outside.c_str(), dir_fd, "sub");
        }
    });
    CopyRemoveState state;
    EXPECT_EQ(remove("tree", &state), RC_OK);
    EXPECT_FALSE(exists(path("tree")));
    EXPECT_EQ(read_file(path("outside/kept")), "kept");
    EXPECT_EQ(read_file(path("moved/inside")), "x") << "out of the tree before it was reached";
}

// The same where the directory is replaced between the look that finds it a directory and
// its opening: the walker's open does not follow the link, and the link goes as a name.
TEST_F(RemoveTest, ADirectoryMadeALinkAfterItWasFoundIsNotFollowed) {
    ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
    write_file(path("outside/kept"), "kept");
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tree/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tree/sub/deeper").c_str(), 0755), 0);
    write_file(path("tree/sub/deeper/inside"), "x");
    const std::string moved = path("moved");
    const std::string outside = path("outside");
    // Called for the entries of sub: sub itself is then open, and its name in tree is made a
    // link; the walker goes back up to tree by its own descriptor, never through the name.
    copy_set_remove_hook([&](int dir_fd, const std::string& name) {
        if (name == "deeper") {
            std::string sub = path("tree/sub");
            rename(sub.c_str(), moved.c_str());
            symlink(outside.c_str(), sub.c_str());
        }
        (void)dir_fd;
    });
    CopyRemoveState state;
    int rc = remove("tree", &state);
    EXPECT_EQ(read_file(path("outside/kept")), "kept");
    // What was read inside sub went (it was in the tree when read); the link that took
    // sub's name stays where the walker could not remove a directory of that name.
    EXPECT_FALSE(exists(path("moved/deeper")));
    EXPECT_TRUE(exists(path("outside/kept")));
    EXPECT_NE(rc, RC_OK) << "the name sub is a link now, not the directory emptied";
    EXPECT_EQ(state.failed, "tree/sub");
}

TEST_F(RemoveTest, AFileSystemMountedInsideIsNotEntered) {
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    write_file(path("tree/a"), "a");
    ASSERT_EQ(mkdir(path("tree/mnt").c_str(), 0755), 0);
    if (!mount_tmpfs("tree/mnt", "1m"))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    write_file(path("tree/mnt/other"), "other");
    CopyRemoveState state;
    EXPECT_EQ(remove("tree", &state), RC_NOT_SAME_DEVICE);
    EXPECT_EQ(read_file(path("tree/mnt/other")), "other");
    EXPECT_FALSE(exists(path("tree/a")));
    EXPECT_EQ(state.failed, "tree/mnt");
}

// A tree of 1,000 files goes in several bounded steps, each saying how many are gone.
TEST_F(RemoveTest, StepsAreBoundedAndCount) {
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    for (int i = 0; i < 1000; i++)
        write_file(path("tree/f" + std::to_string(i)), "");
    CopyRemoveState state;
    int steps = 0;
    EXPECT_EQ(remove("tree", &state, &steps), RC_OK);
    EXPECT_GE(steps, 2);
    EXPECT_EQ(state.removed, 1001u);
    EXPECT_EQ(state.current, "tree");
    EXPECT_FALSE(exists(path("tree")));

    // A file goes in one step; a name that is not there fails with its code.
    write_file(path("single"), "x");
    EXPECT_EQ(remove("single", &state, &steps), RC_OK);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(remove("missing", &state), RC_FILE_NOT_FOUND);
    EXPECT_EQ(state.failed, "missing");
}

} // namespace
