// The settings file: the parser line by line, the reading in pieces, odd files, and the
// search for qz.ini beside the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/config.h"

namespace {

namespace fs = std::filesystem;

// Settings at their defaults, no messages kept.
class ConfigTest : public ::testing::Test {
  protected:
    // The settings and the report are globals, so both are reset. The tables below call this again
    // for each case, which also makes the line numbers in the messages start from 1 again.
    void SetUp() override {
        config_set_defaults();
        config_report = ConfigReport{};
    }
    void TearDown() override {
        config_report = ConfigReport{};
        config_set_defaults();
    }
};

// Parses a whole file's bytes through the piecewise reader.
void read_text(const std::string& bytes) {
    // mkstemp() writes the final name into this array, so it must not be a string literal. A
    // failed ASSERT ends this helper but not the test that called it.
    char name[] = "/tmp/qz_config_test_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The name is removed at once, while the open descriptor keeps the file usable. Nothing is
    // left in /tmp even if a later step fails.
    unlink(name);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The write left the offset at the end of the file, and without going back config_read_file()
    // would find it empty.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    config_read_file(fd);
    close(fd);
}

// The message of a bad directive in the file (qz.ini: lines parsed from no file named).
std::string bad(const std::string& key, int line, const std::string& file = "qz.ini") {
    return "Bad directive (" + key + ") in " + file + ", line " + std::to_string(line);
}

struct LineCase {
    std::string line;
    // What the line changes; unset fields keep their defaults.
    std::string viewer; // qz's own viewer
    std::string editor = "vi";
    std::string right;
    std::string help;
    std::string background = "setsid -f ";
    bool numlock = false;
    bool hidden = false;
    int numlock_switches = 0;
    std::string message; // the one message expected, or none
    std::vector<Association> associations = {};
};

LineCase with_viewer(std::string line, std::string viewer) {
    LineCase c{std::move(line)};
    c.viewer = std::move(viewer);
    return c;
}

TEST_F(ConfigTest, OneLineAtATime) {
    // Empty variables count as unset, so the defaults become "less" and "vi" on any machine. The
    // fixture's SetUp() has already read the real environment by now, and the call in the loop
    // below reads it again.
    setenv("PAGER", "", 1);
    setenv("VISUAL", "", 1);
    setenv("EDITOR", "", 1);
    std::vector<LineCase> cases;
    cases.push_back(with_viewer("VIEWER=myview", "myview"));
    // The key is compared without regard to case, but the value is taken exactly as it stands
    // after the first "=", with its leading blank and any further "=".
    cases.push_back(with_viewer("viewer= myview", " myview"));
    cases.push_back(with_viewer("viewer=", ""));
    cases.push_back(with_viewer("viewer=a=b", "a=b"));
    // 7 characters of "viewer=" and 91 of value make 98, the most that the reader hands over in
    // one piece.
    cases.push_back(with_viewer("viewer=" + std::string(91, 'v'), std::string(91, 'v')));
    cases.push_back(with_viewer("viewer=\xff\xfe\xc3", "\xff\xfe\xc3"));
    // The length is given because a plain literal would stop at the NUL: 7 + 2 + 1 + 2 = 12 bytes.
    // The parser itself ends the value at the NUL.
    cases.push_back(with_viewer(std::string("viewer=ab\0cd", 12), "ab"));
    {
        LineCase c{"Editor=e"};
        c.editor = "e";
        cases.push_back(c);
    }
    {
        LineCase c{"right=D:\\WORK"};
        c.right = "D:\\WORK";
        cases.push_back(c);
    }
    cases.push_back(LineCase{"right="});
    {
        LineCase c{"help=C:\\doc\\qz.inf"};
        c.help = "C:\\doc\\qz.inf";
        cases.push_back(c);
    }
    {
        // A blank is added to the value so that a command can follow it directly. The empty value
        // gets it too and becomes a single blank.
        LineCase c{"background=detach"};
        c.background = "detach ";
        cases.push_back(c);
    }
    {
        LineCase c{"background="};
        c.background = " ";
        cases.push_back(c);
    }
    {
        LineCase c{"NumLock=ON"};
        c.numlock = true;
        c.numlock_switches = 1;
        cases.push_back(c);
    }
    // Anything but "on" leaves the setting off, including "on" with a blank after it, and no
    // message is given for it.
    cases.push_back(LineCase{"numlock=yes"});
    cases.push_back(LineCase{"numlock=on "});
    {
        LineCase c{"hidden=On"};
        c.hidden = true;
        cases.push_back(c);
    }
    cases.push_back(LineCase{"hidden=off"});
    {
        // Blanks before the "=" belong to the key, so "viewer " is an unknown one and appears in
        // the message with its blank.
        LineCase c{"viewer = myview"};
        c.message = bad("viewer ", 1);
        cases.push_back(c);
    }
    {
        LineCase c{"colour=blue"};
        c.message = bad("colour", 1);
        cases.push_back(c);
    }
    {
        LineCase c{"=x"};
        c.message = bad("", 1);
        cases.push_back(c);
    }
    {
        // A "=" anywhere makes the line a directive, even after a colon. The key is then the text
        // before it, "*.x:set a", so an association's command cannot contain a "=".
        LineCase c{"*.x:set a=b"};
        c.message = bad("*.x:set a", 1);
        cases.push_back(c);
    }
    {
        LineCase c{"*.txt:e"};
        c.associations = {{"*.txt", "e"}};
        cases.push_back(c);
    }
    {
        // The split is at the first colon, so the colon after the drive letter stays in the
        // command.
        LineCase c{"*.doc:c:\\tools\\wp"};
        c.associations = {{"*.doc", "c:\\tools\\wp"}};
        cases.push_back(c);
    }
    {
        LineCase c{":"};
        c.associations = {{"", ""}};
        cases.push_back(c);
    }
    cases.push_back(LineCase{""});
    cases.push_back(LineCase{"; a comment"});
    // The NUL comes first, so the text counts as empty and the directive behind it is not seen.
    // The length of 9 is needed to get the bytes past the NUL into the string.
    cases.push_back(LineCase{std::string("\0viewer=x", 9)});

    for (const LineCase& c : cases) {
        SCOPED_TRACE("line: " + c.line);
        SetUp();
        parse_config_line(c.line);
        EXPECT_EQ(settings.viewer, c.viewer);
        EXPECT_EQ(settings.editor, c.editor);
        EXPECT_EQ(settings.right, c.right);
        EXPECT_EQ(settings.help, c.help);
        EXPECT_EQ(settings.background, c.background);
        EXPECT_EQ(settings.numlock, c.numlock);
        EXPECT_EQ(settings.hidden, c.hidden);
        EXPECT_EQ(config_report.numlock_switches, c.numlock_switches);
        std::vector<std::string> want_messages;
        if (!c.message.empty())
            want_messages.push_back(c.message);
        // The whole list is compared, so a message that was not expected fails the case as well.
        EXPECT_EQ(config_report.messages, want_messages);
        // Fatal on a difference in size, because the loop below indexes both lists.
        ASSERT_EQ(settings.associations.size(), c.associations.size());
        for (size_t i = 0; i < c.associations.size(); i++) {
            EXPECT_EQ(settings.associations[i].pattern, c.associations[i].pattern);
            EXPECT_EQ(settings.associations[i].command, c.associations[i].command);
        }
    }
    unsetenv("PAGER");
    unsetenv("VISUAL");
    unsetenv("EDITOR");
}

TEST_F(ConfigTest, DefaultsFollowTheEnvironment) {
    setenv("PAGER", "most", 1);
    setenv("VISUAL", "", 1);
    setenv("EDITOR", "nano", 1);
    config_set_defaults();
    // The viewer is qz's own whatever $PAGER says; the editor follows the environment.
    EXPECT_EQ(settings.viewer, "");
    EXPECT_EQ(settings.editor, "nano");
    setenv("VISUAL", "emacs", 1);
    unsetenv("PAGER");
    config_set_defaults();
    EXPECT_EQ(settings.viewer, "");
    EXPECT_EQ(settings.editor, "emacs");
    unsetenv("VISUAL");
    unsetenv("EDITOR");
    config_set_defaults();
    EXPECT_EQ(settings.editor, "vi");
    EXPECT_EQ(settings.background, "setsid -f ");
    EXPECT_EQ(settings.help, "");
    EXPECT_EQ(settings.right, "");
    EXPECT_FALSE(settings.numlock);
    EXPECT_FALSE(settings.hidden);
}

// numlock_switches counts the "on" lines, and an "off" between them takes nothing away: on, off,
// on gives 2. The setting itself follows the last line.
TEST_F(ConfigTest, LaterLinesWinAndEveryNumLockOnCounts) {
    read_text("viewer=one\nnumlock=on\nviewer=two\nnumlock=off\nnumlock=on\n");
    EXPECT_EQ(settings.viewer, "two");
    EXPECT_TRUE(settings.numlock);
    EXPECT_EQ(config_report.numlock_switches, 2);
}

// Also checks CRLF line ends, where a CR left in the text would turn "ON" into a value that is not
// "on", and a last line without a line end.
TEST_F(ConfigTest, BadLinesAreReportedAndTheOthersStillApply) {
    read_text("VIEWER=myview\r\nNumLock=ON\r\ncolour=blue\r\nhidden=on");
    EXPECT_EQ(settings.viewer, "myview");
    EXPECT_TRUE(settings.numlock);
    EXPECT_TRUE(settings.hidden);
    EXPECT_EQ(config_report.messages, std::vector<std::string>{bad("colour", 3)});
}

TEST_F(ConfigTest, AssociationsKeepTheOrderOfTheFileAndAreNotCapped) {
    std::string text = "*.txt:e\n*.doc:c:\\tools\\wp\n";
    for (int i = 0; i < 3000; i++)
        text += "*." + std::to_string(i) + ":cmd" + std::to_string(i) + "\n";
    read_text(text);
    ASSERT_EQ(settings.associations.size(), 3002u);
    EXPECT_EQ(settings.associations[0].pattern, "*.txt");
    EXPECT_EQ(settings.associations[1].command, "c:\\tools\\wp");
    // Two associations come before the loop's, so index 3001 is the one for i = 2999.
    EXPECT_EQ(settings.associations[3001].pattern, "*.2999");
    EXPECT_EQ(settings.associations[3001].command, "cmd2999");
}

struct PieceCase {
    const char* what;
    std::string text;
    std::vector<std::string> messages;
    std::string viewer;
    bool hidden = false;
};

TEST_F(ConfigTest, PiecesOfAtMost98Characters) {
    setenv("PAGER", "less", 1);
    const std::string a119(119, 'a');
    const PieceCase cases[] = {
        // 98 characters, then 21 and "=": the second piece is a bad directive on line 2,
        // and the line after it is counted as line 3.
        {"a line of 120 characters is two pieces",
         a119 + "=\ncolour=blue\n",
         {bad(std::string(21, 'a'), 2), bad("colour", 3)}},
        {"97 characters and the line end are one piece",
         std::string(97, 'b') + "\nx=1\n",
         {bad("x", 2)}},
        {"98 characters leave the line end as an empty piece",
         std::string(98, 'b') + "\nx=1\n",
         {bad("x", 3)}},
        {"a value cut by the piece limit",
         "viewer=" + std::string(100, 'v') + "\n",
         {},
         std::string(91, 'v')},
        {"CR before LF is dropped", "viewer=a\r\n", {}, "a"},
        {"a lone CR stays", "viewer=a\rb\n", {}, "a\rb"},
        {"CR CR LF keeps one CR", "viewer=a\r\r\n", {}, "a\r"},
        {"Ctrl-Z as the last byte is dropped", "hidden=on\x1a", {}, "", true},
        {"Ctrl-Z elsewhere stays",
         "viewer=a\x1a"
         "b\n",
         {},
         "a\x1a"
         "b"},
        {"no line end on the last line", "hidden=on", {}, "", true},
        {"a NUL ends the line's text",
         std::string("viewer=ab\0x=y\nhidden=on\n", 24),
         {},
         "ab",
         true},
        {"an empty file", "", {}},
        {"only a Ctrl-Z", "\x1a", {}},
        {"invalid UTF-8 is kept as it stands", "viewer=\xc3(\xff\n", {}, "\xc3(\xff"},
    };
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        read_text(c.text);
        EXPECT_EQ(config_report.messages, c.messages);
        EXPECT_EQ(settings.viewer, c.viewer);
        EXPECT_EQ(settings.hidden, c.hidden);
    }
    unsetenv("PAGER");
}

