// Deleting files and directories, making directories and attributes, on real temporary
// trees, with the return codes the file operations act on.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unit/platform/files_test_support.h"

using files_test::exists;
using files_test::read_file;
using files_test::write_file;

namespace {

class FilesTest : public files_test::TempDirTest {};

TEST_F(FilesTest, DeleteGivesTheCodeForEachKindOfName) {
    write_file(path("plain"), "x");
    write_file(path("readonly"), "x", 0444);
    mkdir(path("dir").c_str(), 0755);
    symlink("readonly", path("link").c_str());
    struct Case {
        std::string name;
        int code;
        bool remains;
    };
    // A missing last name gives "file not found", while a missing or unusable directory before it
    // gives "path not found". The link is deleted although it leads to the read-only file: the
    // mode of the target does not protect the link. A name of 300 bytes is over the usual limit of
    // 255 for one name.
    const Case cases[] = {
        {path("plain"), RC_OK, false},
        {path("readonly"), RC_ACCESS_DENIED, true}, // read-only by its mode, also as root
        {path("link"), RC_OK, false},               // the link goes, not what it names
        {path("dir"), RC_ACCESS_DENIED, true},
        {path("vanished"), RC_FILE_NOT_FOUND, false},
        {path("nodir/file"), RC_PATH_NOT_FOUND, false},
        {path("plain2/file"), RC_PATH_NOT_FOUND, false},
        {path(std::string(300, 'n')), RC_NAME_TOO_LONG, false},
    };
    // The table holds only path texts, so this file may be made after it, but it must exist before
    // the loop. It is a regular file standing where "plain2/file" needs a directory.
    write_file(path("plain2"), "x");
    for (const Case& c : cases) {
        EXPECT_EQ(files_delete(c.name), c.code) << c.name;
        EXPECT_EQ(exists(c.name), c.remains) << c.name;
    }
    // The file was refused in its own right and also outlived the deletion of the link that leads
    // to it.
    EXPECT_TRUE(exists(path("readonly")));
}

TEST_F(FilesTest, ForceDeleteRemovesAReadOnlyFile) {
    write_file(path("readonly"), "x", 0444);
    EXPECT_EQ(files_force_delete(path("readonly")), RC_OK);
    EXPECT_FALSE(exists(path("readonly")));
    // The force covers only the read-only mode: a file that is no longer there is still reported.
    EXPECT_EQ(files_force_delete(path("readonly")), RC_FILE_NOT_FOUND);
}

// A force delete removes the name and changes no mode: the other name of a read-only file
// stays read-only, and a link goes while the read-only file it leads to stays as it was.
TEST_F(FilesTest, ForceDeleteChangesNoMode) {
    write_file(path("twice"), "x", 0444);
    ASSERT_EQ(link(path("twice").c_str(), path("other").c_str()), 0);
    write_file(path("target"), "x", 0444);
    ASSERT_EQ(symlink("target", path("link").c_str()), 0);
    for (const char* name : {"twice", "link"}) {
        EXPECT_EQ(files_force_delete(path(name)), RC_OK) << name;
        EXPECT_FALSE(exists(path(name))) << name;
    }
    for (const char* name : {"other", "target"}) {
        struct stat st;
        ASSERT_EQ(lstat(path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0444u) << name;
    }
}

TEST_F(FilesTest, DeleteOnAReadOnlyFileSystemIsWriteProtectNotReadOnly) {
    // Mounting needs rights that an ordinary user often lacks, so the test is skipped where it
    // cannot be done.
    if (!mount_tmpfs("ro", "1m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
    // The file has to be written before the remount, after which nothing can be created. Its own
    // mode is not read-only, so the refusals below come from the file system.
    write_file(path("ro/file"), "x");
    ASSERT_EQ(mount(nullptr, path("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(files_delete(path("ro/file")), RC_WRITE_PROTECT);
    // Force gets past a file's mode but not past a read-only file system, and the code must say
    // which of the two stood in the way.
    EXPECT_EQ(files_force_delete(path("ro/file")), RC_WRITE_PROTECT);
    EXPECT_EQ(files_create_dir(path("ro/new")), RC_WRITE_PROTECT);
    EXPECT_TRUE(exists(path("ro/file")));
}

TEST_F(FilesTest, DeleteDirGivesTheCodeForEachKindOfDirectory) {
    mkdir(path("empty").c_str(), 0755);
    mkdir(path("full").c_str(), 0755);
    write_file(path("full/file"), "x");
    write_file(path("file"), "x");
    mkdir(path("target").c_str(), 0755);
    write_file(path("target/kept"), "x");
    symlink("target", path("dirlink").c_str());
    struct Case {
        std::string name;
        int code;
        bool remains;
    };
    // A directory with contents is refused as access denied. A regular file counts as a wrong path
    // for this call and stays in place. As with files, the code tells a missing last name from a
    // missing parent.
    const Case cases[] = {
        {path("empty"), RC_OK, false},
        {path("full"), RC_ACCESS_DENIED, true},
        {path("missing"), RC_FILE_NOT_FOUND, false},
        {path("missing/below"), RC_PATH_NOT_FOUND, false},
        {path("file"), RC_PATH_NOT_FOUND, true},
        {path("dirlink"), RC_OK, false}, // the link is removed, the directory it names stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files_delete_dir(c.name), c.code) << c.name;
        EXPECT_EQ(exists(c.name), c.remains) << c.name;
    }
    EXPECT_EQ(read_file(path("target/kept")), "x");
}

TEST_F(FilesTest, DeleteDirOfAMountPointIsBusy) {
    if (!mount_tmpfs("mounted", "1m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
    // The system refuses to remove a mount point with EBUSY, which the errno table turns into the
    // sharing violation code.
    EXPECT_EQ(files_delete_dir(path("mounted")), RC_SHARING_VIOLATION);
    EXPECT_TRUE(exists(path("mounted")));
}

TEST_F(FilesTest, DeleteDirRefusesTheWorkingDirectory) {
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    mkdir(path("here").c_str(), 0755);
    ASSERT_EQ(chdir(path("here").c_str()), 0);
    // The three results are stored first and checked only after the return to the saved directory,
    // so no check runs with the working directory inside the temporary tree.
    int by_path = files_delete_dir(path("here"));
    // A plain rmdir of "." fails with EINVAL, which the errno table would turn into the general
    // failure code. The expected code depends on recognising the working directory under this name
    // too.
    int by_dot = files_delete_dir(".");
    int parent = files_delete_dir("..");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(by_path, RC_CURRENT_DIRECTORY);
    EXPECT_EQ(by_dot, RC_CURRENT_DIRECTORY);
    EXPECT_EQ(parent, RC_ACCESS_DENIED); // it holds the working directory at least
    EXPECT_TRUE(exists(path("here")));
}

TEST_F(FilesTest, CreateDirGivesTheCodeForEachName) {
    write_file(path("file"), "x");
    struct Case {
        std::string name;
        int code;
    };
    // The order counts: the second row expects a refusal because the first has just made the same
    // directory. An existing file under the name is refused with the same code, and an empty name
    // is a path that cannot be found.
    const Case cases[] = {
        {path("new"), RC_OK},
        {path("new"), RC_ACCESS_DENIED},
        {path("file"), RC_ACCESS_DENIED},
        {path("missing/new"), RC_PATH_NOT_FOUND},
        {path(std::string(300, 'd')), RC_NAME_TOO_LONG},
        {"", RC_PATH_NOT_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(files_create_dir(c.name), c.code) << c.name;
    EXPECT_TRUE(files_is_directory(path("new")));
}

// As mkdir -p: each missing directory is made in turn below the directory given (or from
// "/"), a directory that is there (through a link too) is gone into, and a failure names
// the part of the path that could not be made, with its cause.
TEST_F(FilesTest, CreateDirsMakesEachMissingOneAndNamesTheOneThatFailed) {
    write_file(path("file"), "x");
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    ASSERT_EQ(symlink("a", path("link").c_str()), 0);
    const std::string long_name(300, 'd');
    struct Case {
        std::string path;
        int cause; // 0: made
        std::string failed;
    };
    const Case cases[] = {
        {"a/b/c", 0, ""},
        {"a/b/c", EEXIST, "a/b/c"}, // the last one must be new
        {"a//b/./d/", 0, ""},
        {"file/x/y", EEXIST, "file"}, // a file where a directory is asked for
        {"link/new", 0, ""},          // a link the path names leads on
        {"a/" + long_name + "/c", ENAMETOOLONG, "a/" + long_name},
        {"a/../x", EINVAL, ""},
        {"", EEXIST, "."},
        {path("abs/one"), 0, ""},
        {path("file/x"), EEXIST, path("file")},
    };
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string failed = "untouched";
        FilesResult result = files_create_dirs_at(dir_fd, c.path, &failed);
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_EQ(result.ok(), c.cause == 0);
        EXPECT_EQ(failed, c.failed);
    }
    for (const char* made : {"a/b/c", "a/b/d", "a/new", "abs/one"})
        EXPECT_TRUE(files_is_directory(path(made))) << made;
    EXPECT_FALSE(exists(path("x")));

    // A read-only file system in the middle: the first directory below it is named.
    if (mount_tmpfs("ro", "64k")) {
        ASSERT_EQ(mount(nullptr, path("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        std::string failed;
        FilesResult result = files_create_dirs_at(dir_fd, "ro/x/y", &failed);
        EXPECT_EQ(result.rc, RC_WRITE_PROTECT);
        EXPECT_EQ(failed, "ro/x");
    }
    close(dir_fd);
}

TEST_F(FilesTest, AttributesFollowModeNameAndKind) {
    write_file(path("file"), "x");
    write_file(path("readonly"), "x", 0444);
    write_file(path(".hidden"), "x");
    mkdir(path("dir").c_str(), 0755);
    mkfifo(path("fifo").c_str(), 0644);
    symlink("dir", path("dirlink").c_str());
    symlink("nowhere", path("dangling").c_str());
    struct Case {
        std::string name;
        uint16_t attr;
    };
    // The values combine: 0x20 for a plain file, with 0x01 added for read-only and 0x02 for a name
    // with a leading dot. ".." does not get the 0x02 despite its dots. A link to a directory shows
    // the directory's 0x10, and a dangling link succeeds with no bits set.
    const Case cases[] = {
        {"file", 0x20}, {"readonly", 0x21}, {".hidden", 0x22},  {"dir", 0x10},
        {"fifo", 0x04}, {"dirlink", 0x10},  {"dangling", 0x00}, {"..", 0x10},
    };
    for (const Case& c : cases) {
        // No row expects 0xffff, so a call that reports success without writing the attributes
        // would be caught.
        uint16_t attr = 0xffff;
        EXPECT_EQ(files_query_attr(path(c.name), &attr), RC_OK) << c.name;
        EXPECT_EQ(attr, c.attr) << c.name;
    }
    uint16_t attr = 0xffff;
    EXPECT_EQ(files_query_attr(path("missing"), &attr), RC_FILE_NOT_FOUND);
    // The test for a directory follows links, and a missing name is simply false.
    EXPECT_TRUE(files_is_directory(path("dirlink")));
    EXPECT_FALSE(files_is_directory(path("file")));
    EXPECT_FALSE(files_is_directory(path("missing")));
}

TEST_F(FilesTest, SetAttrChangesOnlyTheWriteBits) {
    // The mode goes from 0664 to 0444 and then to 0644: setting the 0x01 bit takes every write bit
    // away, and leaving it out gives back only the owner's. The group's write bit is not
    // remembered.
    write_file(path("file"), "x", 0664);
    ASSERT_EQ(files_set_attr(path("file"), 0x21), RC_OK);
    struct stat st;
    ASSERT_EQ(stat(path("file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    ASSERT_EQ(files_set_attr(path("file"), 0x20), RC_OK);
    ASSERT_EQ(stat(path("file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The delete succeeds only because the owner's write bit is back; at mode 0444 it would be
    // refused.
    EXPECT_EQ(files_delete(path("file")), RC_OK);
    EXPECT_EQ(files_set_attr(path("file"), 0x20), RC_FILE_NOT_FOUND);
}

// Setting attributes never follows a link: a link has no mode of its own to set, and the
// file it leads to keeps its mode.
TEST_F(FilesTest, SetAttrOnALinkLeavesItsTargetAlone) {
    write_file(path("target"), "x", 0444);
    ASSERT_EQ(symlink("target", path("link").c_str()), 0);
    EXPECT_EQ(files_set_attr(path("link"), 0x20), RC_ACCESS_DENIED);
    struct stat st;
    ASSERT_EQ(stat(path("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Every service in its form on an open directory names its files in that directory, never
// in the working directory, which holds the same names here.
TEST_F(FilesTest, ServicesOnAnOpenDirectoryNameTheirFilesThere) {
    // Both trees have the same names, and each file contains the name of its own tree. The
    // contents can therefore show later which tree an operation read from or wrote to.
    for (const char* side : {"listed", "cwd"}) {
        std::string base = path(side);
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        for (const char* name : {"del", "copy", "move", "attr"})
            write_file(base + "/" + name, side);
        write_file(base + "/ro", side, 0444);
        ASSERT_EQ(mkdir((base + "/dir").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((base + "/sub").c_str(), 0755), 0);
        write_file(base + "/sub/inner", side);
    }
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // A service that ignored the descriptor would find every name it needs here and succeed, so
    // the return codes alone would not reveal the mistake. The checks at the end compare both
    // trees.
    ASSERT_EQ(chdir(path("cwd").c_str()), 0);
    int fd = open(path("listed").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint16_t attr = 0;
    EXPECT_EQ(files_delete_at(fd, "del"), RC_OK);
    EXPECT_EQ(files_delete_at(fd, "ro"), RC_ACCESS_DENIED);
    // The cause is read directly after the refusal, before another call can replace it.
    EXPECT_EQ(files_last_cause(), CAUSE_READ_ONLY);
    EXPECT_EQ(files_query_attr_at(fd, "ro", &attr), RC_OK);
    EXPECT_EQ(attr, 0x21);
    EXPECT_EQ(files_set_attr_at(fd, "attr", 0x21), RC_OK);
    // This has to come after the refused delete and the attribute query, which both need the
    // read-only file to be present.
    EXPECT_EQ(files_force_delete_at(fd, "ro"), RC_OK);
    EXPECT_EQ(files_delete_dir_at(fd, "dir"), RC_OK);
    EXPECT_EQ(files_create_dir_at(fd, "new"), RC_OK);
    // A name may have several parts; all of them are taken from the open directory.
    EXPECT_EQ(files_create_dir_at(fd, "sub/new"), RC_OK);
    EXPECT_TRUE(files_is_directory_at(fd, "sub/new"));
    // Copy and move take one descriptor for each side, so the source and the target could lie in
    // different directories. Here both sides use the same one.
    EXPECT_EQ(files_copy_at(fd, "copy", fd, "sub/copied", 0), RC_OK);
    EXPECT_EQ(files_move_at(fd, "move", fd, "moved", 0), RC_OK);
    EXPECT_EQ(files_move_at(fd, "sub/inner", fd, "inner", 0), RC_OK);
    // The source and the target are one file, which is refused. The words checked next come from
    // the cause that this call records.
    EXPECT_EQ(files_copy_at(fd, "copy", fd, "copy", 0), RC_SHARING_VIOLATION);
    EXPECT_STREQ(rc_reason_last(RC_SHARING_VIOLATION), "it is the file itself");
    close(fd);
    ASSERT_EQ(chdir(saved), 0);

    // The names of the moved files are in this list too, which shows that they were not merely
    // copied.
    for (const char* gone : {"del", "ro", "dir", "move", "sub/inner"})
        EXPECT_FALSE(exists(path("listed/") + gone)) << gone;
    EXPECT_EQ(read_file(path("listed/sub/copied")), "listed");
    EXPECT_EQ(read_file(path("listed/moved")), "listed");
    EXPECT_EQ(read_file(path("listed/inner")), "listed");
    EXPECT_TRUE(exists(path("listed/new")));
    // The working directory's files of the same names are as they were.
    for (const char* kept : {"del", "ro", "copy", "move", "attr", "sub/inner"})
        EXPECT_EQ(read_file(path("cwd/") + kept), "cwd") << kept;
    for (const char* absent : {"new", "moved", "inner", "sub/new", "sub/copied"})
        EXPECT_FALSE(exists(path("cwd/") + absent)) << absent;
    struct stat st;
    ASSERT_EQ(stat(path("cwd/attr").c_str(), &st), 0);
    // Had the attribute change reached this file, its mode would be 0444.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(files_is_directory(path("cwd/dir")));
}

// A directory removed while it is open: it is no longer alive, and the services on it
// reach nothing at all, wherever the working directory is.
TEST_F(FilesTest, ServicesOnARemovedDirectoryReachNothing) {
    ASSERT_EQ(mkdir(path("gone").c_str(), 0755), 0);
    // This file lies beside the removed directory, and the working directory is later set to the
    // place that holds it. A service falling back to the working directory would find and delete
    // it.
    write_file(path("a"), "kept");
    int fd = open(path("gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(files_directory_alive(fd));
    ASSERT_EQ(rmdir(path("gone").c_str()), 0);
    // The descriptor is still open and valid, but the directory behind it has no name any more. An
    // invalid descriptor such as -1 also counts as not alive.
    EXPECT_FALSE(files_directory_alive(fd));
    EXPECT_FALSE(files_directory_alive(-1));
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The code is "path not found" and not "file not found", because the directory itself is gone
    // and not just a name in it.
    EXPECT_EQ(files_delete_at(fd, "a"), RC_PATH_NOT_FOUND);
    EXPECT_EQ(files_create_dir_at(fd, "new"), RC_PATH_NOT_FOUND);
    EXPECT_EQ(files_move_at(fd, "a", fd, "b", 0), RC_PATH_NOT_FOUND);
    ASSERT_EQ(chdir(saved), 0);
    close(fd);
    // The return codes alone would not prove that nothing was touched, so the file and the two
    // names that must not appear are checked in the surviving directory.
    EXPECT_EQ(read_file(path("a")), "kept");
    EXPECT_FALSE(exists(path("new")));
    EXPECT_FALSE(exists(path("b")));
}

} // namespace
