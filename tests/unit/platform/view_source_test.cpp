// The viewer's block reader on real files: reads at a table of positions through the
// cache, a file that shrinks, grows or is replaced, the formats told by the first bytes,
// the decoders of each compressed format and of UTF-16 (fixtures made with the command-line
// tools where they are installed), an archive's member list, and the line count.
#include "platform/view_source.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "unit/platform/files_test_support.h"

namespace {

class ViewSourceTest : public files_test::TempDirTest {
  protected:
    // Opens a file of the test directory; fails the test when it cannot.
    void open_source(ViewSource* source, const std::string& name) {
        ASSERT_EQ(view_source_open(source, AT_FDCWD, path(name)), 0) << name;
    }
    // Decodes a file that needs it, whole.
    void decode(ViewSource* source) {
        std::atomic<bool> stop{false};
        EXPECT_EQ(view_source_decode(source, &stop), 0);
        EXPECT_TRUE(source->complete.load());
    }
    // Everything the source shows, through the cache.
    std::string all_of(ViewSource* source) {
        std::string out;
        EXPECT_EQ(view_source_read(source, 0, size_t(source->size.load()), &out), 0);
        return out;
    }
    // True when a command-line tool is installed.
    static bool have(const char* tool) {
        std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
        return system(command.c_str()) == 0;
    }
    void run(const std::string& command) {
        ASSERT_EQ(system(("cd '" + dir + "' && " + command).c_str()), 0) << command;
    }
};

// Numbered lines of varied length, more than three blocks in all.
std::string numbered_text() {
    std::string text;
    for (int i = 0; text.size() < 3 * VIEW_BLOCK_SIZE + 1000; i++)
        text += "line " + std::to_string(i) + std::string(size_t(i % 97), '.') + "\n";
    return text;
}

// Lines of random digits, which compress to many blocks of every format.
std::string noisy_text(size_t size) {
    std::string text;
    uint64_t state = 88172645463325252ull;
    while (text.size() < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        text += std::to_string(state) + (state % 5 == 0 ? "\n" : " ");
    }
    return text;
}

TEST_F(ViewSourceTest, ReadsEveryPositionAsTheFileHoldsIt) {
    std::string text = numbered_text();
    // A line longer than a block in the middle.
    text.insert(VIEW_BLOCK_SIZE + 10, std::string(VIEW_BLOCK_SIZE + 500, 'L'));
    files_test::write_file(path("f"), text);
    ViewSource source;
    open_source(&source, "f");
    EXPECT_EQ(source.format, VIEW_FORMAT_TEXT);
    ASSERT_EQ(source.size.load(), text.size());
    struct Case {
        const char* what;
        uint64_t offset;
        size_t length;
    };
    const uint64_t end = text.size();
    const Case cases[] = {
        {"the start", 0, 100},
        {"the end", end - 100, 100},
        {"past the end: cut", end - 10, 100},
        {"at the end: nothing", end, 10},
        {"across a block boundary", VIEW_BLOCK_SIZE - 7, 20},
        {"the line longer than a block", VIEW_BLOCK_SIZE + 10, VIEW_BLOCK_SIZE + 500},
        {"more blocks than the cache keeps", 0, size_t(end)},
        {"one byte in the last block", end - 1, 1},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(view_source_read(&source, c.offset, c.length, &out), 0) << c.what;
        EXPECT_EQ(out, text.substr(size_t(c.offset), c.length)) << c.what;
        // What was read is now in the cache, short of a range wider than the cache.
        if (c.length < VIEW_CACHE_BLOCKS * VIEW_BLOCK_SIZE / 2) {
            std::string cached;
            EXPECT_TRUE(view_source_cached(&source, c.offset, c.length, &cached)) << c.what;
            EXPECT_EQ(cached, out) << c.what;
        }
    }
}

TEST_F(ViewSourceTest, AnEmptyFileAndWhatIsNotARegularFile) {
    files_test::write_file(path("empty"), "");
    ViewSource source;
    open_source(&source, "empty");
    EXPECT_EQ(source.size.load(), 0u);
    std::string out = "x";
    EXPECT_EQ(view_source_read(&source, 0, 100, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(view_source_cached(&source, 0, 100, &out));

    ViewSource directory;
    EXPECT_EQ(view_source_open(&directory, AT_FDCWD, dir), EISDIR);
    ViewSource device;
    EXPECT_EQ(view_source_open(&device, AT_FDCWD, "/dev/zero"), ENODEV);
    ViewSource missing;
    EXPECT_EQ(view_source_open(&missing, AT_FDCWD, path("none")), ENOENT);
}

TEST_F(ViewSourceTest, AFileThatShrinksGrowsOrIsReplacedSaysSo) {
    std::string text = numbered_text();
    files_test::write_file(path("f"), text);
    ViewSource source;
    open_source(&source, "f");
    EXPECT_EQ(view_source_check(&source, AT_FDCWD, path("f")), VIEW_CHANGE_NONE);

    // Shrunk under the reader: the read finds the new end and says so.
    ASSERT_EQ(truncate(path("f").c_str(), VIEW_BLOCK_SIZE + 5), 0);
    std::string out;
    ASSERT_EQ(view_source_read(&source, VIEW_BLOCK_SIZE, 100, &out), 0);
    EXPECT_EQ(out, text.substr(VIEW_BLOCK_SIZE, 5));
    EXPECT_TRUE(source.shrank.load());
    EXPECT_EQ(source.size.load(), VIEW_BLOCK_SIZE + 5);

    // Grown: the check takes the new size, and the new end is read.
    int fd = open(path("f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "tail\n", 5), 5);
    close(fd);
    EXPECT_EQ(view_source_check(&source, AT_FDCWD, path("f")), VIEW_CHANGE_GREW);
    EXPECT_EQ(source.size.load(), VIEW_BLOCK_SIZE + 10);
    ASSERT_EQ(view_source_read(&source, VIEW_BLOCK_SIZE + 5, 100, &out), 0);
    EXPECT_EQ(out, "tail\n");

    // Shrunk before any read: the check says so.
    ASSERT_EQ(truncate(path("f").c_str(), 10), 0);
    EXPECT_EQ(view_source_check(&source, AT_FDCWD, path("f")), VIEW_CHANGE_SHRANK);
    EXPECT_EQ(source.size.load(), 10u);

    // Another file renamed over the name, then the name removed.
    files_test::write_file(path("g"), "other");
    ASSERT_EQ(rename(path("g").c_str(), path("f").c_str()), 0);
    EXPECT_EQ(view_source_check(&source, AT_FDCWD, path("f")), VIEW_CHANGE_REPLACED);
    unlink(path("f").c_str());
    EXPECT_EQ(view_source_check(&source, AT_FDCWD, path("f")), VIEW_CHANGE_REPLACED);
}

TEST_F(ViewSourceTest, TheFirstBytesTellTheFormat) {
    std::string tar_header(512, '\0');
    tar_header.replace(257, 5, "ustar");
    struct Case {
        std::string bytes;
        ViewFormat format;
    };
    const Case cases[] = {
        {"plain text\nwith lines\n", VIEW_FORMAT_TEXT},
        {"", VIEW_FORMAT_TEXT},
        {"caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87\n", VIEW_FORMAT_TEXT},
        {"colours \x1b[31mred\x1b[0m\tand tabs\r\n", VIEW_FORMAT_TEXT},
        {"a stray byte \xff among many letters of text", VIEW_FORMAT_TEXT},
        {std::string("nul\0byte", 8), VIEW_FORMAT_BINARY},
        {"\x01\x02\x03\x04\x05\x06\x07\x0e\x0f\x10text", VIEW_FORMAT_BINARY},
        {"\xff\xfe\xff\xfe\x80\x81\x82\x83\x90", VIEW_FORMAT_UTF16LE},
        {"\xfe\xff\x00h\x00i", VIEW_FORMAT_UTF16BE},
        {"\x1f\x8b\x08\x00", VIEW_FORMAT_GZIP},
        {std::string("\xfd"
                     "7zXZ\0",
                     6),
         VIEW_FORMAT_XZ},
        {"\x28\xb5\x2f\xfd\x00", VIEW_FORMAT_ZSTD},
        {"BZh91AY&SY", VIEW_FORMAT_BZIP2},
        {"BZhx is text", VIEW_FORMAT_TEXT},
        {"PK\x03\x04\x14\x00", VIEW_FORMAT_ARCHIVE},
        {"7z\xbc\xaf\x27\x1c\x00\x04", VIEW_FORMAT_ARCHIVE},
        {tar_header, VIEW_FORMAT_ARCHIVE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view_source_detect(c.bytes), c.format) << c.bytes;
}

TEST_F(ViewSourceTest, EachCompressedFormatIsShownDecoded) {
    // Long enough for many pieces of the decoders, and two members one after another.
    std::string text = noisy_text(1 << 20);
    files_test::write_file(path("t"), text);
    struct Case {
        const char* tool;
        std::string command;
        ViewFormat format;
    };
    const Case cases[] = {
        {"gzip", "gzip -c t > t.gz && gzip -c t >> t.gz", VIEW_FORMAT_GZIP},
        {"xz", "xz -c t > t.xz && xz -c t >> t.xz", VIEW_FORMAT_XZ},
        {"zstd", "zstd -q -c t > t.zst && zstd -q -c t >> t.zst", VIEW_FORMAT_ZSTD},
        {"bzip2", "bzip2 -1 -c t > t.bz2 && bzip2 -1 -c t >> t.bz2", VIEW_FORMAT_BZIP2},
    };
    for (const Case& c : cases) {
        if (!have(c.tool)) {
            printf("%s is not installed: its format is not tried\n", c.tool);
            continue;
        }
        run(c.command);
        std::string name = c.command.substr(c.command.find("> ") + 2);
        name = name.substr(0, name.find(' '));
        ViewSource source;
        open_source(&source, name);
        EXPECT_EQ(source.format, c.format) << name;
        EXPECT_FALSE(source.complete.load());
        decode(&source);
        EXPECT_EQ(source.decode_error.load(), 0) << name;
        EXPECT_EQ(all_of(&source), text + text) << name;

        // Cut short: what came before the cut is shown, and the decoding says it failed.
        struct stat st;
        ASSERT_EQ(stat(path(name).c_str(), &st), 0);
        ASSERT_EQ(truncate(path(name).c_str(), st.st_size / 4), 0);
        ViewSource cut;
        open_source(&cut, name);
        std::atomic<bool> stop{false};
        EXPECT_NE(view_source_decode(&cut, &stop), 0) << name;
        std::string shown = all_of(&cut);
        EXPECT_GT(shown.size(), 0u) << name;
        EXPECT_EQ(shown, text.substr(0, shown.size())) << name;
    }
}

TEST_F(ViewSourceTest, Utf16WithItsMarkIsShownAsUtf8) {
    // "hé中" and a character beyond the first plane, then a lone surrogate.
    std::string le = std::string("\xff\xfe", 2) + std::string("h\0\xe9\0\x2d\x4e", 6) +
                     std::string("\x3d\xd8\x00\xde", 4) + std::string("\n\0\x00\xd8", 4);
    files_test::write_file(path("le"), le);
    ViewSource source;
    open_source(&source, "le");
    ASSERT_EQ(source.format, VIEW_FORMAT_UTF16LE);
    decode(&source);
    EXPECT_EQ(all_of(&source), "h\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\n\xef\xbf\xbd");

    std::string be = std::string("\xfe\xff\x00h\x00i", 6);
    files_test::write_file(path("be"), be);
    ViewSource big;
    open_source(&big, "be");
    ASSERT_EQ(big.format, VIEW_FORMAT_UTF16BE);
    decode(&big);
    EXPECT_EQ(all_of(&big), "hi");
}

TEST_F(ViewSourceTest, ArchivesShowTheirMembers) {
    ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
    files_test::write_file(path("tree/first.txt"), "12345");
    files_test::write_file(path("tree/second"), std::string(3000, 'x'));
    struct Case {
        const char* tool;
        std::string command;
        std::string name;
    };
    const Case cases[] = {
        {"tar", "tar cf a.tar tree", "a.tar"},
        {"gzip", "tar czf a.tgz tree", "a.tgz"},
        {"zip", "zip -qr a.zip tree", "a.zip"},
    };
    for (const Case& c : cases) {
        if (!have(c.tool)) {
            printf("%s is not installed: its archive is not tried\n", c.tool);
            continue;
        }
        run(c.command);
        ViewSource source;
        open_source(&source, c.name);
        decode(&source);
        if (source.decode_error.load() == ENOSYS) {
            printf("libarchive cannot be loaded: archives are not listed\n");
            return;
        }
        EXPECT_EQ(source.format, VIEW_FORMAT_ARCHIVE) << c.name;
        std::string list = all_of(&source);
        EXPECT_NE(list.find("             5  "), std::string::npos) << list;
        EXPECT_NE(list.find("tree/first.txt\n"), std::string::npos) << list;
        EXPECT_NE(list.find("          3000  "), std::string::npos) << list;
        EXPECT_NE(list.find("tree/second\n"), std::string::npos) << list;
        EXPECT_NE(list.find(" members\n"), std::string::npos) << list;
    }
}

TEST_F(ViewSourceTest, LinesAreCountedAndFound) {
    std::string text = numbered_text();
    files_test::write_file(path("f"), text);
    ViewSource source;
    open_source(&source, "f");
    uint64_t line = 0;
    EXPECT_TRUE(view_source_line_of(&source, 0, &line) == false || line == 0);
    std::atomic<bool> stop{false};
    ASSERT_EQ(view_source_count_lines(&source, &stop), 0);
    EXPECT_TRUE(source.count_done.load());
    // Every line's start, found from its number and back.
    size_t number = 0;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1, number++) {
        if (number % 211 != 0 && at + 200 < text.size())
            continue;
        uint64_t offset = 0;
        ASSERT_EQ(view_source_offset_of_line(&source, number, &offset), 0) << number;
        EXPECT_EQ(offset, at) << number;
        std::string block;
        ASSERT_EQ(view_source_read(&source, at / VIEW_BLOCK_SIZE * VIEW_BLOCK_SIZE, 1, &block), 0);
        ASSERT_TRUE(view_source_line_of(&source, at, &line)) << number;
        EXPECT_EQ(line, number);
    }
    uint64_t offset = 0;
    EXPECT_EQ(view_source_offset_of_line(&source, number + 5, &offset), ERANGE);
}

} // namespace