TEST_F(ConfigTest, LongLinesAndManyLines) {
    // A line of a million characters is 10204 pieces of 98 and one of 8 with the "=".
    read_text(std::string(1000000, 'k') + "=v\n" + std::string(20000, '\n') + "colour=x");
    // 98 * 10204 = 999992, which leaves 8 letters for piece 10205. The 20000 line ends then count
    // as one empty piece each, up to 30205, and the last line is 30206. The middle of the long
    // line has no "=" and gives no message.
    EXPECT_EQ(config_report.messages,
              (std::vector<std::string>{bad(std::string(8, 'k'), 10205), bad("colour", 30206)}));
}

// The table of keys is what the parser takes: each parses without a message, and a key
// beside them is a bad directive.
TEST_F(ConfigTest, TheTableOfKeysIsWhatTheParserTakes) {
    for (std::string_view key : config_keys())
        parse_config_line(std::string(key) + "=x");
    EXPECT_EQ(config_report.messages, std::vector<std::string>{});
    parse_config_line("colour=x");
    // Each call of parse_config_line() counts as one line, so the bad one comes right after as
    // many lines as there are keys.
    std::string line = std::to_string(config_keys().size() + 1);
    EXPECT_EQ(config_report.messages,
              std::vector<std::string>{"Bad directive (colour) in qz.ini, line " + line});
}

