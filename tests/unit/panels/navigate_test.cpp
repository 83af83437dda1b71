// Reading directories (hidden entries, links, long names, unreadable and vanished
// directories, large listings), the panel's screen, entering and leaving directories with
// the saved positions, the root, drive choice, hiding the panels and the information window.
#include "panels/navigate.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sys/time.h>

#include <gtest/gtest.h>

#include "panel_fixture.h"
#include "panels/cursor.h"
#include "panels/info.h"
#include "platform/worker.h"
#include "version.h"

namespace {

struct NavigateTest : PanelScreen {};

std::string names_of(const Panel& panel) {
    std::string out;
    for (int i = 0; i < panel.count; i++)
        out += std::string(panel.entries[i].name) +
               (panel.entries[i].attr & ATTR_DIRECTORY ? "/ " : " ");
    return out;
}

TEST_F(NavigateTest, ListsSortedWithLinksAndHiddenEntries) {
    TempDir dir;
    dir.dir("Zdir");
    dir.dir(".hdir");
    dir.file("b");
    dir.file("A");
    dir.file(".hidden");
    dir.link("Zdir", "link-to-dir");
    dir.link("nowhere", "dangling");
    dir.link("loop", "loop");
    dir.file(std::string(255, 'L'));
    start(0, dir.path);
    EXPECT_EQ(names_of(panels[0]),
              "../ link-to-dir/ Zdir/ A b dangling " + std::string(255, 'L') + " loop ");

    panels[0].show_hidden = true;
    read_directory(&panels[0]);
    EXPECT_EQ(names_of(panels[0]), "../ link-to-dir/ Zdir/ .hdir/ A b dangling " +
                                       std::string(255, 'L') + " loop .hidden ");
    EXPECT_TRUE(panels[0].entries[3].attr & ATTR_HIDDEN);
    EXPECT_FALSE(panels[0].entries[0].attr & ATTR_HIDDEN); // ".." is not hidden

    // Details are read when drawn: a dangling link is a file of its own size.
    DirEntry* dangling = &panels[0].entries[6];
    panel_entry_details(&panels[0], dangling);
    EXPECT_EQ(dangling->size, 7u);
    EXPECT_FALSE(dangling->attr & ATTR_DIRECTORY);
}

// ".." leads the listing even where names begin with bytes below the full stop.
TEST_F(NavigateTest, ParentEntryLeadsWhateverTheNames) {
    TempDir dir;
    for (const char* name : {" blank", "!bang", "-dash", "  ", "\t"})
        dir.dir(name);
    for (const char* name : {" file", "!file"})
        dir.file(name);
    start(0, dir.path);
    ASSERT_EQ(panels[0].count, 8);
    EXPECT_STREQ(panels[0].entries[0].name, "..");
    EXPECT_EQ(screen_text(1, 1, 13), "..           ");
    for (int i = 2; i < panels[0].count; i++)
        EXPECT_LT(compare_entries(&panels[0].entries[i - 1], &panels[0].entries[i]), 0);
}

TEST_F(NavigateTest, StartScreenAndRootWithoutUpEntry) {
    TempDir dir;
    dir.file("x.txt", 1234);
    struct timeval times[2] = {{315532800 + 86400 * 40, 0}, {315532800 + 86400 * 40, 0}};
    ASSERT_EQ(utimes(dir.at("x.txt").c_str(), times), 0);
    start(0, dir.path);
    start(1, "/");
    switch_to_panel(&pair, 0);
    show_cursor_bar(&panels[0], 1);
    EXPECT_EQ(panels[1].path, "C:\\");
    for (int i = 0; i < panels[1].count; i++)
        EXPECT_STRNE(panels[1].entries[i].name, "..");

    // Frame, separator, bottom and the columns.
    EXPECT_EQ(screen_text(0, 20, 40), "╟─────────────┴────────┴────────┴──────╢");
    std::string bottom = "╚";
    for (int i = 0; i < 38; i++)
        bottom += "═";
    EXPECT_EQ(screen_text(0, 22, 40), bottom + "╝");
    EXPECT_EQ(screen_text(0, 1, 40), "║..           │►UP-DIR◄│" + screen_text(24, 1, 16));
    struct tm local;
    time_t when = 315532800 + 86400 * 40;
    localtime_r(&when, &local);
    char expected[64];
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    snprintf(expected, sizeof expected, "x.txt        │    1234│%02d-%02d-%02d│%2d:%02d%c",
             local.tm_mon + 1, local.tm_mday, local.tm_year % 100, hour, local.tm_min,
             local.tm_hour >= 12 ? 'p' : 'a');
    EXPECT_EQ(screen_text(1, 2, 38), expected);
    EXPECT_EQ(screen_text(0, 3, 40), "║             │        │        │      ║");
    // The bar on "..", the active title in black on cyan, the other title plain.
    EXPECT_EQ(screen_attr(1, 1), 48);
    EXPECT_EQ(screen_attr(1, 2), 27);
    int n = std::min(int(text_width(panels[0].path)), 36);
    EXPECT_EQ(screen_attr(20 - (n + 1) / 2, 0), 48);
    EXPECT_EQ(screen_attr(20 - (n + 1) / 2 - 1, 0), 27);
    EXPECT_EQ(screen_attr(40 + 19, 0), 27);
    EXPECT_EQ(screen_text(58, 0, 3), "C:\\");
    EXPECT_EQ(screen_text(1, 21, 38), " .." + std::string(35, ' '));
}

// Run as root, acts as nobody for its lifetime, so that permission bits count.
struct ActAsNobody {
    bool dropped = false;
    ActAsNobody() {
        if (geteuid() == 0)
            dropped = seteuid(65534) == 0;
    }
    ~ActAsNobody() {
        if (dropped && seteuid(0) != 0)
            ADD_FAILURE() << "seteuid";
    }
};

// A directory that cannot be entered (missing, a file, unreadable, readable but not
// searchable): the message, and the panel stays where it was with its listing, position
// and marks, the process's directory with it.
TEST_F(NavigateTest, DirectoriesThatCannotBeEnteredLeaveThePanelWhereItWas) {
    TempDir dir;
    dir.dir("closed");
    dir.dir("listable");
    dir.file("listable/inner");
    dir.file("plain");
    dir.file("plain2");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.at("closed").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.at("listable").c_str(), 0444), 0);
    ActAsNobody nobody;
    start(0, dir.path);
    Panel* panel = &panels[0];
    std::string shown = panel->path;
    const char* names[] = {"missing", "plain", "closed", "listable", "missing/deeper"};
    for (const char* name : names) {
        ASSERT_EQ(drives_set_current(panel->path, panel->host_path), 0);
        panel->cursor_row = 3;
        mark_entry(panel, 4, 1);
        keyboard_queue_key(13, 0x1c); // answers the message box
        keyboard_queue_key('!', 0);
        change_directory(&pair, name);
        EXPECT_EQ(read_key(nullptr), '!') << name << ": one message";
        EXPECT_EQ(panel->path, shown) << name;
        EXPECT_EQ(panel->host_path, dir.path) << name;
        EXPECT_EQ(panel->count, 5) << name;
        EXPECT_EQ(panel->cursor_row, 3) << name;
        EXPECT_EQ(panel->marked_count, 1) << name;
        EXPECT_EQ(panel->saved_depth, -1) << name;
        EXPECT_EQ(screen_text(20 - int(shown.size() + 1) / 2, 0, int(shown.size())), shown);
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(std::string(cwd), dir.path) << name;
        mark_entry(panel, 4, -1);
    }
}

