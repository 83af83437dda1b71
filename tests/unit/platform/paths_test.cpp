// Paths in the user's form in both styles: how a host path is shown (~ for the home
// directory), how a typed one is taken (~, relative to the panel, "..", a backslash in a
// name), the top and its mount point, and that the drive style stays as the drive table
// has it.
#include "platform/paths.h"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct PathsTest : ::testing::Test {
    std::string saved_home;
    bool had_home = false;
    void SetUp() override {
        const char* home = getenv("HOME");
        had_home = home != nullptr;
        if (had_home)
            saved_home = home;
        setenv("HOME", "/home/ann", 1);
        unsetenv("QZ_DRIVES");
        drives_init();
    }
    void TearDown() override {
        if (had_home)
            setenv("HOME", saved_home.c_str(), 1);
        else
            unsetenv("HOME");
        unsetenv("QZ_DRIVES");
        drives_init();
    }
};

TEST_F(PathsTest, ShownWithTheHomeAsTilde) {
    const struct {
        const char* home;
        const char* path;
        const char* shown;
    } cases[] = {
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann", "/home/ann/src", "~/src"},
        {"/home/ann/", "/home/ann/src", "~/src"}, // HOME's trailing slash does not count
        {"//home//ann", "/home/ann/src", "~/src"},
        {"/home/ann", "/home/annie", "/home/annie"}, // another name that begins alike
        {"/home/ann", "/home", "/home"},
        {"/home/ann", "/", "/"},
        {"/home/ann", "/tmp/~", "/tmp/~"},
        {"/home/ann", "/home/ann/weird\\dir", "~/weird\\dir"}, // a backslash is a name's
        {"/home/ann", "/home/ann/\x1b[2J", "~/\x1b[2J"}, // controls are the text layer's to show
        {"/", "/etc", "/etc"},                           // a home of "/" is shown as it is
        {"relative", "/relative", "/relative"},
        {"", "/home/ann", "/home/ann"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.home) + " " + c.path);
        setenv("HOME", c.home, 1);
        EXPECT_EQ(paths_shown(PATH_STYLE_POSIX, c.path), c.shown);
    }
    unsetenv("HOME");
    EXPECT_EQ(paths_shown(PATH_STYLE_POSIX, "/home/ann"), "/home/ann");
    // The drive style shows its paths as they are, whatever HOME is.
    setenv("HOME", "/", 1);
    EXPECT_EQ(paths_shown(PATH_STYLE_DRIVES, "C:\\home\\ann"), "C:\\home\\ann");
}