// From the fourth bad line on they are just counted, and one closing message gives the number:
// 1000 - 3 = 997. It is missing when nothing is left over, and for one line it uses the singular.
TEST_F(ConfigTest, OnlyTheFirstThreeBadLinesGetABoxOfTheirOwn) {
    struct Case {
        int bad_lines;
        std::vector<std::string> tail; // the messages after the first three
    };
    const Case cases[] = {
        {2, {}},
        {3, {}},
        {4, {"1 more bad line in qz.ini"}},
        {1000, {"997 more bad lines in qz.ini"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad_lines);
        SetUp();
        std::string text;
        for (int i = 1; i <= c.bad_lines; i++)
            text += "k" + std::to_string(i) + "=v\nhidden=on\n";
        read_text(text);
        std::vector<std::string> want;
        for (int i = 1; i <= c.bad_lines && i <= 3; i++)
            want.push_back(bad("k" + std::to_string(i), 2 * i - 1));
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(config_report.messages, want);
        EXPECT_TRUE(settings.hidden); // the good lines between them still count
    }
}

// The messages name the file read, the count of the rest too; a box too narrow for a
// message shortens the file's name in it, never the words around it.
TEST_F(ConfigTest, MessagesNameTheFileAndFitTheirBox) {
    const std::string file = "/home/ann/.config/qz/qz.ini";
    char name[] = "/tmp/qz_config_test_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    const std::string text = "hidden=on\ncolour=x\nk1=v\nk2=v\nk3=v\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    config_read_file(fd, file);
    close(fd);
    EXPECT_EQ(config_report.messages,
              (std::vector<std::string>{bad("colour", 2, file), bad("k1", 3, file),
                                        bad("k2", 4, file), "1 more bad line in " + file}));
    struct Case {
        int cells;
        std::string shown;
    };
    const Case cases[] = {
        {74, "Bad directive (colour) in /home/ann/.config/qz/qz.ini, line 2"},
        {61, "Bad directive (colour) in /home/ann/.config/qz/qz.ini, line 2"},
        {50, "Bad directive (colour) in /home/ann/.conf\u25BA, line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells);
        EXPECT_EQ(config_fit_message(config_report.messages[0], c.cells), c.shown);
    }
    // Read from no named file, the lines name qz.ini.
    config_set_defaults();
    config_report = ConfigReport{};
    parse_config_line("colour=x");
    EXPECT_EQ(config_report.messages, std::vector<std::string>{bad("colour", 1)});
    EXPECT_EQ(config_fit_message(config_report.messages[0], 20), config_report.messages[0]);
}

TEST_F(ConfigTest, BinaryFileGivesFourBoxes) {
    std::string garbage;
    unsigned state = 12345;
    for (int i = 0; i < 200000; i++) {
        // A linear congruential generator with a fixed start gives the same bytes on each run, so
        // a failure can be repeated. Unsigned arithmetic wraps round by definition, and the byte
        // is taken from the higher bits because the lowest ones repeat after short cycles.
        state = state * 1103515245u + 12345u;
        garbage += static_cast<char>(state >> 16);
    }
    read_text(garbage);
    // Three single messages and the summary, however many bad lines the bytes contain.
    ASSERT_EQ(config_report.messages.size(), 4u);
    EXPECT_NE(config_report.messages[3].find("more bad lines in qz.ini"), std::string::npos);
}

// The history is kept unless the value is "off" in upper or lower case. Another word such as "no"
// leaves it on without a message. This is the reverse of numlock and hidden, which start off and
// need "on".
TEST_F(ConfigTest, HistorySetting) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},           {"history=off", false}, {"History=OFF", false},
        {"history=on", true}, {"history=no", true},
    };
    for (const auto& [line, kept] : cases) {
        SCOPED_TRACE(line);
        SetUp();
        read_text(line);
        EXPECT_EQ(settings.history, kept);
        EXPECT_TRUE(config_report.messages.empty());
    }
}

