// The directory reader on real temporary trees: which names it keeps and of what kind,
// reading in many small batches across many blocks, the details of links, and failures.
#include "platform/dir_reader.h"

#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unit/platform/files_test_support.h"

namespace {

// The base supplies dir, the directory that gets read, and path(), which the tests use to create
// entries inside it.
class DirReaderTest : public files_test::TempDirTest {};

// The names of a listing with their kind bytes, in name order.
std::map<std::string, unsigned char> names_of(const DirListing& listing) {
    // The map sorts names and folds duplicates together, so a caller that cares about repeats must
    // also compare its size with listing.count.
    std::map<std::string, unsigned char> names;
    dir_names_each(listing.names,
                   [&names](unsigned char kind, const char* name) { names[name] = kind; });
    return names;
}

TEST_F(DirReaderTest, KeepsNamesByTheOptionsWithTheirKinds) {
    files_test::write_file(path("file"), "x");
    files_test::write_file(path(".hidden"), "x");
    mkdir(path("sub").c_str(), 0755);
    // The link points at a directory and is still expected as DIR_NAME_OTHER: the kind describes
    // the link itself, not what it leads to.
    symlink("sub", path("link").c_str());
    using Names = std::map<std::string, unsigned char>;
    struct Case {
        bool skip_parent;
        bool skip_hidden;
        Names expected;
    };
    const Names common = {
        {"file", DIR_NAME_FILE}, {"sub", DIR_NAME_DIRECTORY}, {"link", DIR_NAME_OTHER}};
    // The argument is taken by value, so common stays unchanged from case to case. With both
    // options off, two extra names and the three common ones make five.
    auto with = [&common](Names more) {
        more.insert(common.begin(), common.end());
        return more;
    };
    // The maps are compared whole, so "." must be absent in each case. The third case shows that
    // skip_hidden alone leaves ".." in, although it starts with a dot.
    const Case cases[] = {
        {false, false, with({{"..", DIR_NAME_DIRECTORY}, {".hidden", DIR_NAME_FILE}})},
        {true, false, with({{".hidden", DIR_NAME_FILE}})},
        {false, true, with({{"..", DIR_NAME_DIRECTORY}})},
        {true, true, common},
    };
    for (const Case& c : cases) {
        DirReaderOptions options;
        options.skip_parent = c.skip_parent;
        options.skip_hidden = c.skip_hidden;
        DirListing listing;
        ASSERT_EQ(dir_reader_read(&listing, dir, options), 0);
        EXPECT_EQ(names_of(listing), c.expected) << c.skip_parent << c.skip_hidden;
        EXPECT_EQ(listing.count, c.expected.size());
        // A successful read leaves the directory's descriptor open in the listing;
        // dir_reader_clear is what resets it to -1.
        EXPECT_GE(listing.fd.get(), 0);
        EXPECT_TRUE(S_ISDIR(listing.directory.st_mode));
        dir_reader_clear(&listing);
        EXPECT_EQ(listing.fd.get(), -1);
    }
}

TEST_F(DirReaderTest, SmallBatchesAcrossBlocksReadEveryNameOnce) {
    // 3,000 names of 60 bytes fill several blocks; a 1 KiB buffer takes many steps.
    const int count = 3000;
    for (int i = 0; i < count; i++) {
        std::string name = std::to_string(i);
        // Padding brings each name to 60 characters: "7" gets 59 letters and "2999" gets 56. The
        // digits in front keep the names distinct.
        name += std::string(60 - name.size(), 'n');
        files_test::write_file(path(name), "");
    }
    DirReaderOptions options;
    options.skip_parent = true;
    options.buffer_size = 1024;
    DirListing listing;
    ASSERT_EQ(dir_reader_open(&listing, dir, options), 0);
    int steps = 0;
    int step;
    size_t last_count = 0;
    // A positive result means there is more to read and 0 means the end. Any negative result also
    // leaves the loop, and the assertion after it then fails.
    while ((step = dir_reader_step(&listing, options)) > 0) {
        steps++;
        // The count may stay the same over a step but must not fall, hence GE and not GT.
        EXPECT_GE(listing.count, last_count);
        last_count = listing.count;
    }
    ASSERT_EQ(step, 0);
    dir_reader_finish(&listing, options);
    // The names alone take 3,000 * 60 = 180,000 bytes, about 176 buffers of 1,024, so a reader
    // that takes one buffer per step needs well over 100 steps.
    EXPECT_GT(steps, 100);
    EXPECT_GT(listing.names.blocks.size(), 2u);
    EXPECT_EQ(listing.count, size_t(count));
    auto names = names_of(listing);
    // Together with the count above, this rules out duplicates: a name listed twice would leave
    // the map smaller than listing.count.
    EXPECT_EQ(names.size(), size_t(count));
    EXPECT_TRUE(std::all_of(names.begin(), names.end(),
                            [](const auto& item) { return item.second == DIR_NAME_FILE; }));
    dir_reader_clear(&listing);
}

TEST_F(DirReaderTest, LinksAndUnknownKindsGetTheirDetailsInOrder) {
    files_test::write_file(path("target"), "12345");
    symlink("target", path("a-link").c_str());
    symlink("missing", path("b-dangling").c_str());
    DirReaderOptions options;
    options.skip_parent = true;
    DirListing listing;
    ASSERT_EQ(dir_reader_read(&listing, dir, options), 0);
    std::vector<std::string> others;
    // Names are collected in listing order, not through names_of, which would sort them. The
    // details are matched by position: other_details[i] belongs to the i-th name of kind
    // DIR_NAME_OTHER.
    dir_names_each(listing.names, [&others](unsigned char kind, const char* name) {
        if (kind == DIR_NAME_OTHER)
            others.push_back(name);
    });
    ASSERT_EQ(others.size(), 2u);
    ASSERT_EQ(listing.other_details.size(), 2u);
    for (size_t i = 0; i < others.size(); i++) {
        const NameDetails& details = listing.other_details[i];
        EXPECT_TRUE(details.found) << others[i];
        // st describes the link itself, so it is filled for the dangling link too. target
        // describes the file behind it, whose size is 5 for "12345", and is looked at only when
        // target_valid is set.
        EXPECT_TRUE(S_ISLNK(details.st.st_mode)) << others[i];
        EXPECT_EQ(details.target_valid, others[i] == "a-link") << others[i];
        if (details.target_valid) {
            EXPECT_EQ(details.target.st_size, 5);
        }
    }
    dir_reader_clear(&listing);
}

TEST_F(DirReaderTest, OpenFailuresGiveTheirErrno) {
    files_test::write_file(path("file"), "x");
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {path("missing"), ENOENT},
        {path("file"), ENOTDIR},
        {path("file/below"), ENOTDIR},
        {"relative", ENOENT},
    };
    for (const Case& c : cases) {
        DirListing listing;
        EXPECT_EQ(dir_reader_read(&listing, c.path, DirReaderOptions()), c.error) << c.path;
        // A failed read must leave no descriptor and no names behind, so these cases need no
        // dir_reader_clear.
        EXPECT_EQ(listing.fd.get(), -1) << c.path;
        EXPECT_EQ(listing.count, 0u) << c.path;
    }
}