// A directory removed from outside: the next re-read takes the panel to its nearest parent
// that exists, as if the user had gone up to it, and its title and the process's directory
// follow. Nothing is asked.
TEST_F(NavigateTest, VanishedDirectoryGivesWayToItsNearestParent) {
    TempDir dir;
    dir.dir("a");
    dir.file("a/one");
    dir.file("a/two");
    dir.dir("a/b");
    dir.dir("a/b/c");
    start(0, dir.path);
    Panel* panel = &panels[0];
    std::string outer = panel->path;
    change_directory(&pair, "a");
    panel->cursor_row = 2; // on "two": .., b, one, two
    change_directory(&pair, "b");
    change_directory(&pair, "c");
    EXPECT_EQ(panel->saved_depth, 2);
    std::string removed = "rm -rf '" + dir.at("a/b") + "'";
    ASSERT_EQ(system(removed.c_str()), 0);
    keyboard_queue_key('!', 0);
    change_directory(&pair, "");
    EXPECT_EQ(read_key(nullptr), '!') << "no message";
    EXPECT_EQ(panel->host_path, dir.at("a"));
    EXPECT_EQ(panel->path, outer + "\\a");
    EXPECT_EQ(panel->saved_depth, 0);
    EXPECT_EQ(panel->cursor_row, 2) << "the position a had when b was entered";
    EXPECT_EQ(panel->count, 3); // .., one, two
    std::string title = panel->path;
    EXPECT_EQ(screen_text(20 - int(title.size() + 1) / 2, 0, int(title.size())), title);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir.at("a"));
    // Going up from there pops what entering a saved.
    change_directory(&pair, "..");
    EXPECT_EQ(panel->host_path, dir.path);
    EXPECT_EQ(panel->saved_depth, -1);
}

