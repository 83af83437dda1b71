// The trash: which trash an entry goes to (home, another file system, a top directory's
// .Trash that must not be trusted), the .trashinfo's encoding, names that collide, the
// size cache, listing, restoring onto a taken name; and the same trash read and written by
// trash-cli, where it is installed.
#include "platform/trash.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_test_support.h"

namespace {

using files_test::exists;
using files_test::read_file;
using files_test::write_file;

// A test with its own home trash under its temporary directory.
class TrashTest : public files_test::TempDirTest {
  protected:
    // The value XDG_DATA_HOME had before the test. It counts only when had_data is true, since a
    // variable set to nothing and one not set at all must be told apart on the way back.
    std::string saved_data;
    bool had_data = false;

    // Points the home trash into the temporary directory. The variable belongs to the whole
    // process, so the old value is kept for TearDown. Neither data nor data/Trash is made here:
    // the tests that trash something rely on the trash functions to make them.
    void SetUp() override {
        TempDirTest::SetUp();
        const char* data = getenv("XDG_DATA_HOME");
        had_data = data != nullptr;
        // The text is copied before setenv below, because the pointer from getenv may no longer
        // hold the old value after the variable changes.
        if (had_data)
            saved_data = data;
        setenv("XDG_DATA_HOME", path("data").c_str(), 1);
        mkdir(path("src").c_str(), 0755);
    }
    // Puts the environment back as it was, so that tests running later in the same process see the
    // user's own setting. A variable that was not set is removed rather than set to an empty
    // value.
    void TearDown() override {
        if (had_data)
            setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        TempDirTest::TearDown();
    }
    // Opens a directory of the test.
    SystemFd open_dir(const std::string& name) {
        return SystemFd(open(path(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // Trashes name of the test's directory folder; the trash it went to and its name there.
    FilesResult put(const std::string& folder, const std::string& name, TrashDir* trash,
                    std::string* trashed) {
        // One descriptor serves both steps: trash_find picks the trash from the directory it
        // refers to, and trash_put_at then takes the name relative to it. It must stay open until
        // the move is done.
        SystemFd dir = open_dir(folder);
        // When no trash is found the result is handed back at once and *trashed stays as the
        // caller left it, so callers check ok() first.
        FilesResult found = trash_find(dir.get(), trash);
        if (!found.ok())
            return found;
        return trash_put_at(trash, dir.get(), name, trashed);
    }
    // The effective user's number, which ends the names of the per-user trashes, .Trash-UID and
    // .Trash/UID, in a top directory.
    std::string uid() const { return std::to_string(geteuid()); }
};

// The space in the name shows both sides of the encoding: the files in the trash keep it as it is,
// while the Path line in the info holds %20, and parsing gives the space back.
TEST_F(TrashTest, HomeTrashTakesFilesOfItsFileSystemWithAbsolutePath) {
    write_file(path("src/a b"), "one");
    TrashDir trash;
    std::string trashed;
    ASSERT_TRUE(put("src", "a b", &trash, &trashed).ok());
    EXPECT_EQ(trash.path, path("data/Trash"));
    EXPECT_EQ(trashed, "a b");
    EXPECT_FALSE(exists(path("src/a b")));
    EXPECT_EQ(read_file(path("data/Trash/files/a b")), "one");
    std::string info = read_file(path("data/Trash/info/a b.trashinfo"));
    std::string recorded, date;
    ASSERT_TRUE(trash_parse_info(info, &recorded, &date)) << info;
    EXPECT_EQ(recorded, path("src/a b"));
    // The header "[Trash Info]" is 12 characters and its newline is at index 12, so 13 means that
    // Path is the very first line after it.
    EXPECT_EQ(info.find("Path=" + trash_encode_path(path("src/a b")) + "\n"), 13u) << info;
    // Local time, YYYY-MM-DDThh:mm:ss.
    ASSERT_EQ(date.size(), 19u);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date[13], ':');
}

TEST_F(TrashTest, NamesThatCollideGetASuffixAndKeepTheirOwnInfo) {
    TrashDir trash;
    std::vector<std::string> names;
    // Each turn has to write the file again, since the one before moved it away. The number inside
    // tells the three apart: the third, trashed as same.3, holds "2".
    for (int i = 0; i < 3; i++) {
        write_file(path("src/same"), std::to_string(i));
        std::string trashed;
        ASSERT_TRUE(put("src", "same", &trash, &trashed).ok());
        names.push_back(trashed);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"same", "same.2", "same.3"}));
    EXPECT_EQ(read_file(path("data/Trash/files/same.3")), "2");
    EXPECT_TRUE(exists(path("data/Trash/info/same.2.trashinfo")));
    // An entry in files/ without its info also takes the name.
    write_file(path("data/Trash/files/orphan"), "x");
    write_file(path("src/orphan"), "y");
    std::string trashed;
    ASSERT_TRUE(put("src", "orphan", &trash, &trashed).ok());
    EXPECT_EQ(trashed, "orphan.2");
    // An info written for the plain name would have claimed the orphan's content as the file just
    // trashed, so none may be left under that name.
    EXPECT_FALSE(exists(path("data/Trash/info/orphan.trashinfo")));
    EXPECT_EQ(read_file(path("data/Trash/files/orphan")), "x");
}

// The trash is found but the name is not in src, so the failure comes from the put itself. An info
// left over would be listed later as an item whose file is missing.
TEST_F(TrashTest, FailedMoveLeavesNoInfoBehind) {
    TrashDir trash;
    SystemFd dir = open_dir("src");
    ASSERT_TRUE(trash_find(dir.get(), &trash).ok());
    EXPECT_FALSE(trash_put_at(&trash, dir.get(), "missing").ok());
    EXPECT_EQ(files_test::count_entries(path("data/Trash/info")), 0);
}

TEST_F(TrashTest, TrashedDirectoryGoesIntoTheSizeCache) {
    mkdir(path("src/tree").c_str(), 0755);
    mkdir(path("src/tree/sub").c_str(), 0755);
    // The bytes lie two levels down, so a size of at least 10000 can only come from walking the
    // whole tree.
    write_file(path("src/tree/sub/f"), std::string(10000, 'x'));
    TrashDir trash;
    std::string trashed;
    ASSERT_TRUE(put("src", "tree", &trash, &trashed).ok());
    std::string cache = read_file(path("data/Trash/directorysizes"));
    struct stat info;
    ASSERT_EQ(stat(path("data/Trash/info/tree.trashinfo").c_str(), &info), 0);
    unsigned long long size = 0;
    long long mtime = 0;
    char name[64] = {};
    // A cache line is the size, the time and the name, with spaces between. The width 63 leaves
    // room for the ending zero in name[64].
    ASSERT_EQ(sscanf(cache.c_str(), "%llu %lld %63s", &size, &mtime, name), 3) << cache;
    // The time recorded is that of the .trashinfo file, not of the trashed directory, so the
    // cached size is tied to this one trashing.
    EXPECT_EQ(mtime, static_cast<long long>(info.st_mtime));
    EXPECT_STREQ(name, "tree");
    // Only a lower bound, because the size may count more than the bytes of the file, such as the
    // directories themselves.
    EXPECT_GE(size, 10000u);
    // The listing gives the cached size.
    std::vector<TrashItem> items = trash_list_dir(path("data/Trash"), "");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].directory);
    EXPECT_EQ(items[0].size, size);
    EXPECT_EQ(items[0].original, path("src/tree"));
}