// Fifos keep the kind their directory gives, so that the panel can mark them without a
// stat; a link's target is read whatever its length.
TEST_F(DirReaderTest, FifoKindAndLinkTargets) {
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    DirListing listing;
    ASSERT_EQ(dir_reader_read(&listing, dir, DirReaderOptions()), 0);
    unsigned char kind = names_of(listing)["pipe"];
    // A file system that gives no types leaves it to the stat of the others.
    EXPECT_TRUE(kind == DIR_NAME_FIFO || kind == DIR_NAME_OTHER) << int(kind);
    dir_reader_clear(&listing);

    files_test::write_file(path("file"), "x");
    // The target need not exist, since the link is only read and never followed. Its 4,000
    // characters fit under the 4,096-byte path limit of Linux.
    const std::string long_target(4000, 'x');
    ASSERT_EQ(symlink("file", path("short").c_str()), 0);
    ASSERT_EQ(symlink(long_target.c_str(), path("long").c_str()), 0);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* name;
        int error;
        std::string target;
    };
    const Case cases[] = {
        {"short", 0, "file"},
        {"long", 0, long_target},
        {"file", EINVAL, "kept"},
        {"missing", ENOENT, "kept"},
    };
    for (const Case& c : cases) {
        // The string is set afresh for each case, so the two failing ones can show that an error
        // leaves the caller's string untouched.
        std::string target = "kept";
        EXPECT_EQ(dir_reader_link_target(fd, c.name, &target), c.error) << c.name;
        EXPECT_EQ(target, c.target) << c.name;
    }
    close(fd);
}

TEST_F(DirReaderTest, StatOfAVanishedNameIsNotFound) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    NameDetails details;
    dir_reader_stat(fd, "gone", &details);
    EXPECT_FALSE(details.found);
    files_test::write_file(path("here"), "abc");
    // The same details object is used again, so found has to turn from false to true. The file was
    // created after fd was opened, and is still found through it.
    dir_reader_stat(fd, "here", &details);
    EXPECT_TRUE(details.found);
    EXPECT_EQ(details.st.st_size, 3);
    close(fd);
}

} // namespace