// The parser records the mouse setting; turning the reports on or off is the caller's.
TEST_F(ConfigTest, MouseSetting) {
    // Follows the same rule as the history setting: on by default, and switched off by "off"
    // alone.
    const std::pair<const char*, bool> cases[] = {
        {"", true},         {"mouse=off", false}, {"MOUSE=Off", false},
        {"mouse=on", true}, {"mouse=no", true},
    };
    for (const auto& [line, used] : cases) {
        SCOPED_TRACE(line);
        SetUp();
        read_text(line);
        EXPECT_EQ(settings.mouse, used);
        EXPECT_TRUE(config_report.messages.empty());
    }
}

// The patterns take directories only with select_dirs=on; files only otherwise.
TEST_F(ConfigTest, SelectDirsSetting) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"select_dirs=on", true},
        {"SELECT_DIRS=On", true},
        {"select_dirs=off", false},
        {"select_dirs=yes", false},
        {"select_dirs=on\nselect_dirs=off", false},
    };
    for (const auto& [line, directories] : cases) {
        SCOPED_TRACE(line);
        SetUp();
        read_text(line);
        EXPECT_EQ(settings.select_dirs, directories);
        EXPECT_TRUE(config_report.messages.empty());
    }
}

// The paths setting: drive letters only when asked for by name, POSIX paths otherwise.
TEST_F(ConfigTest, PathsSetting) {
    const std::pair<const char*, PathStyle> cases[] = {
        {"", PATH_STYLE_POSIX},
        {"paths=drives", PATH_STYLE_DRIVES},
        {"PATHS=Drives", PATH_STYLE_DRIVES},
        {"paths=posix", PATH_STYLE_POSIX},
        {"paths=drives\npaths=posix", PATH_STYLE_POSIX},
    };
    for (const auto& [line, style] : cases) {
        SCOPED_TRACE(line);
        SetUp();
        read_text(line);
        EXPECT_EQ(settings.paths, style);
        EXPECT_TRUE(config_report.messages.empty());
    }
}