// A place saved in a directory of more than 65,535 entries comes back whole: the directory
// entered there removed from outside, the panel gives way to its parent at the page and row
// it had left (a place kept in 16 bits put it tens of thousands of entries off).
TEST_F(NavigateTest, APlaceSavedPastSixtyFiveThousandEntriesComesBackWhole) {
    // In memory where the system has a tmpfs for it: 70,000 directories on a disk take
    // seconds to make and remove.
    TempDir dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm/qz-panels-XXXXXX"
                                              : "/tmp/qz-panels-XXXXXX");
    ASSERT_FALSE(dir.path.empty());
    constexpr int COUNT = 70000;
    char name[16];
    for (int i = 0; i < COUNT; i++) {
        snprintf(name, sizeof name, "d%05d", i);
        ASSERT_EQ(mkdir((dir.path + "/" + name).c_str(), 0755), 0);
    }
    start(0, dir.path);
    Panel* panel = &panels[0];
    ASSERT_EQ(panel->count, COUNT + 1); // and ".."
    panel->top = 66000;
    panel->cursor_row = 3;
    ASSERT_STREQ(panel->entries[66003].name, "d66002");
    change_directory(&pair, "d66002");
    EXPECT_EQ(panel->host_path, dir.at("d66002"));
    ASSERT_EQ(rmdir(dir.at("d66002").c_str()), 0);
    change_directory(&pair, "");
    EXPECT_EQ(panel->host_path, dir.path);
    EXPECT_EQ(panel->top, 66000);
    EXPECT_EQ(panel->cursor_row, 3);
    EXPECT_STREQ(panel->entries[panel->top + panel->cursor_row].name, "d66003");
}

TEST_F(NavigateTest, SavedPositionsOverTwentyTwoLevels) {
    // Each level holds the directories d00 to d39 (after ".."); the one entered at a level
    // is the one under the bar there, each level at a place of its own.
    auto place_of = [](int level) { return std::make_pair(level, 1 + level % 18); };
    auto directory = [](int i) { return std::string(i < 10 ? "d0" : "d") + std::to_string(i); };
    auto entered = [&](int level) {
        auto [top, row] = place_of(level);
        return directory(top + row - 1);
    };
    TempDir dir;
    std::string host = dir.path;
    for (int level = 0; level < 22; level++) {
        for (int i = 0; i < 40; i++)
            ASSERT_EQ(mkdir((host + "/" + directory(i)).c_str(), 0755), 0);
        host += "/" + entered(level);
    }
    start(0, dir.path);
    Panel* panel = &panels[0];
    std::string outer_path = panel->path;
    auto under_bar = [panel] {
        return std::string(panel->entries[panel->top + panel->cursor_row].name);
    };
    for (int level = 0; level < 22; level++) {
        std::tie(panel->top, panel->cursor_row) = place_of(level);
        ASSERT_EQ(under_bar(), entered(level));
        change_directory(&pair, entered(level));
        EXPECT_EQ(panel->top, 0);
        EXPECT_EQ(panel->cursor_row, 0);
        EXPECT_EQ(panel->saved_depth, level);
    }
    EXPECT_EQ(panel->host_path, host);
    // Leave again: the saved levels come back to their places; the two innermost, past
    // what is saved, put the bar on the directory left all the same.
    for (int level = 21; level >= 0; level--) {
        panel->top = 0;
        panel->cursor_row = 2;
        change_directory(&pair, "..");
        EXPECT_EQ(under_bar(), entered(level)) << level;
        if (level < 20) {
            EXPECT_EQ(std::make_pair(panel->top, panel->cursor_row), place_of(level)) << level;
        }
    }
    EXPECT_EQ(panel->saved_depth, -1);
    EXPECT_EQ(panel->path, outer_path);
    EXPECT_EQ(panel->host_path, dir.path);
    // With nothing saved (the directory the panel started in), going up puts the bar on
    // the directory left too.
    std::string parent_host = dir.path.substr(0, dir.path.find_last_of('/'));
    change_directory(&pair, "..");
    EXPECT_EQ(panel->host_path, parent_host);
    EXPECT_EQ(panel->saved_depth, -1);
    EXPECT_EQ(under_bar(), dir.path.substr(dir.path.find_last_of('/') + 1));
}