// Works on strings alone and so needs no temporary directory. Each path goes through the encoding
// and a whole info text and must come back the same, including a newline and bytes that are not
// valid UTF-8.
TEST(TrashEncoding, PathsSurviveTheInfoFileByteForByte) {
    struct Case {
        std::string path;
        std::string encoded;
    } cases[] = {
        {"/home/ann/a b", "/home/ann/a%20b"},
        {"/x/100%", "/x/100%25"},
        {"/x/line\nbreak", "/x/line%0Abreak"},
        {std::string("/x/\xff\xfe"), "/x/%FF%FE"},
        {"/x/caf\xc3\xa9", "/x/caf%C3%A9"},
        {"/x/a=b[c]", "/x/a%3Db%5Bc%5D"},
        {"rel/plain-name_1.txt~", "rel/plain-name_1.txt~"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trash_encode_path(c.path), c.encoded);
        std::string text = trash_info_text(c.path, 0);
        // The first newline is the one that ends the 12-character header.
        EXPECT_EQ(text.find('\n'), 12u);
        std::string back, date;
        ASSERT_TRUE(trash_parse_info(text, &back, &date)) << text;
        EXPECT_EQ(back, c.path);
    }
    std::string out;
    // An escape needs two hexadecimal digits: the first path ends after one, the second has
    // letters that are not digits. Decoding fails rather than keeping the text as it stands.
    EXPECT_FALSE(trash_decode_path("/a%2", &out));
    EXPECT_FALSE(trash_decode_path("/a%zz", &out));
    // The first text has a Path under the wrong header, the second the right header but no Path.
    // Either lack makes the whole info unreadable.
    EXPECT_FALSE(trash_parse_info("[Other]\nPath=/a\n", &out, &out));
    EXPECT_FALSE(trash_parse_info("[Trash Info]\nDeletionDate=2024-01-01T00:00:00\n", &out, &out));
}

