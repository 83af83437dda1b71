// Cursor moves and page keys over lists of 100, 30 and 20 entries, marks with their
// totals, and the quick search.
#include "panels/cursor.h"

#include <string>

#include <gtest/gtest.h>

#include "panel_fixture.h"

namespace {

enum Key { UP, DOWN, HOME, END, PGUP, PGDN };

// Applies a key as the main loop does.
void press(Panel* panel, Key key) {
    switch (key) {
    case UP:
        move_cursor(panel, -1);
        break;
    case DOWN:
        move_cursor(panel, +1);
        break;
    case HOME:
        move_cursor(panel, -(panel->top + panel->cursor_row));
        break;
    case END:
        move_cursor(panel, panel->count - panel->top - panel->cursor_row - 1);
        break;
    case PGUP:
        page_up(panel);
        break;
    case PGDN:
        page_down(panel);
        break;
    }
}

// A directory with ".." and files f001 ... so that the list has `entries` entries.
void make_list(TempDir& dir, int entries) {
    for (int i = 1; i < entries; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%03d", i);
        dir.file(name);
    }
}

struct CursorTest : PanelScreen {};

TEST_F(CursorTest, MovesAndPages) {
    struct Case {
        int entries;
        int top, row; // where the cursor starts
        Key key;
        int want_top, want_row;
    };
    const Case cases[] = {
        {100, 0, 0, UP, 0, 0},       // Up on the first entry changes nothing
        {100, 81, 18, DOWN, 81, 18}, // Down on the last entry changes nothing
        {100, 0, 18, DOWN, 1, 18},   // Down on row 18 scrolls by one row
        {100, 5, 0, UP, 4, 0},       // Up on row 0 scrolls back by one row
        {100, 0, 3, END, 81, 18},
        {100, 81, 18, HOME, 0, 0},
        {100, 0, 5, PGDN, 19, 0},
        {30, 0, 5, PGDN, 11, 0},
        {30, 11, 10, PGDN, 11, 18}, // the last entry in view: the cursor goes to it
        {100, 30, 5, PGUP, 11, 18},
        {100, 10, 5, PGUP, 0, 15},
        {100, 0, 7, PGUP, 0, 0},
        {20, 0, 0, END, 1, 18},
        {20, 1, 18, HOME, 0, 0},
        {20, 0, 4, PGDN, 1, 3}, // the page moves only as far as the last entry
        {20, 1, 0, PGUP, 0, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_list(dir, c.entries);
        start(0, dir.path);
        Panel* panel = &panels[0];
        ASSERT_EQ(panel->count, c.entries);
        panel->top = c.top;
        panel->cursor_row = c.row;
        draw_panel(panel);
        press(panel, c.key);
        EXPECT_EQ(panel->top, c.want_top)
            << c.entries << " " << c.top << " " << c.row << " key " << c.key;
        EXPECT_EQ(panel->cursor_row, c.want_row)
            << c.entries << " " << c.top << " " << c.row << " key " << c.key;
        // The list on the screen shows the entries from top.
        EXPECT_EQ(screen_text(1, 1, 13),
                  draw_join_cells(
                      draw_cells_head(draw_text_cells(panel->entries[panel->top].name), 13, true)));
        int last = std::min(panel->count - 1, panel->top + 18);
        EXPECT_EQ(screen_text(1, 1 + last - panel->top, 4),
                  std::string(panel->entries[last].name).substr(0, 4));
        window_exit();
        ASSERT_EQ(window_init_detached(20, 80, 25), 1);
        close(panel->directory_fd);
        panels[0] = Panel();
    }
}

TEST_F(CursorTest, OneEntryKeepsTheCursorAtTheTop) {
    TempDir dir;
    start(0, dir.path);
    Panel* panel = &panels[0];
    ASSERT_EQ(panel->count, 1); // ".." only
    for (Key key : {DOWN, END, PGDN, PGUP, HOME, UP}) {
        press(panel, key);
        EXPECT_EQ(panel->top, 0);
        EXPECT_EQ(panel->cursor_row, 0);
    }
    show_cursor_bar(&panels[0], 1);
    EXPECT_EQ(screen_attr(1, 1), 48);
    EXPECT_EQ(screen_attr(38, 1), 48);
    EXPECT_EQ(screen_attr(1, 2), 27);
}

TEST_F(CursorTest, MarksAndTotals) {
    TempDir dir;
    dir.dir("sub");
    dir.file("a", 100);
    dir.file("b", 200);
    dir.file("c", 3000000000LL); // sparse: the totals must carry 64 bits
    dir.file("d", 3000000000LL);
    start(0, dir.path);
    Panel* panel = &panels[0];
    ASSERT_EQ(panel->count, 6); // .. sub a b c d
    mark_entry(panel, 1, 0);    // a directory is never marked
    EXPECT_EQ(panel->marked_count, 0);
    mark_entry(panel, 2, 0);
    mark_entry(panel, 3, 0);
    EXPECT_EQ(panel->marked_count, 2);
    EXPECT_EQ(panel->marked_bytes, 300u);
    mark_entry(panel, 3, 0);
    EXPECT_EQ(panel->marked_count, 1);
    EXPECT_EQ(panel->marked_bytes, 100u);
    mark_entry(panel, 2, 1);  // already marked: nothing
    mark_entry(panel, 3, -1); // already unmarked: nothing
    EXPECT_EQ(panel->marked_count, 1);
    EXPECT_EQ(panel->marked_bytes, 100u);
    EXPECT_EQ(screen_attr(1, 1 + 2), 30); // marked row in yellow
    EXPECT_EQ(screen_attr(1, 1 + 3), 27);

    mark_entry(panel, 4, 1);
    mark_entry(panel, 5, 1);
    EXPECT_EQ(panel->marked_count, 3);
    EXPECT_EQ(panel->marked_bytes, 6000000100ull);
    panel->cursor_row = 4;
    show_cursor_bar(&panels[0], 1);
    EXPECT_EQ(screen_attr(5, 1 + 4), 62); // the bar on a marked entry
    EXPECT_EQ(screen_text(1, 21, 38), draw_status_text(panel));
    EXPECT_EQ(screen_attr(10, 21), 30);
    EXPECT_NE(screen_text(1, 21, 38).find("5,859,375K bytes in 3 selected files"),
              std::string::npos);
    show_cursor_bar(&panels[0], 0);
    EXPECT_EQ(screen_attr(5, 1 + 4), 30);

    // A re-read keeps the marks of the names still there, and the totals count them as
    // they are now: a grew, d is gone.
    dir.file("a", 150);
    ASSERT_EQ(unlink(dir.at("d").c_str()), 0);
    read_directory(panel);
    ASSERT_EQ(panel->count, 5); // .. sub a b c
    EXPECT_TRUE(panel->entries[2].marked);
    EXPECT_FALSE(panel->entries[3].marked);
    EXPECT_TRUE(panel->entries[4].marked);
    EXPECT_EQ(panel->marked_count, 2);
    EXPECT_EQ(panel->marked_bytes, 3000000150ull);
}

// At the default look Ins marks directories (never ".."): they count apart from the files
// and add no bytes; the status row names both; a re-read keeps a directory's mark while
// the name is still a directory. At paths=drives a directory is never marked.
TEST_F(CursorTest, MarksDirectoriesAtTheDefaultLook) {
    for (PathStyle style : {PATH_STYLE_POSIX, PATH_STYLE_DRIVES}) {
        TempDir dir;
        dir.dir("doc");
        dir.dir("src");
        dir.file("a", 100);
        dir.file("b", 200);
        panels[0].path_style = style;
        start(0, dir.path);
        Panel* panel = &panels[0];
        ASSERT_EQ(panel->count, 5); // .. doc src a b
        mark_entry(panel, 0, 0);    // the parent entry: never
        mark_entry(panel, 1, 0);
        mark_entry(panel, 2, 1);
        mark_entry(panel, 3, 0);
        if (style == PATH_STYLE_DRIVES) {
            EXPECT_EQ(panel->marked_count, 1);
            EXPECT_EQ(panel->marked_directories, 0);
            EXPECT_FALSE(panel->entries[1].marked);
            EXPECT_NE(draw_status_text(panel).find("100 bytes in 1 selected file "),
                      std::string::npos);
            continue;
        }
        EXPECT_FALSE(panel->entries[0].marked);
        EXPECT_EQ(panel->marked_count, 3);
        EXPECT_EQ(panel->marked_directories, 2);
        EXPECT_EQ(panel->marked_bytes, 100u) << "a directory adds no bytes";
        EXPECT_EQ(screen_attr(1, 1 + 1), 30) << "a marked directory in yellow";
        EXPECT_NE(draw_status_text(panel).find("100 bytes in 1 file and 2 directories"),
                  std::string::npos)
            << draw_status_text(panel);
        mark_entry(panel, 3, 0);
        EXPECT_NE(draw_status_text(panel).find("2 selected directories"), std::string::npos)
            << draw_status_text(panel);
        mark_entry(panel, 2, -1);
        EXPECT_NE(draw_status_text(panel).find("1 selected directory"), std::string::npos);
        EXPECT_EQ(panel->marked_bytes, 0u);

        // A re-read: doc is still a directory and stays marked; src marked, then made a
        // file, is not.
        mark_entry(panel, 2, 1);
        mark_entry(panel, 4, 1);
        ASSERT_EQ(rmdir(dir.at("src").c_str()), 0);
        dir.file("src", 5);
        read_directory(panel);
        ASSERT_EQ(panel->count, 5); // .. doc a b src
        EXPECT_TRUE(panel->entries[1].marked);
        EXPECT_STREQ(panel->entries[4].name, "src");
        EXPECT_FALSE(panel->entries[4].marked);
        EXPECT_TRUE(panel->entries[3].marked); // b
        EXPECT_EQ(panel->marked_count, 2);
        EXPECT_EQ(panel->marked_directories, 1);
        EXPECT_EQ(panel->marked_bytes, 200u);
    }
}

// A status row too narrow for the long words says the same in short ones.
TEST_F(CursorTest, StatusRowOfFilesAndDirectoriesFitsItsRow) {
    TempDir dir;
    for (int i = 0; i < 12; i++)
        dir.dir("d" + std::to_string(i));
    for (int i = 0; i < 12; i++)
        dir.file("f" + std::to_string(i), 100000);
    panels[0].path_style = PATH_STYLE_POSIX;
    start(0, dir.path);
    Panel* panel = &panels[0];
    for (int i = 1; i < panel->count; i++)
        mark_entry(panel, i, 1);
    std::string row = draw_status_text(panel);
    EXPECT_NE(row.find("1,200,000 bytes in 12 files, 12 dirs"), std::string::npos) << row;
}

// The drive-letter look's search (paths=drives): from the bar down, the text kept while the bar's
// entry begins with it.
TEST_F(CursorTest, QuickSearchScenario) {
    TempDir dir;
    dir.dir("BIN");
    dir.dir("DOC");
    dir.file("a.txt");
    dir.file("b.txt");
    panels[0].path_style = PATH_STYLE_DRIVES;
    start(0, dir.path);
    Panel* panel = &panels[0];
    ASSERT_EQ(panel->count, 5);
    ASSERT_STREQ(panel->entries[0].name, "..");
    quick_search('b', panel);
    EXPECT_EQ(panel->cursor_row, 1); // BIN
    quick_search('i', panel);
    EXPECT_EQ(panel->cursor_row, 1);
    EXPECT_EQ(panel->search_text, "bi");
    quick_search('x', panel);
    EXPECT_EQ(panel->cursor_row, 1);
    EXPECT_EQ(panel->search_text, "bi");
    move_cursor(panel, 2); // a.txt
    quick_search('b', panel);
    EXPECT_EQ(panel->cursor_row, 4); // b.txt, a new search from a.txt
    EXPECT_EQ(panel->search_text, "b");
    // Below the only entry that begins with d, nothing is found.
    quick_search('d', panel);
    EXPECT_EQ(panel->cursor_row, 4);
}

// By default the search shows its text in the bottom border, wraps to the top, leaves the
// bar where a letter finds nothing and ends when asked (any other key).
TEST_F(CursorTest, QuickSearchWrapsAndShowsItsText) {
    panel_flash_ms = 0;
    TempDir dir;
    dir.dir("BIN");
    dir.dir("DOC");
    dir.file("a.txt");
    dir.file("b.txt");
    dir.file("zz");
    panels[0].path_style = PATH_STYLE_POSIX;
    start(0, dir.path);
    Panel* panel = &panels[0];
    ASSERT_EQ(panel->count, 6);
    const int bottom = panel_layout(panel).bottom_row;
    const std::string plain = screen_text(0, bottom, 40);
    struct Step {
        int ch;           // the letter searched, or 0: the search ended (another key)
        int at;           // the entry under the bar after it
        const char* text; // the search's text after it
    };
    const Step steps[] = {
        {'z', 5, "z"},  // zz, the last entry
        {'x', 5, "z"},  // nothing: the bar and the text stay
        {0, 5, ""},     //
        {'b', 1, "b"},  // from the last entry on at the top: BIN
        {'i', 1, "bi"}, //
        {'x', 1, "bi"}, //
        {0, 1, ""},     //
        {'b', 1, "b"},  // the bar's own entry first
        {0, 1, ""},     //
        {'d', 2, "d"},  // DOC, below the bar
        {0, 2, ""},     //
        {'b', 4, "b"},  // b.txt below DOC, before BIN above it
        {'q', 4, "b"},  // nothing anywhere
    };
    for (const Step& step : steps) {
        if (step.ch == 0)
            quick_search_end(panel);
        else
            quick_search(step.ch, panel);
        EXPECT_EQ(panel->top + panel->cursor_row, step.at) << char(step.ch);
        EXPECT_EQ(panel->search_text, step.text) << char(step.ch);
        std::string border = screen_text(0, bottom, 40);
        if (*step.text == '\0') {
            EXPECT_EQ(border, plain) << char(step.ch);
        } else {
            EXPECT_NE(border.find(" Search: " + std::string(step.text) + " "), std::string::npos)
                << border;
            EXPECT_EQ(screen_attr(20, bottom), 0x1B) << "after the flash, the panel's colour";
        }
    }
    panel_flash_ms = 150;
}

// The search at paths=drives shows nothing in the border and never wraps.
TEST_F(CursorTest, QuickSearchAtDrivesStaysUnseen) {
    TempDir dir;
    dir.file("a.txt");
    dir.file("b.txt");
    panels[0].path_style = PATH_STYLE_DRIVES;
    start(0, dir.path);
    Panel* panel = &panels[0];
    const int bottom = panel_layout(panel).bottom_row;
    const std::string plain = screen_text(0, bottom, 40);
    move_cursor(panel, 2);
    quick_search('a', panel);
    EXPECT_EQ(panel->top + panel->cursor_row, 2);
    quick_search('b', panel);
    EXPECT_EQ(panel->search_text, "b");
    quick_search_end(panel); // there the text stays until the bar leaves its entry
    EXPECT_EQ(panel->search_text, "b");
    EXPECT_EQ(screen_text(0, bottom, 40), plain);
}

TEST_F(CursorTest, QuickSearchTextStopsAt255) {
    TempDir dir;
    std::string name(255, 'q');
    dir.file(name);
    start(0, dir.path);
    Panel* panel = &panels[0];
    for (int i = 0; i < 300; i++)
        quick_search('q', panel);
    EXPECT_EQ(panel->search_text.size(), 255u);
    EXPECT_EQ(panel->cursor_row, 1);
}

TEST_F(CursorTest, QuickSearchJumpsFarDown) {
    TempDir dir;
    make_list(dir, 100);
    dir.file("zeta");
    start(0, dir.path);
    Panel* panel = &panels[0];
    quick_search('z', panel);
    EXPECT_EQ(panel->top + panel->cursor_row, 100);
    EXPECT_EQ(panel->cursor_row, 18);
    EXPECT_EQ(screen_text(1, 19, 4), "zeta");
}

} // namespace