TEST_F(NavigateTest, RootRereadAndNamesWithBackslashes) {
    TempDir dir;
    dir.dir("back\\slash");
    dir.file("back\\slash/inner");
    dir.file("m1", 10);
    start(0, dir.path);
    Panel* panel = &panels[0];
    // A name holding a backslash is entered by its host name.
    change_directory(&pair, "back\\slash");
    EXPECT_EQ(panel->host_path, dir.at("back\\slash"));
    ASSERT_EQ(panel->count, 2);
    EXPECT_STREQ(panel->entries[1].name, "inner");
    change_directory(&pair, ""); // Ctrl-R keeps the directory
    EXPECT_EQ(panel->host_path, dir.at("back\\slash"));
    change_directory(&pair, "..");
    EXPECT_EQ(panel->host_path, dir.path);

    // Ctrl-R: the marks of the names still there stay, and the bar stays on its entry,
    // which a file made from outside has moved down by one.
    mark_entry(panel, 2, 1);
    panel->cursor_row = 2;
    dir.file("a0");
    change_directory(&pair, "");
    ASSERT_EQ(panel->count, 4);
    EXPECT_STREQ(panel->entries[3].name, "m1");
    EXPECT_EQ(panel->top + panel->cursor_row, 3);
    EXPECT_TRUE(panel->entries[3].marked);
    EXPECT_FALSE(panel->entries[2].marked);
    EXPECT_EQ(panel->marked_count, 1);
    EXPECT_EQ(panel->marked_bytes, 10u);
    mark_entry(panel, 3, -1);

    // Ctrl-\: the main loop cuts path to its root and re-reads.
    panel->path.resize(3);
    change_directory(&pair, "");
    EXPECT_EQ(panel->path, "C:\\");
    EXPECT_EQ(panel->host_path, "/");
    // Ctrl-PgUp on a root re-reads it without moving the cursor.
    panel->cursor_row = 1;
    change_directory(&pair, "..");
    EXPECT_EQ(panel->path, "C:\\");
    EXPECT_EQ(panel->cursor_row, 1);
    // The process follows the active panel.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "/");
}

TEST_F(NavigateTest, ChooseDriveAndToggles) {
    TempDir dir;
    dir.dir("data");
    dir.file("data/one");
    setenv("QZ_DRIVES", ("D=" + dir.path + ";Q=/nowhere-qz-test").c_str(), 1);
    drives_init();
    unsetenv("QZ_DRIVES");
    ASSERT_EQ(drives_set_current("D:\\data", dir.at("data")), 0);
    start(0, "/");
    start(1, "/");
    // The letter box of paths=drives.
    panels[0].path_style = panels[1].path_style = PATH_STYLE_DRIVES;
    Panel* right = &panels[1];
    right->saved_depth = 3;

    // Keys other than letters and Esc are ignored; a small letter counts as a capital.
    keyboard_queue_key(0, 0x3b);
    keyboard_queue_key('5', 0x06);
    keyboard_queue_key('d', 0x20);
    choose_drive(&pair, 1);
    EXPECT_EQ(right->path, "D:\\data");
    EXPECT_EQ(right->host_path, dir.at("data"));
    EXPECT_EQ(right->saved_depth, -1);
    ASSERT_EQ(right->count, 2);
    EXPECT_EQ(screen_text(40 + 20 - 4, 0, 7), "D:\\data");

    // Esc re-reads with the cursor on the first entry.
    right->cursor_row = 1;
    keyboard_queue_key(27, 0x01);
    choose_drive(&pair, 1);
    EXPECT_EQ(right->path, "D:\\data");
    EXPECT_EQ(right->cursor_row, 0);

    // A drive that maps nowhere or cannot be read: the message, and the panel stays where
    // it was with its listing.
    for (char letter : {'z', 'q'}) {
        keyboard_queue_key(letter, 0);
        keyboard_queue_key(13, 0x1c);
        keyboard_queue_key('!', 0);
        choose_drive(&pair, 1);
        EXPECT_EQ(read_key(nullptr), '!') << "the message took one key";
        EXPECT_EQ(right->path, "D:\\data") << letter;
        EXPECT_EQ(right->host_path, dir.at("data")) << letter;
        EXPECT_EQ(right->count, 2) << letter;
        EXPECT_EQ(screen_text(40 + 20 - 4, 0, 7), "D:\\data");
    }

    // Ctrl-O hides both and shows both; a drive choice shows its panel alone.
    toggle_panels(&pair);
    EXPECT_FALSE(panels[0].visible);
    EXPECT_FALSE(panels[1].visible);
    keyboard_queue_key('c', 0x2e);
    choose_drive(&pair, 0);
    EXPECT_TRUE(panels[0].visible);
    EXPECT_FALSE(panels[1].visible);
    toggle_panels(&pair);
    EXPECT_FALSE(panels[0].visible);
    toggle_panels(&pair);
    EXPECT_TRUE(panels[0].visible);
    EXPECT_TRUE(panels[1].visible);

    // The left panel's information window over the right half closes with Alt-F2.
    toggle_info(&panels[0], 0);
    ASSERT_NE(panels[0].info_window, nullptr);
    keyboard_queue_key('c', 0x2e);
    choose_drive(&pair, 1);
    EXPECT_EQ(panels[0].info_window, nullptr);
}