TEST_F(TrashTest, AnotherFileSystemUsesItsTopDirectoryNeverCopying) {
    if (!mount_tmpfs("other", "16m"))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
    std::string top = path("other");
    // Each case sets up the top directory's .Trash, then trashes a file from a
    // subdirectory; want is where it must go.
    struct Case {
        const char* what;
        // Runs after the leftovers of the case before are removed and before the file is trashed,
        // so it alone decides what .Trash is.
        std::function<void()> prepare;
        std::string want;
    } cases[] = {
        {"no .Trash", [] {}, top + "/.Trash-" + uid()},
        {".Trash without the sticky bit",
         [&] {
             mkdir((top + "/.Trash").c_str(), 0777);
             // mkdir's mode is cut by the umask, so chmod sets the exact bits. Here the directory
             // is open to everyone but has no sticky bit, and the trash must be .Trash-UID
             // instead.
             chmod((top + "/.Trash").c_str(), 0777);
         },
         top + "/.Trash-" + uid()},
        {".Trash a link to a sticky directory",
         [&] {
             mkdir((top + "/shared").c_str(), 0777);
             chmod((top + "/shared").c_str(), 01777);
             // The link's target has the sticky bit and would do by itself, so being a link is the
             // only ground for passing over .Trash.
             symlink("shared", (top + "/.Trash").c_str());
         },
         top + "/.Trash-" + uid()},
        {".Trash a sticky directory",
         [&] {
             mkdir((top + "/.Trash").c_str(), 0777);
             chmod((top + "/.Trash").c_str(), 01777);
         },
         top + "/.Trash/" + uid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The star stands outside the quotes so that the shell expands it, which takes both .Trash
        // and .Trash-UID. The directory sub stays, so the mkdir below does its work only in the
        // first case and its result is not looked at.
        ASSERT_EQ(system(("rm -rf '" + top + "'/.Trash* '" + top + "'/shared").c_str()), 0);
        c.prepare();
        mkdir((top + "/sub").c_str(), 0755);
        write_file(top + "/sub/f", "data");
        TrashDir trash;
        std::string trashed;
        ASSERT_TRUE(put("other/sub", "f", &trash, &trashed).ok());
        EXPECT_EQ(trash.path, c.want);
        EXPECT_EQ(trash.topdir, top);
        EXPECT_EQ(read_file(c.want + "/files/f"), "data");
        // Matters in the link case: a trash made here would mean that the link had been followed.
        EXPECT_FALSE(exists(top + "/shared/" + uid()));
        // A file in the home trash would mean that the data had been copied across file systems.
        EXPECT_FALSE(exists(path("data/Trash/files/f")));
        struct stat st;
        ASSERT_EQ(stat(c.want.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The Path is relative to the top directory.
        std::string recorded, date;
        ASSERT_TRUE(trash_parse_info(read_file(c.want + "/info/f.trashinfo"), &recorded, &date));
        EXPECT_EQ(recorded, "sub/f");
        // Listed among the user's trashes with its absolute place, and restored there.
        bool listed = false;
        // The list covers more than this one trash and may hold items that are not the test's, so
        // only the item with this trash and this name is restored.
        for (const TrashItem& item : trash_list()) {
            if (item.trash != c.want || item.name != "f")
                continue;
            listed = true;
            EXPECT_EQ(item.original, top + "/sub/f");
            EXPECT_TRUE(trash_restore(item, TRASH_TAKEN_FAIL).ok());
        }
        EXPECT_TRUE(listed);
        EXPECT_EQ(read_file(top + "/sub/f"), "data");
    }
}

TEST_F(TrashTest, RestoreOntoATakenNameAsksTheCaller) {
    write_file(path("src/doc"), "old");
    TrashDir trash;
    std::string trashed;
    ASSERT_TRUE(put("src", "doc", &trash, &trashed).ok());
    write_file(path("src/doc"), "new");
    std::vector<TrashItem> items = trash_list_dir(path("data/Trash"), "");
    ASSERT_EQ(items.size(), 1u);
    // Refusing must change nothing: the new file keeps its content, and the item stays in the
    // trash for the restores that follow.
    FilesResult refused = trash_restore(items[0], TRASH_TAKEN_FAIL);
    EXPECT_EQ(refused.rc, RC_ACCESS_DENIED);
    EXPECT_EQ(refused.cause, EEXIST);
    EXPECT_EQ(read_file(path("src/doc")), "new");
    // A new name is checked like the original one: "doc" is taken as well, so this is refused too,
    // and only "doc (old)" goes through.
    EXPECT_EQ(trash_restore(items[0], TRASH_TAKEN_NEW_NAME, "doc").rc, RC_ACCESS_DENIED);
    ASSERT_TRUE(trash_restore(items[0], TRASH_TAKEN_NEW_NAME, "doc (old)").ok());
    EXPECT_EQ(read_file(path("src/doc (old)")), "old");
    EXPECT_EQ(read_file(path("src/doc")), "new");
    // A restore takes the item out of the trash together with its info, so nothing is left to
    // list.
    EXPECT_TRUE(trash_list_dir(path("data/Trash"), "").empty());

    // Overwrite: what is there goes, the item takes its place.
    ASSERT_TRUE(put("src", "doc (old)", &trash, &trashed).ok());
    write_file(path("src/doc (old)"), "in the way");
    items = trash_list_dir(path("data/Trash"), "");
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(trash_restore(items[0], TRASH_TAKEN_OVERWRITE).ok());
    EXPECT_EQ(read_file(path("src/doc (old)")), "old");
}

// An info file whose path names a directory itself ("dir/.", "a/../b") is never restored:
// an overwrite would take that directory's entries for what is in the way. And a restore
// that overwrites keeps what was in the way until the item is back.
TEST_F(TrashTest, RestoreRefusesAPathThatNamesNoPlaceAndKeepsWhatItWouldReplace) {
    write_file(path("src/doc"), "trashed");
    TrashDir trash;
    std::string trashed;
    ASSERT_TRUE(put("src", "doc", &trash, &trashed).ok());
    write_file(path("src/keep"), "keep");
    std::vector<TrashItem> items = trash_list_dir(path("data/Trash"), "");
    ASSERT_EQ(items.size(), 1u);
    // Four paths to refuse: one ending in a dot, one going through "..", one ending in a slash,
    // and one that is not absolute. The second would come out at src/keep, whose content is
    // checked after each try.
    for (const std::string& original : {path("src") + "/.", path("src") + "/x/../keep",
                                        path("src") + "/", std::string("src/doc")}) {
        SCOPED_TRACE(original);
        // Only the copy gets the bad path, so items[0] is still good for the real restore after
        // the loop.
        TrashItem damaged = items[0];
        damaged.original = original;
        EXPECT_FALSE(trash_restore(damaged, TRASH_TAKEN_OVERWRITE).ok());
        EXPECT_EQ(read_file(path("src/keep")), "keep");
    }
    // The item itself goes back over what stands in its way, which is gone only then.
    write_file(path("src/doc"), "in the way");
    ASSERT_TRUE(trash_restore(items[0], TRASH_TAKEN_OVERWRITE).ok());
    EXPECT_EQ(read_file(path("src/doc")), "trashed");
    EXPECT_EQ(read_file(path("src/keep")), "keep");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path("src")))
        names.push_back(entry.path().filename().string());
    // A directory is read in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"doc", "keep"})) << "nothing set aside is left";
}

TEST_F(TrashTest, RestoreMakesMissingDirectoriesAndNeverFollowsALink) {
    mkdir(path("src/a").c_str(), 0755);
    write_file(path("src/a/f"), "f");
    TrashDir trash;
    std::string trashed;
    ASSERT_TRUE(put("src/a", "f", &trash, &trashed).ok());
    // rmdir takes only an empty directory, so this also shows that the file has left it.
    ASSERT_EQ(rmdir(path("src/a").c_str()), 0);
    std::vector<TrashItem> items = trash_list_dir(path("data/Trash"), "");
    ASSERT_EQ(items.size(), 1u);
    // A link where the directory was is not gone through.
    mkdir(path("elsewhere").c_str(), 0755);
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path("src/a").c_str()), 0);
    EXPECT_FALSE(trash_restore(items[0], TRASH_TAKEN_FAIL).ok());
    EXPECT_FALSE(exists(path("elsewhere/f")));
    // With the link gone the parent is simply missing, and the same item, untouched by the refused
    // try, is restored after src/a is made again.
    unlink(path("src/a").c_str());
    ASSERT_TRUE(trash_restore(items[0], TRASH_TAKEN_FAIL).ok());
    EXPECT_EQ(read_file(path("src/a/f")), "f");
}

