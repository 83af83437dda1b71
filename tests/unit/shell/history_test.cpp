// The history ring: adding, ages, and the 500-entry limit; the file that keeps it
// between runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "shell/history.h"

namespace {

namespace fs = std::filesystem;

// Exercises the history ring and the file behind it through free functions that share one list for
// the whole process. Entries left by one test are still there in the next, so a test that needs a
// known start calls history_clear() first or loads a file, which replaces the list. The file tests
// work inside a StateDir: they either write a text, load it and compare through entries(), or save
// the list and compare the bytes through read_all(). Loading and saving return 0 when done and -1
// when not. LINE_LIMIT is the longest entry in bytes that they let through in either direction.
constexpr size_t LINE_LIMIT = 4096;

// A directory of our own under /tmp, removed afterwards.
struct StateDir {
    fs::path path;
    StateDir() {
        // mkdtemp writes the name it picks over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/qz_history_test_XXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
    }
    ~StateDir() {
        // With an error_code remove_all reports a failure instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected text.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_all(const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the next call reads it. Opening also cuts off earlier contents, which lets one path serve a
    // whole table of cases.
    std::ofstream(path, std::ios::binary) << text;
}

// The entries, newest first.
std::vector<std::string> entries() {
    std::vector<std::string> all;
    // Age 0 is the newest entry and count - 1 the oldest, so a file holding a, then b, comes out
    // as b, a.
    for (int age = 0; age < history_count(); age++)
        all.push_back(history_entry(age));
    return all;
}

TEST(History, AgesRunFromNewestToOldest) {
    history_clear();
    EXPECT_EQ(history_count(), 0);
    EXPECT_EQ(history_entry(0), "");
    add_history("dir");
    add_history("");
    add_history("dir");
    ASSERT_EQ(history_count(), 3);
    // Empty lines and repeats are stored like any other.
    EXPECT_EQ(history_entry(0), "dir");
    EXPECT_EQ(history_entry(1), "");
    EXPECT_EQ(history_entry(2), "dir");
    // An age past either end gives an empty string, not an error. The stored empty line at age 1
    // reads the same, so only history_count() tells the two apart.
    EXPECT_EQ(history_entry(3), "");
    EXPECT_EQ(history_entry(-1), "");
}

TEST(History, The501stLineReplacesTheOldest) {
    history_clear();
    for (int i = 0; i < 500; i++)
        add_history("line " + std::to_string(i));
    ASSERT_EQ(history_count(), 500);
    EXPECT_EQ(history_entry(499), "line 0");
    add_history("line 500");
    ASSERT_EQ(history_count(), 500);
    EXPECT_EQ(history_entry(0), "line 500");
    EXPECT_EQ(history_entry(499), "line 1");
    // A full second lap wraps the slots again.
    for (int i = 501; i < 1234; i++)
        add_history("line " + std::to_string(i));
    EXPECT_EQ(history_entry(0), "line 1233");
    // 1233 - 499 = 734. The 1234 additions make two laps of 500 and 234 more, so the oldest entry
    // now lies in the middle of the ring.
    EXPECT_EQ(history_entry(499), "line 734");
    history_clear();
    EXPECT_EQ(history_count(), 0);
}

TEST(HistoryFile, PathFollowsTheStateDirectory) {
    struct Case {
        const char* state; // nullptr: unset
        const char* home;
        std::string want;
        std::string base; // what may hold directories made for it
    };
    const Case cases[] = {
        {"/st", "/h", "/st/qz/history", "/"},
        {nullptr, "/h", "/h/.local/state/qz/history", "/h"},
        {"", "/h", "/h/.local/state/qz/history", "/h"},
        {"relative", "/h", "/h/.local/state/qz/history", "/h"}, // only an absolute path counts
        {nullptr, nullptr, "", ""},
        {nullptr, "", "", ""},
        // Under HOME only HOME must exist; elsewhere the state directory may be made, but
        // not what leads to it.
        {"/h/state", "/h", "/h/state/qz/history", "/h"},
        {"/h/s/t/", "/h/", "/h/s/t//qz/history", "/h"},
        {"/other/place/state", "/h", "/other/place/state/qz/history", "/other/place"},
        {"/hx/state", "/h", "/hx/state/qz/history", "/hx"},
        {"/h", "/h", "/h/qz/history", "/h"},
        {"/st", "relative", "/st/qz/history", "/"},
    };
    std::string saved_state = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "";
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        if (c.state)
            setenv("XDG_STATE_HOME", c.state, 1);
        else
            unsetenv("XDG_STATE_HOME");
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(history_file_path(), c.want);
        EXPECT_EQ(history_state_base(), c.base);
    }
    setenv("HOME", saved_home.c_str(), 1);
    if (saved_state.empty())
        unsetenv("XDG_STATE_HOME");
    else
        setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
}

TEST(HistoryFile, SavedAndLoadedBack) {
    StateDir dir;
    fs::path file = dir.path / "state" / "qz" / "history";
    history_clear();
    add_history("ls -l");
    add_history("echo 'héllo 日本'");
    add_history("");
    add_history("ls -l");
    EXPECT_TRUE(history_changed());
    ASSERT_EQ(history_save(file.string(), dir.path.string(), LINE_LIMIT), 0);
    EXPECT_FALSE(history_changed());
    EXPECT_EQ(read_all(file), "ls -l\necho 'héllo 日本'\n\nls -l\n");

    // Made private: the file 0600, the directories made on the way 0700.
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((dir.path / "state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    ASSERT_EQ(stat((dir.path / "state" / "qz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Nothing but the file and its lock file is left in its directory.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path / "state" / "qz"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"history", "history.lock"}));