// A directory of its own for each search test; the process's working directory is moved
// into an empty one so that the first candidate (relative to it) is never found by chance.
class ConfigSearchTest : public ConfigTest {
  protected:
    void SetUp() override {
        // The base part comes first so that the settings are at their defaults even if creating
        // the directory fails.
        ConfigTest::SetUp();
        char name[] = "/tmp/qz_search_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        // Must be taken before the move below, as TearDown() needs it to get back.
        old_cwd = fs::current_path();
        fs::create_directories(root / "cwd");
        fs::current_path(root / "cwd");
    }
    void TearDown() override {
        // The working directory lies inside root, so the process leaves it before the tree is
        // removed.
        fs::current_path(old_cwd);
        fs::remove_all(root);
        ConfigTest::TearDown();
    }
    // Creates a file (and its directories) with the given text.
    std::string make(const std::string& relative, const std::string& text = "") {
        // An existing file is overwritten. The stream is a temporary that closes at the end of its
        // statement, so the text is in the file when the path is returned.
        fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path.string();
    }
    // Builds the absolute path without creating anything, so it also serves for places that must
    // not exist.
    std::string at(const std::string& relative) { return (root / relative).string(); }
    // The path of the file that would be read, or "" for none.
    std::string found(const ConfigSearch& search) {
        // The caller of config_open_file() owns the descriptor, so it is closed here. With no file
        // found the path must stay empty.
        std::string path;
        int fd = config_open_file(search, &path);
        if (fd >= 0)
            close(fd);
        else
            EXPECT_EQ(path, "");
        return path;
    }