// The trash is built by hand in three broken states: a file without an info, a file whose info
// cannot be read, and an info whose file is gone. All three must be listed, refused by a restore
// and removed by an erase.
TEST_F(TrashTest, DamagedOrMissingInfoIsListedAsSuchAndCanBeErased) {
    mkdir(path("data").c_str(), 0700);
    mkdir(path("data/Trash").c_str(), 0700);
    mkdir(path("data/Trash/files").c_str(), 0700);
    mkdir(path("data/Trash/info").c_str(), 0700);
    write_file(path("data/Trash/files/no-info"), "1");
    write_file(path("data/Trash/files/bad"), "22");
    write_file(path("data/Trash/info/bad.trashinfo"), "not an info file\n");
    write_file(path("data/Trash/info/gone.trashinfo"), trash_info_text("/x/gone", 0));
    std::vector<TrashItem> items = trash_list_dir(path("data/Trash"), "");
    ASSERT_EQ(items.size(), 3u);
    for (const TrashItem& item : items) {
        SCOPED_TRACE(item.name);
        if (item.name == "gone") {
            EXPECT_TRUE(item.file_missing);
            EXPECT_EQ(item.original, "/x/gone");
        } else {
            EXPECT_TRUE(item.info_damaged);
            // The size comes from the file itself, not from the info: "22" is 2 bytes and "1" is
            // 1.
            EXPECT_EQ(item.size, item.name == "bad" ? 2u : 1u);
        }
        EXPECT_FALSE(trash_restore(item, TRASH_TAKEN_FAIL).ok());
        EXPECT_TRUE(trash_erase(item).ok());
    }
    // Erasing has to remove whichever half is there, the file or the info, so both directories end
    // up empty.
    EXPECT_EQ(files_test::count_entries(path("data/Trash/files")), 0);
    EXPECT_EQ(files_test::count_entries(path("data/Trash/info")), 0);
}