    history_clear();
    ASSERT_EQ(history_load(file.string(), LINE_LIMIT), 0);
    EXPECT_FALSE(history_changed());
    EXPECT_EQ(entries(), (std::vector<std::string>{"ls -l", "", "echo 'héllo 日本'", "ls -l"}));
}

TEST(HistoryFile, LoadSkipsWhatTheLineCannotHold) {
    StateDir dir;
    fs::path file = dir.path / "history";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> want; // newest first
    };
    // A bad line is dropped whole, not trimmed: "a\r" leaves no "a" behind. The bytes C2 9B are a
    // C1 control, while C2 A0, the no-break space just past that range, is kept. 4096 bytes pass
    // and 4097 do not. Some literals are split because a hex escape would otherwise swallow the
    // digit or letter after it.
    const Case cases[] = {
        {"plain lines", "a\nb\n", {"b", "a"}},
        {"no line end at the end", "a\nb", {"b", "a"}},
        {"a control character", "a\nx\x1b]0;t\x07y\nb\n", {"b", "a"}},
        {"a carriage return", "a\r\nb\n", {"b"}},
        {"DEL", "a\x7f\nb\n", {"b"}},
        {"a C1 control",
         "a\xc2\x9b"
         "2J\nb\xc2\xa0"
         "c\n",
         {"b\xc2\xa0"
          "c"}},
        {"a line over the limit", std::string(LINE_LIMIT + 1, 'x') + "\nb\n", {"b"}},
        {"a line at the limit",
         std::string(LINE_LIMIT, 'x') + "\n",
         {std::string(LINE_LIMIT, 'x')}},
        {"an empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_all(file, c.text);
        // This entry must be gone after the load, which shows that loading replaces the list and
        // does not append to it.
        add_history("stale");
        ASSERT_EQ(history_load(file.string(), LINE_LIMIT), 0);
        EXPECT_EQ(entries(), c.want);
    }
    // No file: an empty history.
    add_history("stale");
    // The load fails, yet it still empties the list: the stale entry is not kept.
    EXPECT_EQ(history_load((dir.path / "none").string(), LINE_LIMIT), -1);
    EXPECT_EQ(history_count(), 0);
    // A directory in its place is no file either.
    EXPECT_EQ(history_load(dir.path.string(), LINE_LIMIT), -1);
}

TEST(HistoryFile, ALongFileGivesItsNewest500) {
    StateDir dir;
    fs::path file = dir.path / "history";
    std::string text;
    for (int i = 0; i < 100000; i++)
        text += "line " + std::to_string(i) + "\n";
    write_all(file, text);
    ASSERT_EQ(history_load(file.string(), LINE_LIMIT), 0);
    ASSERT_EQ(history_count(), 500);
    EXPECT_EQ(history_entry(0), "line 99999");
    EXPECT_EQ(history_entry(499), "line 99500");
}

TEST(HistoryFile, SaveLeavesOutWhatCannotBeReadBack) {
    StateDir dir;
    fs::path file = dir.path / "history";
    history_clear();
    add_history("one");
    add_history("two\nlines");
    add_history(std::string(LINE_LIMIT + 1, 'x'));
    add_history("three");
    ASSERT_EQ(history_save(file.string(), "", LINE_LIMIT), 0);
    EXPECT_EQ(read_all(file), "one\nthree\n");
}