TEST_F(NavigateTest, InformationWindow) {
    TempDir dir;
    dir.dir("sub");
    dir.file("sub/only", 0);
    dir.file("zero", 0);
    dir.file("one", 1);
    dir.file("unit", 2048);
    dir.file("more", 2049);
    start(0, dir.path);
    start(1, "/");
    // The window of paths=drives: the drive letter, no file system named.
    panels[0].path_style = panels[1].path_style = PATH_STYLE_DRIVES;
    switch_to_panel(&pair, 0);
    Panel* panel = &panels[0];
    EXPECT_EQ(info_used_bytes(panel, 2048), 10240u);
    EXPECT_EQ(info_used_bytes(panel, 0), 4098u);

    std::vector<Cell> before(80 * 25);
    for (int row = 0; row < 25; row++)
        screen_read_cells(&before[row * 80], 0, row, 80);
    toggle_info(&panels[0], 0);
    ASSERT_NE(panel->info_window, nullptr);
    // The program's name and the build's version from column 4, the rest of the row blank.
    std::string title = "qz, Version " QZ_VERSION;
    EXPECT_EQ(screen_text(41 + 4, 1, 34), title + std::string(34 - title.size(), ' '));
    EXPECT_EQ(screen_text(41, 1, 4), "    ");
    EXPECT_EQ(screen_text(40, 0, 1), "╔");
    EXPECT_EQ(screen_text(41, 4, 3), "───");
    FsInfo figures;
    ASSERT_EQ(drives_fs_info(dir.path, &figures), 0);
    std::string total = format_number(figures.unit * figures.total_units);
    EXPECT_EQ(screen_text(41 + 10 - int(total.size()), 7, int(total.size())), total);
    EXPECT_EQ(screen_attr(41 + 9, 7), 30);
    EXPECT_EQ(screen_text(41 + 10, 7, 23), " total bytes on drive C");
    EXPECT_EQ(screen_attr(41 + 10, 7), 27);
    // Rows 4 and 5 stay blank: no file system is named.
    EXPECT_EQ(screen_text(41, 5, 38), std::string(38, ' '));
    EXPECT_EQ(screen_text(41, 6, 38), std::string(38, ' '));
    std::string used =
        "4 files use " + format_number(info_used_bytes(panel, figures.unit)) + " bytes in";
    EXPECT_EQ(screen_text(41 + 19 - (int(used.size()) + 1) / 2, 9, int(used.size())), used);
    std::string path_row = screen_text(41, 10, 38);
    EXPECT_NE(
        path_row.find(panel->path.substr(panel->path.size() > 30 ? panel->path.size() - 30 : 0)),
        std::string::npos);

    // Entering a directory refreshes it; ".." is not a file.
    change_directory(&pair, "sub");
    EXPECT_NE(
        screen_text(41, 9, 38).find("1 file uses " + format_number(figures.unit) + " bytes in"),
        std::string::npos)
        << screen_text(41, 9, 38);

    change_directory(&pair, "..");
    toggle_info(&panels[0], 0);
    EXPECT_EQ(panel->info_window, nullptr);
    for (int row = 0; row < 25; row++) {
        std::vector<Cell> now(80);
        screen_read_cells(now.data(), 0, row, 80);
        for (int col = 40; col < 80; col++)
            EXPECT_EQ(now[col], before[row * 80 + col]) << col << "," << row;
    }
}

// At the default look the window names the file system where the drive letter stood.
TEST_F(NavigateTest, InformationWindowNamesTheFileSystem) {
    TempDir dir;
    panels[0].path_style = panels[1].path_style = PATH_STYLE_POSIX;
    start(0, dir.path);
    start(1, "/");
    toggle_info(&panels[0], 0);
    ASSERT_NE(panels[0].info_window, nullptr);
    EXPECT_NE(screen_text(41, 5, 38).find("Type "), std::string::npos) << screen_text(41, 5, 38);
    EXPECT_NE(screen_text(41, 5, 38).find(", device "), std::string::npos);
    EXPECT_NE(screen_text(41, 6, 38).find("Mounted on /"), std::string::npos);
    EXPECT_EQ(screen_text(41 + 10, 7, 28), " total bytes" + std::string(16, ' '));
    EXPECT_EQ(screen_text(41 + 10, 8, 28), " bytes free" + std::string(17, ' '));
    toggle_info(&panels[0], 0);
}