TEST_F(PathsTest, TypedPathsInThePosixStyle) {
    const struct {
        const char* typed;
        const char* base;
        const char* host;     // "" where the text cannot be taken
        const char* relative; // "" where it does not lie below the base
    } cases[] = {
        {"name", "/home/ann/src", "/home/ann/src/name", "name"},
        {"a/b/c", "/home/ann/src", "/home/ann/src/a/b/c", "a/b/c"},
        {"a\\b", "/home/ann", "/home/ann/a\\b", "a\\b"}, // a backslash is part of the name
        {"C:\\x", "/home/ann", "/home/ann/C:\\x", "C:\\x"},
        {"dir/", "/home/ann", "/home/ann/dir", "dir"},
        {"a//b/./c/", "/home/ann", "/home/ann/a/b/c", "a/b/c"},
        {".", "/home/ann", "/home/ann", "."},
        {"", "/home/ann", "/home/ann", "."},
        {"..", "/home/ann/src", "/home/ann", ""},
        {"../x", "/home/ann/src", "/home/ann/x", ""},
        {"a/../../b", "/home/ann/src", "/home/ann/b", ""},
        {"../../../..", "/home/ann", "/", ""}, // never above the top
        {"x", "/", "/x", "x"},
        {"..", "/", "/", ""},
        {"~", "/tmp", "/home/ann", ""},
        {"~/", "/tmp", "/home/ann", ""},
        {"~/x/y", "/tmp", "/home/ann/x/y", ""},
        {"~/../bob", "/tmp", "/home/bob", ""},
        {"~bob", "/tmp", "/tmp/~bob", "~bob"}, // only ~ alone or before "/" is the home
        {"x/~", "/tmp", "/tmp/x/~", "x/~"},
        {"/", "/home/ann", "/", ""},
        {"/usr//share/", "/home/ann", "/usr/share", ""},
        {"/a/./b/../c", "/home/ann", "/a/c", ""},
        {"name", "relative", "", "name"}, // a base that is not absolute takes nothing relative
        {"name", "/home/ann/", "/home/ann/name", "name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in " + c.base);
        std::string host = "untouched";
        bool taken = paths_typed_to_host(PATH_STYLE_POSIX, c.typed, c.base, &host);
        EXPECT_EQ(taken, c.host[0] != '\0');
        if (taken) {
            EXPECT_EQ(host, c.host);
        }
        std::string relative;
        bool below = paths_typed_relative(PATH_STYLE_POSIX, c.typed, &relative);
        EXPECT_EQ(below, c.relative[0] != '\0');
        EXPECT_EQ(relative, c.relative);
    }
    // Without a home, ~ is a name like any other.
    unsetenv("HOME");
    std::string host;
    ASSERT_TRUE(paths_typed_to_host(PATH_STYLE_POSIX, "~/x", "/tmp", &host));
    EXPECT_EQ(host, "/tmp/~/x");
}

// The drive style takes what the drive table takes, as before.
TEST_F(PathsTest, TypedPathsInTheDriveStyle) {
    // The drive current at start is the one of the working directory: C: here, whether the
    // tests run below /tmp (D:) or anywhere else.
    int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back, 0);
    ASSERT_EQ(chdir("/"), 0);
    setenv("QZ_DRIVES", "C=/;D=/tmp", 1);
    drives_init();
    const struct {
        const char* typed;
        const char* base;
        const char* host;
        const char* relative;
    } cases[] = {
        {"name", "/home/ann", "/home/ann/name", "name"},
        {"a\\b", "/home/ann", "/home/ann/a/b", "a/b"}, // a backslash separates names
        {"D:\\x", "/home/ann", "/tmp/x", ""},
        {"\\etc", "/home/ann", "/etc", ""},
        {"~", "/home/ann", "/home/ann/~", "~"},
        {"Q:\\x", "/home/ann", "", ""}, // a drive that maps nowhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string host;
        bool taken = paths_typed_to_host(PATH_STYLE_DRIVES, c.typed, c.base, &host);
        EXPECT_EQ(taken, c.host[0] != '\0');
        if (taken) {
            EXPECT_EQ(host, c.host);
        }
        std::string relative;
        EXPECT_EQ(paths_typed_relative(PATH_STYLE_DRIVES, c.typed, &relative),
                  c.relative[0] != '\0');
        EXPECT_EQ(relative, c.relative);
    }
    EXPECT_TRUE(paths_ends_with_separator(PATH_STYLE_DRIVES, "D:\\x\\"));
    EXPECT_FALSE(paths_ends_with_separator(PATH_STYLE_POSIX, "x\\"));
    EXPECT_TRUE(paths_ends_with_separator(PATH_STYLE_POSIX, "x/"));
    EXPECT_EQ(fchdir(back), 0);
    close(back);
}

