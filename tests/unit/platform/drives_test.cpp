// The drive table, path conversion both ways, resolution of typed paths, the current
// directory per drive, directories deeper than PATH_MAX and the file system figures.
#include "platform/drives.h"

#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Sets QZ_DRIVES (or removes it) and starts the drive layer from the given directory.
void start_drives(const char* table, const char* cwd = "/") {
    // The environment and the working directory must both be in place before drives_init, which
    // builds the table from the first and chooses the start drive by the second. A null table
    // removes the variable, which selects the default table.
    if (table != nullptr)
        setenv("QZ_DRIVES", table, 1);
    else
        unsetenv("QZ_DRIVES");
    ASSERT_EQ(chdir(cwd), 0);
    drives_init();
}

// The variable, the working directory and the drive table belong to the whole process. Each test
// therefore ends by putting back the default table with "/" as the working directory, again in the
// order that drives_init needs.
struct DrivesTest : ::testing::Test {
    void TearDown() override {
        unsetenv("QZ_DRIVES");
        ASSERT_EQ(chdir("/"), 0);
        drives_init();
    }
};

TEST_F(DrivesTest, DefaultTableMapsOnlyC) {
    start_drives(nullptr);
    EXPECT_EQ(drives_host_root('C'), "/");
    EXPECT_EQ(drives_host_root('c'), "/");
    // A letter without a drive and a character that is no letter both give an empty root.
    EXPECT_EQ(drives_host_root('D'), "");
    EXPECT_EQ(drives_host_root('1'), "");
    // Drives are numbered from A as 1, so C is 3.
    EXPECT_EQ(drives_current(), 3);
    std::string directory;
    // Drive 4 is a valid number without a mapping, while 0 and 27 lie outside the 26 letters. All
    // three are refused with the same code, 15.
    EXPECT_EQ(drives_query_current_dir(4, &directory), 15);
    EXPECT_EQ(drives_query_current_dir(0, &directory), 15);
    EXPECT_EQ(drives_query_current_dir(27, &directory), 15);
}

TEST_F(DrivesTest, TableFromEnvironmentAndStartDrive) {
    // Bad items are skipped; trailing slashes go; the longest prefix picks the drive.
    start_drives("C=/;D=/tmp/;x=bad;E=/usr;H=/usr/share;;Q", "/usr/share/doc");
    EXPECT_EQ(drives_host_root('D'), "/tmp");
    EXPECT_EQ(drives_host_root('H'), "/usr/share");
    EXPECT_EQ(drives_host_root('X'), "");
    // C, E and H all contain /usr/share/doc, through the roots "/", "/usr" and "/usr/share". H has
    // the longest root and wins; 'H' is 72, so its number is 72 - 64 = 8.
    EXPECT_EQ(drives_current(), 'H' - 64);
    std::string directory;
    EXPECT_EQ(drives_query_current_dir('H' - 64, &directory), 0);
    // The directory is given relative to the drive's root and without a leading backslash:
    // /usr/share/doc less /usr/share leaves "doc".
    EXPECT_EQ(directory, "doc");
    // E also contains the working directory but is not the start drive, so it begins at its own
    // root, which reads as an empty string.
    EXPECT_EQ(drives_query_current_dir('E' - 64, &directory), 0);
    EXPECT_EQ(directory, "");
}