// What a save writes: the file's lines as they are now, then this run's own.
TEST(HistoryFile, MergeKeepsBothRunsLines) {
    auto lines = [](const std::string& prefix, int count) {
        std::vector<std::string> all;
        for (int i = 0; i < count; i++)
            all.push_back(prefix + std::to_string(i));
        return all;
    };
    auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::string> file;
        std::vector<std::string> run;
        std::vector<std::string> want;
    };
    const std::vector<std::string> old499 = lines("old ", 499);
    const std::vector<std::string> old500 = lines("old ", 500);
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"a new file", {}, {"a", "b"}, {"a", "b"}},
        {"nothing new", {"a", "b"}, {}, {"a", "b"}},
        {"the other run's lines first", {"a", "x", "y"}, {"b"}, {"a", "x", "y", "b"}},
        {"a line in both stays twice", {"ls", "make"}, {"make"}, {"ls", "make", "make"}},
        {"room for one more", old499, {"new"}, joined(old499, {"new"})},
        {"the oldest goes",
         old500,
         {"n1", "n2"},
         joined(std::vector<std::string>(old500.begin() + 2, old500.end()), {"n1", "n2"})},
        {"a long run keeps its own last 500", {"a"}, lines("n", 500), lines("n", 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(history_merge(c.file, c.run), c.want);
    }
}

// Two runs that loaded the same file: the one that saves second keeps the first's lines.
TEST(HistoryFile, SaveKeepsWhatAnotherRunSaved) {
    StateDir dir;
    fs::path file = dir.path / "history";
    write_all(file, "old\n");
    ASSERT_EQ(history_load(file.string(), LINE_LIMIT), 0);
    add_history("mine");
    add_history("mine too");
    // Meanwhile the other run saved its line after the old one.
    write_all(file, "old\ntheirs\n");
    ASSERT_EQ(history_save(file.string(), "", LINE_LIMIT), 0);
    EXPECT_EQ(read_all(file), "old\ntheirs\nmine\nmine too\n");
    // Saved again with nothing new, nothing is added twice.
    EXPECT_FALSE(history_changed());
    ASSERT_EQ(history_save(file.string(), "", LINE_LIMIT), 0);
    EXPECT_EQ(read_all(file), "old\ntheirs\nmine\nmine too\n");
    // A history kept as a link to something that is no regular file (a fifo here, as a
    // link to /dev/null would be): not read, written into, the link kept.
    fs::remove(file);
    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", file);
    int reader = open((dir.path / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    add_history("passed on");
    ASSERT_EQ(history_save(file.string(), "", LINE_LIMIT), 0);
    char got[100] = {};
    EXPECT_EQ(read(reader, got, sizeof got - 1), 10);
    EXPECT_EQ(std::string(got), "passed on\n");
    close(reader);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_TRUE(fs::is_fifo(dir.path / "fifo"));
}

// Saving makes the state directories below an existing base, never the base itself.
TEST(HistoryFile, SaveMakesNoMissingBase) {
    StateDir dir;
    history_clear();
    add_history("x");
    fs::path home = dir.path / "home";
    EXPECT_EQ(history_save((home / ".local/state/qz/history").string(), home.string(), LINE_LIMIT),
              -1);
    EXPECT_FALSE(fs::exists(home));
    EXPECT_TRUE(history_changed());
    fs::create_directory(home);
    ASSERT_EQ(history_save((home / ".local/state/qz/history").string(), home.string(), LINE_LIMIT),
              0);
    EXPECT_EQ(read_all(home / ".local/state/qz/history"), "x\n");
    // A path outside the base is refused.
    add_history("y");
    EXPECT_EQ(history_save((dir.path / "elsewhere/history").string(), home.string(), LINE_LIMIT),
              -1);
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
}

TEST(HistoryFile, FailedSaveKeepsTheOldFile) {
    StateDir dir;
    history_clear();
    add_history("new");
    // A path whose directory cannot be made.
    write_all(dir.path / "plain", "");
    EXPECT_EQ(history_save((dir.path / "plain" / "qz" / "history").string(), dir.path.string(),
                           LINE_LIMIT),
              -1);
    EXPECT_TRUE(history_changed());

    // A directory we may not write: run as root, the test acts as nobody for the save.
    fs::path file = dir.path / "history";
    write_all(file, "old\n");
    chmod(dir.path.c_str(), 0555);
    bool as_nobody = geteuid() == 0;
    if (as_nobody) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    int result = history_save(file.string(), "", LINE_LIMIT);
    if (as_nobody) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_EQ(result, -1);
    chmod(dir.path.c_str(), 0700);
    EXPECT_EQ(read_all(file), "old\n");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        (void)entry;
        files++;
    }
    EXPECT_EQ(files, 2); // the history and "plain": no temporary file left
}

} // namespace