// At the default look the row under the path says how the last command line ended; the
// window of paths=drives stays as it was.
TEST_F(NavigateTest, InformationWindowShowsHowTheLastCommandEnded) {
    TempDir dir;
    start(0, dir.path);
    start(1, "/");
    const struct {
        PathStyle style;
        InfoCommandEnd end;
        std::string row;
    } cases[] = {
        {PATH_STYLE_POSIX, {}, ""},
        {PATH_STYLE_POSIX, {true, false, 1}, "Last command: exit status 1"},
        {PATH_STYLE_POSIX, {true, true, 9}, "Last command: killed by signal 9"},
        {PATH_STYLE_DRIVES, {true, false, 1}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        panels[0].path_style = panels[1].path_style = c.style;
        info_last_command = c.end;
        toggle_info(&panels[0], 0);
        ASSERT_NE(panels[0].info_window, nullptr);
        int length = int(c.row.size());
        std::string centred = std::string(19 - (length + 1) / 2, ' ') + c.row;
        EXPECT_EQ(screen_text(41, 11, 38), centred + std::string(38 - centred.size(), ' '));
        toggle_info(&panels[0], 0);
    }
    info_last_command = {};
}

// The lines that name a file system shorten the names, never the words, where they can.
TEST(InfoFileSystem, LinesFitTheirCells) {
    MountEntry mount;
    mount.type = "nfs4";
    mount.source = "server.example:/export/home";
    mount.point = "/mnt/a-long-mount-point";
    const struct {
        int cells;
        const char* type_line;
        const char* point_line;
    } cases[] = {
        {60, "Type nfs4, device server.example:/export/home", "Mounted on /mnt/a-long-mount-point"},
        {36, "Type nfs4, device server.example:/e►", "Mounted on /mnt/a-long-mount-point"},
        {24, "Type nfs4, device serve►", "Mounted on /mnt/a-long-►"},
        {12, "Type nfs4, ►", "Mounted on ►"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = info_file_system_lines(&mount, c.cells);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.type_line) << c.cells;
        EXPECT_EQ(lines[1], c.point_line) << c.cells;
    }
    EXPECT_TRUE(info_file_system_lines(nullptr, 38).empty());
}

TEST_F(NavigateTest, ManyEntriesAndDeepPaths) {
    TempDir dir;
    dir.dir("many");
    for (int i = 0; i < 5000; i++)
        dir.file("many/e" + std::to_string(i));
    start(0, dir.path);
    change_directory(&pair, "many");
    EXPECT_EQ(panels[0].count, 5001); // no cap at 4096
    move_cursor(&panels[0], 6000);
    EXPECT_EQ(panels[0].top + panels[0].cursor_row, 5000);
    change_directory(&pair, "..");

    // A path deeper than PATH_MAX is listed and left again.
    std::string name(250, 'p');
    std::string host = dir.path;
    int levels = PATH_MAX / 251 + 2;
    for (int i = 0; i < levels; i++) {
        int fd = drives_open_directory(host);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        close(fd);
        host += "/" + name;
        change_directory(&pair, name);
        ASSERT_EQ(panels[0].count, 1) << i; // ".."
    }
    ASSERT_GT(panels[0].host_path.size(), size_t(PATH_MAX));
    EXPECT_EQ(panels[0].host_path, host);
    for (int i = 0; i < levels; i++)
        change_directory(&pair, "..");
    EXPECT_EQ(panels[0].host_path, dir.path);
    // Leave the deep tree removable by the fixture: rm -rf handles depth on its own.
}

} // namespace