TEST_F(DrivesTest, PathConversionBothWays) {
    start_drives("C=/;D=/tmp;H=/usr/share");
    struct Case {
        const char* path;
        const char* host;
    };
    // The drive letter may be in either case, and a closing backslash is dropped unless the path
    // is the root itself.
    const Case to_host[] = {
        {"C:\\", "/"},    {"C:\\usr\\lib", "/usr/lib"}, {"C:\\usr\\lib\\", "/usr/lib"},
        {"D:\\", "/tmp"}, {"d:\\a\\b", "/tmp/a/b"},     {"H:\\doc", "/usr/share/doc"},
    };
    for (const Case& c : to_host) {
        std::string host;
        EXPECT_TRUE(drives_to_host(c.path, &host)) << c.path;
        EXPECT_EQ(host, c.host) << c.path;
    }
    // The preset text shows that a failed conversion empties the output instead of leaving the old
    // value there.
    std::string host = "unchanged";
    EXPECT_FALSE(drives_to_host("Q:\\x", &host));
    EXPECT_EQ(host, "");
    EXPECT_FALSE(drives_to_host("nothing", &host));

    // The drive with the longest matching root is chosen, so /tmp/a/ becomes D:\a and not
    // C:\tmp\a. A match must end at a slash or at the end of the path: /usr/share2 stays on C
    // although it starts with the letters of H's root.
    const Case from_host[] = {
        {"C:\\", "/"},
        {"C:\\usr\\lib", "/usr/lib"},
        {"D:\\", "/tmp"},
        {"D:\\a", "/tmp/a/"},
        {"C:\\tmpfoo", "/tmpfoo"}, // a prefix of a name is no prefix of the path
        {"H:\\doc", "/usr/share/doc"},
        {"C:\\usr\\share2", "/usr/share2"},
    };
    for (const Case& c : from_host) {
        std::string path;
        EXPECT_TRUE(drives_from_host(c.host, &path)) << c.host;
        EXPECT_EQ(path, c.path) << c.host;
    }
    std::string path;
    // Here the caller picks the drive, so C is used although H has the longer matching root. The
    // call fails if the host path lies outside the root of that drive.
    EXPECT_TRUE(drives_path_on_drive('C', "/usr/share/doc", &path));
    EXPECT_EQ(path, "C:\\usr\\share\\doc");
    EXPECT_FALSE(drives_path_on_drive('D', "/usr", &path));
    EXPECT_FALSE(drives_from_host("relative/path", &path));
}

TEST_F(DrivesTest, ResolvesTypedPaths) {
    start_drives("C=/;D=/tmp", "/usr/share");
    ASSERT_EQ(drives_set_current("D:\\", "/tmp"), 0);
    ASSERT_EQ(drives_set_current("C:\\usr\\share", "/usr/share"), 0);
    struct Case {
        const char* typed;
        const char* full;
    };
    const Case cases[] = {
        {"", "C:\\usr\\share"},
        {"doc", "C:\\usr\\share\\doc"},
        {"doc/x\\y", "C:\\usr\\share\\doc\\x\\y"},
        {"..", "C:\\usr"},
        {"..\\..\\..", "C:\\"},
        {".\\a\\.\\b\\..", "C:\\usr\\share\\a"},
        {"\\etc", "C:\\etc"},
        {"/etc/", "C:\\etc"},
        {"D:", "D:\\"},
        {"D:x", "D:\\x"},
        {"d:\\x\\y", "D:\\x\\y"},
        {"C:lib", "C:\\usr\\share\\lib"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drives_resolve(c.typed), c.full) << c.typed;
}

// A relative text lies under the host directory given, whose own names may hold a
// backslash; drives and "..", which the drive table settles, go through it.
TEST_F(DrivesTest, TypedPathsUnderAHostDirectory) {
    start_drives("D=/srv");
    const std::string base = "/tmp/a\\b";
    struct Case {
        const char* typed;
        const char* host;
    };
    // Only the plain relative texts use base, and the backslash in its own name survives. "D:x"
    // starts from D's directory, the root /srv. "..\x" starts from the current directory "/",
    // whose parent is itself, so the result is /x and not /tmp/x.
    const Case cases[] = {
        {"new", "/tmp/a\\b/new"},
        {"sub\\new", "/tmp/a\\b/sub/new"},
        {"sub/.\\new\\", "/tmp/a\\b/sub/new"},
        {"", "/tmp/a\\b"},
        {"\\etc", "/etc"},
        {"D:x", "/srv/x"},
        {"..\\x", "/x"},
    };
    for (const Case& c : cases) {
        std::string host;
        EXPECT_TRUE(drives_typed_to_host(c.typed, base, &host)) << c.typed;
        EXPECT_EQ(host, c.host) << c.typed;
    }
    std::string host;
    EXPECT_FALSE(drives_typed_to_host("Q:x", base, &host));
}

TEST_F(DrivesTest, SetCurrentKeepsOneDirectoryPerDrive) {
    start_drives("C=/;D=/tmp");
    // The call takes the same place in both forms, as a drive path and as a host path. On success
    // it switches the current drive and also changes the working directory of the process.
    EXPECT_EQ(drives_set_current("D:\\", "/tmp"), 0);
    EXPECT_EQ(drives_current(), 4);
    EXPECT_EQ(drives_set_current("C:\\usr\\lib", "/usr/lib"), 0);
    EXPECT_EQ(drives_current(), 3);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "/usr/lib");
    std::string directory, host;
    EXPECT_EQ(drives_query_current_dir(3, &directory), 0);
    EXPECT_EQ(directory, "usr\\lib");
    EXPECT_EQ(drives_query_current_host(3, &host), 0);
    EXPECT_EQ(host, "/usr/lib");
    // Moving to C did not disturb what is kept for D, which is still at its root.
    EXPECT_EQ(drives_query_current_dir(4, &directory), 0);
    EXPECT_EQ(directory, "");

    // A failure leaves the current drive and the working directory alone.
    EXPECT_NE(drives_set_current("D:\\nowhere", "/tmp/nowhere-qz-test"), 0);
    // The two failures differ: the call before names a mapped drive with a missing directory, and
    // this one an existing directory with an unmapped drive.
    EXPECT_NE(drives_set_current("Q:\\", "/"), 0);
    EXPECT_EQ(drives_current(), 3);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "/usr/lib");
}