TEST_F(PathsTest, UserFormTopAndListingRoot) {
    setenv("QZ_DRIVES", "C=/;D=/tmp;E=/tmp", 1);
    drives_init();
    std::string path;
    // POSIX: the host path is the user's form; a backslash stays a byte of the name.
    ASSERT_TRUE(paths_from_host(PATH_STYLE_POSIX, "/tmp/a\\b", "", &path));
    EXPECT_EQ(path, "/tmp/a\\b");
    std::string host;
    ASSERT_TRUE(paths_to_host(PATH_STYLE_POSIX, "/tmp/a\\b", &host));
    EXPECT_EQ(host, "/tmp/a\\b");
    // Drives: the letter of the path near it is kept where it holds the directory.
    ASSERT_TRUE(paths_from_host(PATH_STYLE_DRIVES, "/tmp/x", "E:\\", &path));
    EXPECT_EQ(path, "E:\\x");
    ASSERT_TRUE(paths_from_host(PATH_STYLE_DRIVES, "/tmp/x", "C:\\", &path));
    EXPECT_EQ(path, "C:\\tmp\\x");
    ASSERT_TRUE(paths_from_host(PATH_STYLE_DRIVES, "/tmp/x", "", &path));
    EXPECT_EQ(path, "D:\\x");

    const struct {
        PathStyle style;
        const char* path;
        bool top;
        const char* listing_root;
    } cases[] = {
        {PATH_STYLE_POSIX, "/", true, "/"},        {PATH_STYLE_POSIX, "/tmp", false, "/"},
        {PATH_STYLE_POSIX, "/tmp/", false, "/"},   {PATH_STYLE_DRIVES, "C:\\", true, "/"},
        {PATH_STYLE_DRIVES, "D:\\", true, "/tmp"}, {PATH_STYLE_DRIVES, "D:\\x", false, "/tmp"},
        {PATH_STYLE_DRIVES, "Q:\\", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths_is_top(c.style, c.path), c.top);
        EXPECT_EQ(paths_listing_root(c.style, c.path), c.listing_root);
    }

    std::string top_path;
    std::string top_host;
    paths_top(PATH_STYLE_DRIVES, "D:\\x\\y", "/tmp/x/y", -1, &top_path, &top_host);
    EXPECT_EQ(top_path, "D:\\");
    EXPECT_EQ(top_host, "/tmp");
    paths_top(PATH_STYLE_POSIX, "/", "/", -1, &top_path, &top_host);
    EXPECT_EQ(top_path, "/");
    EXPECT_EQ(top_host, "/");
}

// The top of a file system is its mount point, the last one mounted over the longest
// prefix; escaped blanks in mount points are undone.
TEST_F(PathsTest, MountPointOfAPath) {
    const std::string table = "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
                              "23 22 8:17 / /home rw - ext4 /dev/sdb1 rw\n"
                              "24 23 0:50 / /home/ann/My\\040Stick rw - vfat /dev/sdc1 rw\n"
                              "25 22 0:51 / /mnt rw - tmpfs tmpfs rw\n"
                              "26 25 0:52 / /mnt rw - tmpfs other rw\n";
    const struct {
        const char* host;
        const char* point;
    } cases[] = {
        {"/", "/"},         {"/usr/share", "/"},
        {"/home", "/home"}, {"/home/ann", "/home"},
        {"/homework", "/"}, {"/home/ann/My Stick/photos", "/home/ann/My Stick"},
        {"/mnt/x", "/mnt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths_mount_point(table, c.host), c.point) << c.host;
    EXPECT_EQ(paths_mount_point("", "/home/ann"), "/");
}

// Through a link, the top is that of the file system the open directory lies on; a
// directory removed since falls back to the one its path names.
TEST_F(PathsTest, TopOfAnOpenDirectoryFollowsTheKernelsName) {
    char pattern[] = "/tmp/qz-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    ASSERT_EQ(symlink("/proc", (root + "/link").c_str()), 0);
    int fd = open((root + "/link").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string top_path;
    std::string top_host;
    paths_top(PATH_STYLE_POSIX, root + "/link", root + "/link", fd, &top_path, &top_host);
    EXPECT_EQ(top_host, "/proc");
    EXPECT_EQ(top_path, "/proc");
    close(fd);
    unlink((root + "/link").c_str());
    rmdir(root.c_str());
}

} // namespace