namespace {

struct SortTest : PanelScreen {};

// Names that share long prefixes, differ only in case, end early or hold high bytes come
// out of a read in compare_entries order.
TEST_F(SortTest, ReadOrderMatchesCompareEntries) {
    TempDir dir;
    panels[0].show_hidden = true;
    const char* alphabet[] = {"a", "A", "b", "B", "_", ".", "-", "0", "~", "\xc3\xa9", "z", "Z"};
    unsigned seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    std::vector<std::string> made;
    for (int i = 0; i < 600; i++) {
        std::string name = i % 3 == 0 ? "common-prefix-of-twenty" : (i % 3 == 1 ? "x" : "");
        int length = 1 + int(next() % 20);
        for (int k = 0; k < length; k++)
            name += alphabet[next() % 12];
        if (name == "." || name == "..")
            continue;
        int fd = open(dir.at(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
        if (i % 5 == 0)
            mkdir(dir.at(name + "-d").c_str(), 0755);
    }
    start(0, dir.path);
    const Panel& panel = panels[0];
    ASSERT_GT(panel.count, 500);
    for (int i = 1; i < panel.count; i++)
        EXPECT_LT(compare_entries(&panel.entries[i - 1], &panel.entries[i]), 0)
            << panel.entries[i - 1].name << " / " << panel.entries[i].name;
}

// Awkward names read in many small steps, each sorted beside the reading by a helper and
// merged, or all sorted at the end: the listing holds every name once, in the order of
// compare_entries (the order a whole sort of the entries gives), with links settled.
TEST_F(SortTest, BatchesSortedAsideMergeIntoTheWholeOrder) {
    TempDir dir;
    // clang-format off
    const char* files[] = {
        "a", "A", "b", "B", "ab", "aB", "Ab", "AB", "abc", "abc.txt", "abc.TXT", "ABC.txt",
        "a.b.c", "a..b", "a.", ".a", ".A", ".b", "...", ". x", "-x", "_x", "~x", "0", "00", "1",
        "10", "9", "readme", "README", "Readme.md", "readme1", "read me", "\xc3\xa9t\xc3\xa9",
        "\xc3\x89T\xc3\x89", "zz\xc3\xa9", "\xe2\x82\xac", "x\x7f", "sixsix", "seven77",
        "eight888", "fourteen-bytes", "fifteen-bytes!!", "sixteen-bytes!!!", "fifteen-bytes!!a",
        "FIFTEEN-BYTES!!A", "fifteen-bytes!!", "common-prefix-longer-than-sixteen-1",
        "common-prefix-longer-than-sixteen-10", "common-prefix-longer-than-sixteen-2",
        "COMMON-PREFIX-LONGER-THAN-SIXTEEN-2", "common-prefix-longer-than-sixteen-",
        "common-prefix-longer-than-sixteen"};
    // clang-format on
    std::set<std::string> made;
    for (const char* name : files) {
        if (!made.insert(name).second)
            continue;
        dir.file(name);
        made.insert(std::string(name) + "-d");
        dir.dir(std::string(name) + "-d");
        made.insert("." + std::string(name) + "-hd");
        dir.dir("." + std::string(name) + "-hd");
    }
    for (int i = 0; i < 300; i++) {
        made.insert("n" + std::to_string(i * 7919 % 1000));
        dir.file("n" + std::to_string(i * 7919 % 1000));
    }
    const char* links[][2] = {{"a-d", "link-to-dir"},
                              {"b", "Link-to-file"},
                              {"nowhere", "dangling"},
                              {"a-d", ".hidden-link-to-dir"}};
    for (const auto& link : links) {
        made.insert(link[1]);
        dir.link(link[0], link[1]);
    }
    const size_t saved_buffer = panel_read_buffer_size;
    const size_t saved_aside = panel_sort_aside_names;
    struct Case {
        size_t buffer;
        size_t aside;
    };
    const Case cases[] = {
        {512, 1},                    // many steps, each sorted by a helper
        {512, 1000000},              // many steps, all sorted at the end
        {4096, 40},                  // some steps aside, some at the end
        {DIR_READER_BUFFER_SIZE, 1}, // one step
    };
    for (const Case& c : cases) {
        panel_read_buffer_size = c.buffer;
        panel_sort_aside_names = c.aside;
        for (bool hidden : {true, false}) {
            panels[0].show_hidden = hidden;
            start(0, dir.path);
            const Panel& panel = panels[0];
            std::vector<DirEntry> whole(panel.entries, panel.entries + panel.count);
            std::sort(whole.begin(), whole.end(), [](const DirEntry& a, const DirEntry& b) {
                return compare_entries(&a, &b) < 0;
            });
            size_t expected = 1 + size_t(std::count_if(made.begin(), made.end(),
                                                       [hidden](const std::string& name) {
                                                           return hidden || name[0] != '.';
                                                       }));
            EXPECT_EQ(size_t(panel.count), expected) << c.buffer << " " << c.aside;
            for (int i = 0; i < panel.count; i++) {
                EXPECT_EQ(panel.entries[i].name, whole[i].name)
                    << i << " " << c.buffer << " " << c.aside;
                if (i > 0) {
                    EXPECT_LT(compare_entries(&panel.entries[i - 1], &panel.entries[i]), 0);
                }
            }
            for (int i = 0; i < panel.count; i++) {
                std::string name = panel.entries[i].name;
                bool directory = (panel.entries[i].attr & ATTR_DIRECTORY) != 0;
                bool hidden_bit = (panel.entries[i].attr & ATTR_HIDDEN) != 0;
                EXPECT_EQ(directory, name == ".." || name.ends_with("-d") ||
                                         name.ends_with("-hd") || name.ends_with("link-to-dir"))
                    << name;
                EXPECT_EQ(hidden_bit, name[0] == '.' && name != "..") << name;
            }
        }
    }
    panel_read_buffer_size = saved_buffer;
    panel_sort_aside_names = saved_aside;
}

// A re-read given up half-way, while a helper sorts what it read, keeps the old listing
// and leaves nothing running once the held call returns (what the helper reads is let go
// only after it has finished).
TEST_F(SortTest, AReadGivenUpWhileItsBatchesAreSortedAsideLeavesTheOldListing) {
    TempDir dir;
    for (int i = 0; i < 400; i++)
        dir.file("name-" + std::to_string(i * 7919 % 1000));
    start(0, dir.path);
    ASSERT_EQ(panels[0].count, 401);
    const int running = worker_running();
    const size_t saved_buffer = panel_read_buffer_size;
    const size_t saved_aside = panel_sort_aside_names;
    const int saved_grace = panel_read_grace_ms;
    int pace[2];
    ASSERT_EQ(pipe2(pace, O_CLOEXEC), 0);
    panel_read_buffer_size = 512; // about twenty names a step
    panel_sort_aside_names = 1;   // every step sorted by a helper
    panel_read_pace_fd = pace[0];
    panel_read_grace_ms = 20;
    ASSERT_EQ(write(pace[1], "xxxxx", 5), 5); // five steps, then the read is held
    EXPECT_EQ(read_directory(&panels[0]), 0);
    ASSERT_TRUE(panel_waiting(&panels[0]));
    panel_give_up(&panels[0]);
    EXPECT_FALSE(panel_waiting(&panels[0]));
    EXPECT_TRUE(panels[0].out_of_date);
    EXPECT_EQ(panels[0].count, 401);
    close(pace[1]); // the held step returns: the read ends, given up
    for (int waited = 0; waited < 10000 && worker_running() > running; waited += 10)
        usleep(10 * 1000);
    EXPECT_EQ(worker_running(), running);
    EXPECT_EQ(panels[0].count, 401);
    EXPECT_STREQ(panels[0].entries[0].name, "..");
    close(pace[0]);
    panel_read_pace_fd = -1;
    panel_read_buffer_size = saved_buffer;
    panel_sort_aside_names = saved_aside;
    panel_read_grace_ms = saved_grace;
}

} // namespace

namespace {

struct LikeTest : PanelScreen {};

// The second panel on the directory the first has just read shares its listing; marks stay
// each panel's own, and a panel on another directory reads its own.
TEST_F(LikeTest, SharesTheListingOfTheSameDirectoryAndKeepsMarksApart) {
    TempDir dir;
    dir.dir("sub");
    dir.file("a", 10);
    dir.file("b", 20);
    start(0, dir.path);
    EXPECT_EQ(names_of(panels[0]), "../ sub/ a b ");
    panels[1].host_path = dir.path;
    ASSERT_TRUE(drives_from_host(dir.path, &panels[1].path));
    panel_init_like(&panels[1], 1, &panels[0]);
    EXPECT_EQ(names_of(panels[1]), "../ sub/ a b ");
    EXPECT_EQ(panels[1].entries[2].name, panels[0].entries[2].name); // one listing
    EXPECT_GE(panels[1].directory_fd, 0);
    EXPECT_NE(panels[1].directory_fd, panels[0].directory_fd);

    mark_entry(&panels[0], 3, 1);
    EXPECT_TRUE(panels[0].entries[3].marked);
    EXPECT_EQ(panels[0].marked_bytes, 20u);
    EXPECT_FALSE(panels[1].entries[3].marked);
    EXPECT_EQ(panels[1].marked_count, 0);
    panel_entry_details(&panels[1], &panels[1].entries[2]);
    EXPECT_EQ(panels[1].entries[2].size, 10u);

    // A source on another directory is never taken.
    TempDir other;
    other.file("only");
    panels[1].host_path = other.path;
    ASSERT_TRUE(drives_from_host(other.path, &panels[1].path));
    read_directory_like(&panels[1], &panels[0]);
    EXPECT_EQ(names_of(panels[1]), "../ only ");
    EXPECT_EQ(names_of(panels[0]), "../ sub/ a b ");
}

TEST_F(NavigateTest, DriveLettersFitTheBox) {
    struct Case {
        std::string table; // QZ_DRIVES
        int width;
        std::string want;
    };
    std::string all;
    for (char letter = 'A'; letter <= 'Z'; letter++)
        all += std::string(all.empty() ? "" : ";") + letter + "=/";
    const Case cases[] = {
        {"", 19, "C"},
        {"D=/tmp;H=/home", 19, "C D H"},
        {"C=/nowhere;Z=/", 19, "C Z"}, // mapped, whether or not the directory exists
        {"A=/;B=/;D=/;E=/;F=/;G=/;H=/;I=/;J=/", 19, "A B C D E F G H I J"},
        {"A=/;B=/;D=/;E=/;F=/;G=/;H=/;I=/;J=/;K=/", 19, "ABCDEFGHIJK"},
        {all, 19, "A-Z"},
        {all + ";M=", 19, "A-Z"},
        {"A=/;B=/;E=/;F=/;G=/;H=/;J=/;K=/;M=/;N=/;O=/;Q=/;R=/;S=/;T=/;U=/;V=/;W=/;X=/;Y=/;Z=/", 19,
         "A-CE-HJKM-OQ-Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        setenv("QZ_DRIVES", c.table.c_str(), 1);
        drives_init();
        EXPECT_EQ(drive_letters_text(c.width), c.want);
        EXPECT_LE(static_cast<int>(drive_letters_text(c.width).size()), c.width);
    }
    unsetenv("QZ_DRIVES");
    drives_init();
}

} // namespace