TEST_F(DrivesTest, DirectoriesDeeperThanPathMax) {
    start_drives(nullptr);
    // mkdtemp writes the generated name into its argument, so this has to be a writable array.
    char base_template[] = "/tmp/qz-drives-XXXXXX";
    ASSERT_NE(mkdtemp(base_template), nullptr);
    std::string base = base_template;
    // 40 levels of 200-byte names: about 8,000 bytes, twice PATH_MAX.
    std::string name(200, 'd');
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string host = base;
    for (int level = 0; level < 40; level++) {
        // Each level is made relative to the descriptor of the one above, because the system calls
        // refuse a whole path longer than PATH_MAX. The parent is closed as soon as its child is
        // open, so the depth costs no descriptors.
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        close(fd);
        fd = next;
        // Each level adds 201 bytes, a slash and 200 letters, so 40 levels add 8,040 bytes to the
        // base.
        host += "/" + name;
    }
    close(fd);
    ASSERT_GT(host.size(), size_t(PATH_MAX));

    int deep = drives_open_directory(host);
    ASSERT_GE(deep, 0);
    struct stat st;
    EXPECT_EQ(fstat(deep, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    FsInfo info;
    EXPECT_EQ(drives_fs_info_fd(deep, &info), 0);
    EXPECT_GT(info.unit, 0u);
    close(deep);
    EXPECT_EQ(drives_fs_info(host, &info), 0);
    EXPECT_GT(info.total_units, 0u);

    std::string path;
    ASSERT_TRUE(drives_from_host(host, &path));
    EXPECT_EQ(drives_set_current(path, host), 0);
    struct stat here;
    // getcwd into a PATH_MAX buffer and stat on the full path would both fail at this length.
    // Comparing the inode of "." with that of the descriptor opened earlier shows that the working
    // directory really moved there.
    ASSERT_EQ(stat(".", &here), 0);
    EXPECT_EQ(here.st_ino, st.st_ino);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_LT(drives_open_directory(host + "/missing"), 0);
    EXPECT_LT(drives_open_directory(""), 0);
    EXPECT_LT(drives_open_directory("relative"), 0);

    // Clean up from the innermost level outwards.
    std::string dir = host;
    // Each pass cuts the last name off and removes it through its parent's descriptor, since rmdir
    // on the full path would be too long at first. The loop ends when only base is left, which is
    // short enough for a plain rmdir.
    while (dir.size() > base.size()) {
        size_t cut = dir.find_last_of('/');
        std::string parent = dir.substr(0, cut);
        int parent_fd = drives_open_directory(parent);
        ASSERT_GE(parent_fd, 0);
        EXPECT_EQ(unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR), 0);
        close(parent_fd);
        dir = parent;
    }
    EXPECT_EQ(rmdir(base.c_str()), 0);
}

TEST_F(DrivesTest, FiguresOfAMissingDirectoryAreZero) {
    // The values start non-zero, so the zeros below prove that a failed call writes the figures.
    FsInfo info{1, 2, 3};
    EXPECT_NE(drives_fs_info("/nowhere-qz-test/at-all", &info), 0);
    EXPECT_EQ(info.unit, 0u);
    EXPECT_EQ(info.total_units, 0u);
    EXPECT_EQ(info.free_units, 0u);
}

} // namespace