// Runs a shell command with the test's home trash; its output.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char block[4096];
    size_t n;
    // Blocks are added by their length, so zero bytes in the output are kept. The loop ends when
    // fread gives nothing, at the end or on an error.
    while ((n = fread(block, 1, sizeof block, pipe)) > 0)
        out.append(block, n);
    // The command's exit status is dropped, so callers judge by the text or by the files it
    // leaves.
    pclose(pipe);
    return out;
}

TEST_F(TrashTest, TrashCliSeesOurTrashAndWeSeeItsOwn) {
    if (system("command -v trash-put >/dev/null && command -v trash-list >/dev/null") != 0)
        GTEST_SKIP() << "trash-cli is not installed";
    // The assignment works only for the command right after it, so in a pipeline it must stand
    // directly before the trash-cli command and not before echo.
    std::string env = "XDG_DATA_HOME='" + path("data") + "' ";
    // Ours, listed and restored by trash-cli.
    write_file(path("src/ours file"), "ours");
    TrashDir trash;
    std::string trashed;
    ASSERT_TRUE(put("src", "ours file", &trash, &trashed).ok());
    std::string listed = run(env + "trash-list 2>&1");
    EXPECT_NE(listed.find(path("src/ours file")), std::string::npos) << listed;
    // trash-restore offers what was trashed from the current directory and asks for a number,
    // hence the cd and the 0 sent to it, which picks the first entry.
    std::string restored =
        run("cd '" + path("src") + "' && echo 0 | " + env + "trash-restore 2>&1");
    EXPECT_EQ(read_file(path("src/ours file")), "ours") << restored;
    EXPECT_FALSE(exists(path("data/Trash/info/ours file.trashinfo")));

    // Theirs, listed and restored by us.
    write_file(path("src/their%file"), "theirs");
    // The percent sign tests that both sides agree on the encoding: read without decoding, the
    // path would come back with %25 in it.
    run(env + "trash-put '" + path("src/their%file") + "' 2>&1");
    ASSERT_FALSE(exists(path("src/their%file")));
    std::vector<TrashItem> items = trash_list_dir(path("data/Trash"), "");
    // Exactly one, because the first item was restored by trash-cli and has left the trash.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].original, path("src/their%file"));
    EXPECT_FALSE(items[0].info_damaged);
    ASSERT_TRUE(trash_restore(items[0], TRASH_TAKEN_FAIL).ok());
    EXPECT_EQ(read_file(path("src/their%file")), "theirs");
}

} // namespace