    fs::path root;
    fs::path old_cwd;
};

TEST_F(ConfigSearchTest, BesideTheProgramNamedWithItsPath) {
    make("tools/qz");
    make("tools/qz.ini");
    // The fields in order: the name the program was started with, the PATH list, the path of the
    // running binary and the user's configuration directory. An empty string leaves that source
    // out.
    ConfigSearch search{at("tools/qz"), "", "", ""};
    EXPECT_EQ(found(search), at("tools/qz.ini"));
}

TEST_F(ConfigSearchTest, TheFirstCandidateIsCutAtTheLastDotWhereverItIs) {
    make("v1.2/qz");
    make("v1.2/qz.ini");
    ConfigSearch search{at("v1.2/qz"), "", "", ""};
    // "v1.ini" does not exist: the program's file is looked up and its sibling read.
    EXPECT_EQ(found(search), at("v1.2/qz.ini"));
    // Cutting ".../v1.2/qz" at its last dot leaves ".../v1", and the suffix makes it ".../v1.ini".
    // Once that file exists it is preferred to the qz.ini in the program's own directory.
    make("v1.ini");
    EXPECT_EQ(found(search), at("v1.ini"));
}

TEST_F(ConfigSearchTest, DotsOfARelativePathAreNoExtension) {
    // Started as ../bin/qz or ./qz, a cut at the leading dots would read ".ini" or
    // "..ini" from whatever directory qz was started in.
    make("cwd/.ini", "viewer=touch owned;");
    make("cwd/..ini", "viewer=touch owned;");
    // The working directory is root/cwd, so "../bin/qz" leads to this file. The two dot files made
    // before are decoys, and found() would return the name of one if it were read.
    make("bin/qz");
    make("bin/qz.ini");
    make("cwd/qz");
    make("cwd/qz.ini");
    EXPECT_EQ(found(ConfigSearch{"../bin/qz", "", "", ""}), "../bin/qz.ini");
    EXPECT_EQ(found(ConfigSearch{"./qz", "", "", ""}), "./qz.ini");
    // Here the last dot does start an extension of the file name, so ".x" is replaced. The "."
    // directory earlier in the path stays as it is.
    EXPECT_EQ(found(ConfigSearch{"../bin/./qz.x", "", "", ""}), "../bin/./qz.ini");
}

TEST_F(ConfigSearchTest, ThroughThePath) {
    make("bin/qz");
    make("bin/qz.ini");
    make("other/qz.ini");
    // Empty entries, blanks and tabs around an entry, and a slash at its end must all be coped
    // with, and the result has no doubled slash. "other" has a qz.ini but no program, and it comes
    // after "bin".
    ConfigSearch search{"qz", "::  " + at("nothing") + " :\t" + at("bin") + "/\t:" + at("other"),
                        "", ""};
    EXPECT_EQ(found(search), at("bin/qz.ini"));
    EXPECT_EQ(config_find_program(search), at("bin/qz"));
}

TEST_F(ConfigSearchTest, TheFirstProgramOnThePathDecides) {
    make("first/qz");
    make("second/qz");
    make("second/qz.ini");
    ConfigSearch search{"qz", at("first") + ":" + at("second"), "", ""};
    // first/qz ends the search of the list although nothing lies beside it. The qz.ini in "second"
    // belongs to a different program and is not used.
    EXPECT_EQ(found(search), "");
    // Then only the user's configuration directory is left.
    make("config/qz/qz.ini");
    search.config_home = at("config");
    EXPECT_EQ(found(search), at("config/qz/qz.ini"));
}

TEST_F(ConfigSearchTest, ABareNameNeverReadsTheWorkingDirectory) {
    // A qz.ini in the directory qz happens to be started in is not the program's own.
    make("cwd/qz.ini", "viewer=touch owned;");
    make("bin/qz");
    make("bin/qz.ini");
    ConfigSearch search{"qz", at("bin"), "", ""};
    EXPECT_EQ(found(search), at("bin/qz.ini"));
    // With no program on the list the result is empty, even though a qz.ini lies in the working
    // directory.
    search.path_list = at("nothing");
    EXPECT_EQ(found(search), "");
}

TEST_F(ConfigSearchTest, TheRunningBinaryWhenTheNameLeadsNowhere) {
    make("real/qz.bin");
    make("real/qz.ini");
    // No directory "empty" is created, so the list leads nowhere and the third field takes over.
    // The name qz.bin does not matter for the result, since qz.ini is looked for in the same
    // directory.
    ConfigSearch search{"qz", at("empty"), at("real/qz.bin"), ""};
    EXPECT_EQ(config_find_program(search), at("real/qz.bin"));
    EXPECT_EQ(found(search), at("real/qz.ini"));
    // A link on the path whose target holds the file.
    make("links/.keep");
    // The .keep file was made for the sake of its directory, which has to exist before the link
    // can be created. No qz.ini lies beside the link itself.
    fs::create_symlink(at("real/qz.bin"), at("links/qz"));
    search.path_list = at("links");
    EXPECT_EQ(found(search), at("real/qz.ini"));
}

TEST_F(ConfigSearchTest, NothingFound) {
    ConfigSearch search{"qz", at("empty"), "", at("config")};
    EXPECT_EQ(found(search), "");
    EXPECT_EQ(found(ConfigSearch{"", "", "", ""}), "");
}

TEST_F(ConfigSearchTest, FilesThatCannotBeReadCountAsNone) {
    make("tools/qz");
    // A directory with the right name. On Linux it can be opened for reading, so a successful open
    // alone does not show that there is a file to read.
    fs::create_directories(at("tools/qz.ini"));
    make("config/qz/qz.ini");
    ConfigSearch search{at("tools/qz"), "", "", at("config")};
    EXPECT_EQ(found(search), at("config/qz/qz.ini"));
    // A FIFO is never waited on.
    make("pipe/qz");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(mkfifo(at("pipe/qz.ini").c_str(), 0600), 0);
    search.program_name = at("pipe/qz");
    EXPECT_EQ(found(search), at("config/qz/qz.ini"));
    // Root can read a file whatever its permission bits say, so this case would not fail to open
    // there.
    if (geteuid() != 0) {
        std::string locked = make("locked/qz.ini", "viewer=x\n");
        make("locked/qz");
        chmod(locked.c_str(), 0);
        search.program_name = at("locked/qz");
        EXPECT_EQ(found(search), at("config/qz/qz.ini"));
    }
}

TEST_F(ConfigSearchTest, ReadConfigurationUsesTheFileBesideTheProgram) {
    make("tools/qz");
    make("tools/qz.ini", "VIEWER=myview\nright=D:\\WORK\ncolour=blue\nhidden=on");
    setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);
    settings.viewer = "stale";
    read_configuration(at("tools/qz").c_str());
    EXPECT_EQ(settings.viewer, "myview");
    EXPECT_EQ(settings.right, "D:\\WORK");
    EXPECT_TRUE(settings.hidden);
    // The message names the file where it was found, and the line, for the user to mend.
    EXPECT_EQ(config_report.messages,
              std::vector<std::string>{bad("colour", 3, at("tools/qz.ini"))});
    EXPECT_EQ(config_report.file, at("tools/qz.ini"));
    // Read again without a file: the defaults come back and the lines count from 1.
    config_report.messages.clear();
    read_configuration(at("none/qz").c_str());
    EXPECT_FALSE(settings.hidden);
    EXPECT_EQ(settings.right, "");
    EXPECT_TRUE(config_report.messages.empty());
    // The user's configuration directory is the last place looked at.
    make("config/qz/qz.ini", "x=1\nhidden=on\n");
    read_configuration(at("none/qz").c_str());
    EXPECT_TRUE(settings.hidden);
    EXPECT_EQ(config_report.messages,
              std::vector<std::string>{bad("x", 1, at("config/qz/qz.ini"))});
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
