// The command line: the bottom window, the sideways-scrolling redraw, the editing keys, the
// history walks, completion and name insertion, and the byte limit that refuses a text
// whole rather than cutting it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/history.h"
#include "textwin/screen.h"
#include "textwin/text.h"
#include "textwin/window.h"

namespace {

// A detached 80x25 screen with the bottom window on it.
class CommandLineTest : public ::testing::Test {
  protected:
    // The ASSERTs end SetUp at the first failure, and gtest then skips the test body, so no test
    // runs with a null bottom. TearDown is still called in that case.
    void SetUp() override {
        ASSERT_EQ(window_init_detached(20, 80, 25), 1);
        bottom = create_bottom_window();
        ASSERT_NE(bottom, nullptr);
    }
    void TearDown() override { window_exit(); }

    // gtest builds a new fixture object for each test, so this starts null and SetUp fills it in.
    // The tests only borrow the pointer and never delete it.
    Window* bottom = nullptr;
};

// What a screen row shows, as UTF-8 (trailing blanks kept).
std::string screen_row(int row) {
    // The buffer must hold the 80 cells that the read below asks for.
    std::vector<Cell> cells(80);
    screen_read_cells(cells.data(), 0, row, 80);
    std::string text;
    // A wide character covers two cells and the second holds CELL_WIDE_TAIL. Skipping that tail
    // puts the character into the text once, so a row with wide characters gives fewer than 80
    // characters.
    for (const Cell& cell : cells)
        if (cell.ch != CELL_WIDE_TAIL)
            text_append_utf8(cell.ch, text);
    return text;
}

// Works on its own copy. Only blanks at the end go, so a blank that belongs to the text at the end
// of a row cannot be told from the empty cells after it.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Value initialisation leaves the fields other than the name zero or at their defaults. The name
// must not be null; NameInsertion passes "" where a case has none.
DirEntry entry_named(const char* name) {
    DirEntry entry{};
    entry.name = name;
    return entry;
}

TEST_F(CommandLineTest, BottomWindowShowsTheBarWithColouredNumbers) {
    // Ten labels of eight columns each fill the 80 columns exactly, trailing blanks included,
    // which is why the row is compared untrimmed.
    EXPECT_EQ(screen_row(24),
              "1Help   2Menu   3View   4Edit   5Copy   6RenMov 7Mkdir  8Delete 9PullDn 10Quit  ");
    std::vector<Cell> cells(80);
    screen_read_cells(cells.data(), 0, 24, 80);
    // Collecting the columns into one string makes a failure show the whole pattern at once
    // instead of one message per column.
    std::string grey_columns;
    for (int x = 0; x < 80; x++) {
        if (cells[x].attr == 7)
            grey_columns += std::to_string(x) + " ";
        else
            EXPECT_EQ(cells[x].attr, 48) << "column " << x;
    }
    // The grey cells are the key numbers and the blank that ends the label before each: 7 is the
    // last column of "1Help   " and 8 is the digit 2. The 10 takes two columns, 72 and 73, and
    // column 79 has no number after it, so it keeps the bar's colour.
    EXPECT_EQ(grey_columns, "0 7 8 15 16 23 24 31 32 39 40 47 48 55 56 63 64 71 72 73 ");
    EXPECT_EQ(trimmed(screen_row(23)), "");
    EXPECT_EQ(bottom->cursor_start, 12);
    EXPECT_EQ(bottom->cursor_end, 13);
    EXPECT_TRUE(bottom->cursor_visible);
    // The history is shared by the whole process, so this count also relies on the tests that add
    // entries clearing them again, as HistoryFixture does in TearDown.
    EXPECT_EQ(history_count(), 0);
}

// cursor and offset are byte indexes into the text, offset being the first byte shown after the
// prompt. want_column is a screen column, so the two kinds of number part ways as soon as a
// character takes more than one byte or cell.
struct RedrawCase {
    const char* what;
    std::string path;
    std::string text;
    int cursor;
    int offset;
    int want_offset;
    int want_cursor;
    int want_column;
    std::string want_row; // trailing blanks removed
};

TEST_F(CommandLineTest, RedrawArithmetic) {
    // With the prompt "C:\>" on columns 0 to 3, a cursor at byte 100 must still land on column 79
    // at most. 100 - 25 = 75 and 4 + 75 = 79, hence the offset 25. The last column stays blank for
    // the cursor.
    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred += static_cast<char>('a' + i % 26);
    // The full text needs 80 cells, so a cursor at its end would stand on column 84. At least 5
    // cells must scroll off, but only whole characters can go: 3 of them, which is 9 bytes and 6
    // cells, and the cursor shows on column 78.
    std::string wide; // 40 characters of 2 cells and 3 bytes each
    for (int i = 0; i < 40; i++)
        wide += "\xe6\x97\xa5";
    // 3 + 82 characters and the ">" make a prompt of 86 cells. Its first 80 fill the row, no text
    // is shown, and the cursor is held on column 79.
    std::string long_path = "C:\\" + std::string(82, 'p');
    // An offset beyond a short text is not simply reset: for "dir" with offset 25 the redraw goes
    // back to 2, one character before the cursor, so the row shows "r". Only an empty text, or a
    // cursor moved before the offset, brings it to 0 here.
    const RedrawCase cases[] = {
        {"short text", "C:\\WORK", "dir", 3, 0, 0, 3, 11, "C:\\WORK>dir"},
        {"cursor inside", "C:\\WORK", "dir", 1, 0, 0, 1, 9, "C:\\WORK>dir"},
        {"cursor past the end is pulled back", "C:\\", "dir", 9, 0, 0, 3, 7, "C:\\>dir"},
        {"text scrolls to keep the cursor on the row", "C:\\", hundred, 100, 0, 25, 100, 79,
         "C:\\>" + hundred.substr(25)},
        {"back to the start after Ctrl-Home", "C:\\", hundred, 0, 25, 0, 0, 4,
         "C:\\>" + hundred.substr(0, 76)},
        {"offset behind a short recalled text", "C:\\", "dir", 3, 25, 2, 3, 5, "C:\\>r"},
        {"empty text", "C:\\", "", 0, 7, 0, 0, 4, "C:\\>"},
        {"a prompt wider than the row", long_path, "dir", 3, 0, 3, 3, 79,
         (long_path + ">").substr(0, 80)},
        {"wide characters count two cells", "C:\\", wide, 120, 0, 9, 120, 78,
         "C:\\>" + wide.substr(9)},
        {"stray bytes show one cell each", "C:\\", "\x80\x81", 2, 0, 0, 2, 6,
         "C:\\>\xc3\x87\xc3\xbc"},
        {"cursor inside a character is moved to its start", "C:\\", "\xc3\xa9x", 1, 0, 0, 0, 4,
         "C:\\>\xc3\xa9x"},
    };
    for (const RedrawCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The redraw writes the corrected cursor and offset back into the line, so each case
        // starts from a new one.
        CommandLine line;
        line.text = c.text;
        line.cursor = c.cursor;
        line.offset = c.offset;
        command_line_redraw(line, bottom, c.path);
        EXPECT_EQ(line.offset, c.want_offset);
        EXPECT_EQ(line.cursor, c.want_cursor);
        EXPECT_EQ(bottom->cursor_col, c.want_column);
        // cursor_row counts from the top of the window, while screen_row counts from the top of
        // the screen: the window's row 0 is screen row 23.
        EXPECT_EQ(bottom->cursor_row, 0);
        EXPECT_EQ(trimmed(screen_row(23)), c.want_row);
    }
}

TEST_F(CommandLineTest, TypingScrollsAndShorterTextClearsTheRest) {
    CommandLine line;
    for (int i = 0; i < 100; i++)
        command_line_insert_char(line, 'x');
    command_line_redraw(line, bottom, "C:\\");
    EXPECT_EQ(line.offset, 25);
    EXPECT_EQ(bottom->cursor_col, 79);
    // The offset must not stay at 25 after this. A redraw of three letters with the old offset
    // would show only the last one, as the "dir" case of RedrawArithmetic does.
    command_line_clear(line);
    for (char c : std::string("cls"))
        command_line_insert_char(line, c);
    command_line_redraw(line, bottom, "C:\\");
    // The longer text filled the row up to column 78. The comparison is with the whole row, so any
    // x left behind the new text would fail it.
    EXPECT_EQ(trimmed(screen_row(23)), "C:\\>cls");
    EXPECT_EQ(bottom->cursor_col, 7);
}

// A click on the command line's row: the cursor under the cell clicked, as the row shows
// the text after its redraw.
TEST_F(CommandLineTest, AClickPutsTheCursorOnTheCharacterClicked) {
    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred += static_cast<char>('a' + i % 26);
    std::string wide; // characters of 2 cells and 3 bytes each
    for (int i = 0; i < 5; i++)
        wide += "\xe6\x97\xa5";
    // Clicks outside the text go to its nearest end: column 1 on the prompt gives byte 0, column
    // 60 after "echo hello" gives byte 10. In the scrolled text column 10 is 6 cells after the
    // prompt, so the cursor goes to 25 + 6 = 31. Column 5 is the second cell of the first wide
    // character and gives that character's start, so the cursor shows on column 4.
    const struct {
        const char* what;
        std::string text;
        int cursor; // before the redraw that lays the row out
        int column;
        int want_cursor;
        int want_column; // where the cursor shows after the next redraw
    } cases[] = {
        {"the first character", "echo hello", 10, 4, 0, 4},
        {"inside the text", "echo hello", 0, 9, 5, 9},
        {"on the prompt", "echo hello", 10, 1, 0, 4},
        {"past the end", "echo hello", 0, 60, 10, 14},
        {"a scrolled text, its first shown character", hundred, 100, 4, 25, 4},
        {"a scrolled text, further on", hundred, 100, 10, 31, 10},
        {"either cell of a wide character", wide, 0, 5, 0, 4},
        {"the next wide character", wide, 0, 6, 3, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandLine line;
        line.text = c.text;
        line.cursor = c.cursor;
        // This redraw has to come first: it works out the offset, without which a column cannot be
        // turned into a byte index of a scrolled text.
        command_line_redraw(line, bottom, "C:\\");
        command_line_cursor_to_column(line, "C:\\", c.column);
        EXPECT_EQ(line.cursor, c.want_cursor);
        EXPECT_TRUE(line.redraw);
        command_line_redraw(line, bottom, "C:\\");
        // For the scrolled text the column stays the one clicked, which shows that moving the
        // cursor within the visible part does not scroll the row again.
        EXPECT_EQ(bottom->cursor_col, c.want_column);
    }
}

// One editing key on a line of text with the cursor at a byte index.
enum class Edit { INSERT, BACKSPACE, DEL, LEFT, RIGHT, HOME, END, CLEAR };

// want_redraw is false exactly where the key has no effect, such as Left at 0 or a refused code,
// so that a useless key costs no redraw.
struct EditCase {
    const char* what;
    std::string text;
    int cursor;
    Edit edit;
    int ch; // for INSERT
    std::string want_text;
    int want_cursor;
    bool want_redraw;
};

// ch counts only for INSERT. There is no default branch, so an Edit added without a case here
// would silently do nothing.
void apply(CommandLine& line, Edit edit, int ch) {
    switch (edit) {
    case Edit::INSERT:
        command_line_insert_char(line, ch);
        break;
    case Edit::BACKSPACE:
        command_line_backspace(line);
        break;
    case Edit::DEL:
        command_line_delete(line);
        break;
    case Edit::LEFT:
        command_line_left(line);
        break;
    case Edit::RIGHT:
        command_line_right(line);
        break;
    case Edit::HOME:
        command_line_home(line);
        break;
    case Edit::END:
        command_line_end(line);
        break;
    case Edit::CLEAR:
        command_line_clear(line);
        break;
    }
}

TEST(CommandLineEdit, EditingKeys) {
    const std::string full(COMMAND_LINE_MAX, 'a');
    // Inserting by code takes single printable ASCII characters only; the cases hold 32 and 126 as
    // accepted, 9, 127 and 200 as refused. A char above 127 can arrive negative where char is
    // signed, so the check needs a lower bound too. Moves and deletions go by whole characters:
    // Backspace at byte 3 of "a" plus a two-byte character leaves the cursor at 1, while a stray
    // byte such as \xff counts as one character.
    const EditCase cases[] = {
        {"insert in the middle", "dr", 1, Edit::INSERT, 'i', "dir", 2, true},
        {"insert at the end", "di", 2, Edit::INSERT, 'r', "dir", 3, true},
        {"blank and tilde are printable", "", 0, Edit::INSERT, ' ', " ", 1, true},
        {"tilde", "", 0, Edit::INSERT, '~', "~", 1, true},
        {"code 127 is not inserted", "", 0, Edit::INSERT, 127, "", 0, false},
        {"a control code is not inserted", "", 0, Edit::INSERT, 9, "", 0, false},
        {"code 200 is not inserted", "", 0, Edit::INSERT, 200, "", 0, false},
        {"negative codes are not inserted", "", 0, Edit::INSERT, -23, "", 0, false},
        {"typing at the limit is ignored", full, COMMAND_LINE_MAX, Edit::INSERT, 'b', full,
         COMMAND_LINE_MAX, false},
        {"one below the limit still takes one", full.substr(1), 0, Edit::INSERT, 'b',
         "b" + full.substr(1), 1, true},
        {"backspace at 0", "dir", 0, Edit::BACKSPACE, 0, "dir", 0, false},
        {"backspace", "dir", 2, Edit::BACKSPACE, 0, "dr", 1, true},
        {"backspace takes a whole character", "a\xc3\xa9", 3, Edit::BACKSPACE, 0, "a", 1, true},
        {"del at the end", "dir", 3, Edit::DEL, 0, "dir", 3, false},
        {"del", "dir", 0, Edit::DEL, 0, "ir", 0, true},
        {"del takes a whole character", "\xe6\x97\xa5x", 0, Edit::DEL, 0, "x", 0, true},
        {"left at 0", "dir", 0, Edit::LEFT, 0, "dir", 0, false},
        {"left over a character", "a\xc3\xa9", 3, Edit::LEFT, 0, "a\xc3\xa9", 1, true},
        {"right at the end", "dir", 3, Edit::RIGHT, 0, "dir", 3, false},
        {"right over a character", "\xc3\xa9z", 0, Edit::RIGHT, 0, "\xc3\xa9z", 2, true},
        {"right over a stray byte", "\xffz", 0, Edit::RIGHT, 0, "\xffz", 1, true},
        {"ctrl-home", "dir", 2, Edit::HOME, 0, "dir", 0, true},
        {"ctrl-end", "dir", 0, Edit::END, 0, "dir", 3, true},
        {"esc", "dir", 2, Edit::CLEAR, 0, "", 0, true},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        CommandLine line;
        line.text = c.text;
        line.cursor = c.cursor;
        // Cleared first, so that the flag read afterwards can only come from the key.
        line.redraw = false;
        // A marker different from 0. Editing, even Esc, must leave the place in the history alone,
        // since recall and completion go on from it.
        line.history_position = 7;
        apply(line, c.edit, c.ch);
        EXPECT_EQ(line.text, c.want_text);
        EXPECT_EQ(line.cursor, c.want_cursor);
        EXPECT_EQ(line.redraw, c.want_redraw);
        EXPECT_EQ(line.history_position, 7);
    }
}

TEST(CommandLineEdit, TheLineHoldsAtLeast4096Bytes) {
    // A lower bound, not the exact value. The tests build their texts from COMMAND_LINE_MAX, so a
    // larger limit needs no change in them.
    EXPECT_GE(COMMAND_LINE_MAX, 4096);
}

struct InsertTextCase {
    const char* what;
    std::string before;
    int cursor;
    std::string inserted;
    bool want_fits;
    std::string want_text;
    int want_cursor;
    ShellKind shell = ShellKind::POSIX; // the kind of shell that runs the line
};

TEST(CommandLineEdit, InsertTextGoesInWholeOrNotAtAll) {
    // Kept as size_t for the string lengths; the cursor values are cast back to int.
    const size_t max = COMMAND_LINE_MAX;
    const std::string trash = "rm -rf " + std::string(500, 'd') + "/trash"; // 513 bytes
    // The limit counts bytes after the insertion. max - 6 bytes and the 6 of "/trash" just fit;
    // with max - 5 the result would be one byte over, so nothing goes in and the cursor stays.
    // Control characters are dropped, not turned into blanks, so "ls", a line break and "-l" join
    // to "ls-l".
    const InsertTextCase cases[] = {
        {"a typed UTF-8 character", "echo h", 6, "\xc3\xa9", true, "echo h\xc3\xa9", 8},
        {"a wide character in the middle", "ab", 1, "\xe6\x97\xa5", true,
         "a\xe6\x97\xa5"
         "b",
         4},
        {"an emoji", "", 0, "\xe2\x9c\xa8", true, "\xe2\x9c\xa8", 3},
        {"a long paste that fits", "", 0, trash, true, trash, static_cast<int>(trash.size())},
        {"a paste that exactly fills the line", std::string(max - 6, 'a'), 0, "/trash", true,
         "/trash" + std::string(max - 6, 'a'), 6},
        {"one byte too many: refused, not cut", std::string(max - 5, 'a'), 0, "/trash", false,
         std::string(max - 5, 'a'), 0},
        {"a character that would end beyond the limit", std::string(max - 2, 'a'),
         static_cast<int>(max - 2), "\xe6\x97\xa5", false, std::string(max - 2, 'a'),
         static_cast<int>(max - 2)},
        {"a paste longer than the whole line", "ls", 2, std::string(max + 1, 'x'), false, "ls", 2},
        {"line breaks and controls are left out", "", 0, "ls\r\n-l\t\x1b", true, "ls-l", 4},
        {"a paste of controls only changes nothing", "ls", 2, "\r\n", true, "ls", 2},
    };
    for (const InsertTextCase& c : cases) {
        SCOPED_TRACE(c.what);
        CommandLine line;
        line.text = c.before;
        line.cursor = c.cursor;
        line.redraw = false;
        // The result says whether the text was refused, not whether the line changed: a paste of
        // controls only returns true and leaves the line as it was.
        EXPECT_EQ(command_line_insert_text(line, c.inserted), c.want_fits);
        EXPECT_EQ(line.text, c.want_text);
        EXPECT_EQ(line.cursor, c.want_cursor);
        EXPECT_EQ(line.redraw, c.want_text != c.before);
    }
}

// A history made of the lines given, oldest first, and a line at position 0.
struct HistoryFixture : public ::testing::Test {
    // Replaces the history but does not touch the line, so history_position keeps its value when a
    // test fills a second time.
    void fill(const std::vector<std::string>& lines) {
        history_clear();
        for (const std::string& l : lines)
            add_history(l);
    }
    void TearDown() override { history_clear(); }
    CommandLine line;
};

// Shown texts after each key: 'E' for Ctrl-E, 'X' for Ctrl-X.
std::vector<std::string> walk(CommandLine& line, const std::string& keys) {
    std::vector<std::string> shown;
    for (char key : keys) {
        if (key == 'E')
            command_line_recall_older(line);
        else
            command_line_recall_newer(line);
        shown.push_back(line.text);
        EXPECT_EQ(line.cursor, static_cast<int>(line.text.size()));
    }
    return shown;
}

using Walk = std::vector<std::string>;

TEST_F(HistoryFixture, EmptyHistoryRecallsNothing) {
    fill({});
    line.text = "typed";
    // The cursor stands inside the word on purpose: a recall that moved it to the end would
    // otherwise go unnoticed.
    line.cursor = 2;
    line.redraw = false;
    command_line_recall_older(line);
    command_line_recall_newer(line);
    EXPECT_EQ(line.text, "typed");
    EXPECT_EQ(line.cursor, 2);
    EXPECT_FALSE(line.redraw);
    EXPECT_EQ(line.history_position, 0);
}

TEST_F(HistoryFixture, OneEntryIsShownBothWays) {
    fill({"only"});
    EXPECT_EQ(walk(line, "EEXX"), (Walk{"only", "only", "only", "only"}));
    EXPECT_EQ(line.history_position, 0);
}

TEST_F(HistoryFixture, ThreeEntriesWalkInACircle) {
    fill({"dir", "copy a b", "cls"});
    // The lists fit a position that counts from the newest entry as 0 and, after a key, stands one
    // older than the entry shown. Ctrl-E shows the entry at the position and steps on; after the
    // oldest it is back at 0.
    EXPECT_EQ(walk(line, "EEEE"), (Walk{"cls", "copy a b", "dir", "cls"}));
    line.history_position = 0;
    // Ctrl-E shows "cls" and moves to position 1. Ctrl-X steps back to 0 and shows the entry
    // before that, which wraps round to the oldest, "dir".
    EXPECT_EQ(walk(line, "EX"), (Walk{"cls", "dir"}));
    line.history_position = 0;
    // From position 0 Ctrl-X wraps to 2 and shows entry 1, "copy a b", not the oldest one.
    EXPECT_EQ(walk(line, "XXXX"), (Walk{"copy a b", "cls", "dir", "copy a b"}));
}

TEST_F(HistoryFixture, FiveHundredAndOneEntries) {
    std::vector<std::string> lines;
    for (int i = 0; i < 501; i++)
        lines.push_back("line " + std::to_string(i));
    fill(lines);
    // The history keeps 500 entries, so adding the 501st drops the oldest.
    ASSERT_EQ(history_count(), 500);
    EXPECT_EQ(walk(line, "EE"), (Walk{"line 500", "line 499"}));
    // From position 0 Ctrl-X shows the second oldest; "line 0" is gone.
    line.history_position = 0;
    EXPECT_EQ(walk(line, "XX"), (Walk{"line 2", "line 3"}));
    line.history_position = 0;
    // 500 steps are one full circle: the last shows the oldest entry left and the position is 0
    // again, so one more step gives the newest.
    for (int i = 0; i < 500; i++)
        command_line_recall_older(line);
    EXPECT_EQ(line.text, "line 1");
    EXPECT_EQ(line.history_position, 0);
    command_line_recall_older(line);
    EXPECT_EQ(line.text, "line 500");
}

TEST_F(HistoryFixture, RecallKeepsTheOffsetForTheRedrawToMend) {
    fill({"dir"});
    line.text = std::string(100, 'x');
    line.cursor = 100;
    line.offset = 25;
    command_line_recall_older(line);
    EXPECT_EQ(line.cursor, 3);
    // The stale offset lies behind the three letters now in the line. The redraw corrects it to 2,
    // as its own case in RedrawArithmetic shows, so a line must be redrawn before its offset is
    // used.
    EXPECT_EQ(line.offset, 25);
}

TEST_F(HistoryFixture, RecallOfAnEntryTooLongIsRefusedWhole) {
    // An entry longer than the line (one from a history file) is never shown cut; the
    // walk still steps past it.
    std::string too_long = "rm -rf " + std::string(COMMAND_LINE_MAX, 'd');
    // The long entry is 7 bytes over the limit and lies between two that fit, so the walk meets it
    // from both sides.
    fill({"older", too_long, "newest"});
    line.text = "typed";
    line.cursor = 2;
    EXPECT_TRUE(command_line_recall_older(line));
    EXPECT_EQ(line.text, "newest");
    // The successful recall before may have set the flag; it is cleared to show that the refused
    // one does not.
    line.redraw = false;
    EXPECT_FALSE(command_line_recall_older(line));
    EXPECT_EQ(line.text, "newest");
    EXPECT_EQ(line.cursor, 6);
    EXPECT_FALSE(line.redraw);
    EXPECT_TRUE(command_line_recall_older(line));
    EXPECT_EQ(line.text, "older");
    // Going newer from "older" meets the long entry again. It is refused but passed, so the next
    // Ctrl-X reaches "newest"; without that step the walk would be stuck.
    EXPECT_FALSE(command_line_recall_newer(line));
    EXPECT_EQ(line.text, "older");
    EXPECT_TRUE(command_line_recall_newer(line));
    EXPECT_EQ(line.text, "newest");
    // An entry of exactly the line's size is shown whole.
    fill({std::string(COMMAND_LINE_MAX, 'e')});
    // The position is still the one left by the walk over three entries, so the recall also has to
    // cope with a history that has become shorter.
    EXPECT_TRUE(command_line_recall_older(line));
    EXPECT_EQ(line.text.size(), static_cast<size_t>(COMMAND_LINE_MAX));
}

// Types a text into an empty line, then moves the cursor to the byte index given.
void type(CommandLine& line, const std::string& text, int cursor) {
    // Neither the clear nor the inserts change history_position, so a test that needs a certain
    // start sets it after this call. Texts must be printable ASCII within the limit, since other
    // characters would be dropped without a word.
    command_line_clear(line);
    for (char c : text)
        command_line_insert_char(line, c);
    line.cursor = cursor;
}

TEST_F(HistoryFixture, CompletionWalksTheMatchesOlderAndRoundAgain) {
    fill({"dir a", "del b", "dir c"});
    type(line, "di", 2);
    command_line_complete_or_insert(line, nullptr, ShellKind::POSIX);
    EXPECT_EQ(line.text, "dir c");
    // The cursor stays behind the typed beginning instead of going to the end. The next call
    // therefore looks for "di" again and not for "dir c"; it passes "del b" and finds "dir a".
    EXPECT_EQ(line.cursor, 2);
    command_line_complete_or_insert(line, nullptr, ShellKind::POSIX);
    EXPECT_EQ(line.text, "dir a");
    command_line_complete_or_insert(line, nullptr, ShellKind::POSIX);
    EXPECT_EQ(line.text, "dir c");
    EXPECT_EQ(line.cursor, 2);
}

TEST_F(HistoryFixture, CompletionWithoutAMatchKeepsTheBeginning) {
    fill({"dir a", "del b", "dir c"});
    type(line, "xy", 2);
    line.history_position = 1;
    command_line_complete_or_insert(line, nullptr, ShellKind::POSIX);
    EXPECT_EQ(line.text, "xy");
    // A search that finds nothing puts the position back where it was.
    EXPECT_EQ(line.history_position, 1);
    // The cursor between the letters: only "d" is kept and completed.
    type(line, "di", 1);
    // The search starts at the position. Position 1 is "del b"; from 0 the newest entry, "dir c",
    // would have matched "d" first.
    line.history_position = 1;
    command_line_complete_or_insert(line, nullptr, ShellKind::POSIX);
    EXPECT_EQ(line.text, "del b");
    EXPECT_EQ(line.cursor, 1);
    // Letters keep their case; an entry shorter than the beginning never matches.
    type(line, "DIR", 3);
    command_line_complete_or_insert(line, nullptr, ShellKind::POSIX);
    EXPECT_EQ(line.text, "DIR");
    // "dir a" is the start of this text, not the other way round, so it is no match.
    type(line, "dir ab", 6);
    command_line_complete_or_insert(line, nullptr, ShellKind::POSIX);
    EXPECT_EQ(line.text, "dir ab");
}

TEST_F(HistoryFixture, CompletionWithAnEmptyHistoryCutsAtTheCursor) {
    fill({});
    type(line, "dir x", 3);
    command_line_complete_or_insert(line, nullptr, ShellKind::POSIX);
    // What follows the cursor is given up even though nothing replaces it, unlike a match that is
    // too long, which leaves the line untouched.
    EXPECT_EQ(line.text, "dir");
    EXPECT_EQ(line.cursor, 3);
    EXPECT_EQ(line.history_position, 0);
}

TEST_F(HistoryFixture, CompletionOfAnEntryTooLongIsRefusedWhole) {
    // The second entry has COMMAND_LINE_MAX + 1 bytes, one too many. Both begin with "xy", the
    // part of "xyz" before the cursor.
    fill({"xy short", "x" + std::string(COMMAND_LINE_MAX, 'y')});
    type(line, "xyz", 2);
    line.redraw = false;
    // The newest match does not fit: the line stays as it was, not even cut at the cursor.
    EXPECT_FALSE(command_line_complete_or_insert(line, nullptr, ShellKind::POSIX));
    EXPECT_EQ(line.text, "xyz");
    EXPECT_EQ(line.cursor, 2);
    EXPECT_FALSE(line.redraw);
    // The next Ctrl-Enter goes on to the older match.
    EXPECT_TRUE(command_line_complete_or_insert(line, nullptr, ShellKind::POSIX));
    EXPECT_EQ(line.text, "xy short");
    EXPECT_EQ(line.cursor, 2);
}

// want_cursor is a byte index after the quoted name and the blank added behind it.
struct InsertCase {
    const char* what;
    std::string typed;
    int cursor;
    const char* name; // null: no entry under the cursor
    std::string want_text;
    int want_cursor;
    ShellKind shell = ShellKind::POSIX; // the kind of shell that runs the line
};

TEST_F(HistoryFixture, NameInsertion) {
    // This entry begins with the name inserted below, and any entry would match an empty
    // beginning. A text ending in ".old" would show that the history was used where the name
    // belongs.
    fill({"README.TXT.old"});
    // COMMAND_LINE_MAX - 6 bytes that end in a blank, which leaves room for exactly 6 more:
    // "abcde" and its blank.
    const std::string nearly_full = std::string(COMMAND_LINE_MAX - 7, 'a') + " ";
    const int at = COMMAND_LINE_MAX - 6;
    // The limit is checked on the quoted form. The name of "a" and a three-byte character would
    // fit with its blank in 5 bytes, but the quotes make it 7, one too many. A quote inside a name
    // closes the quoted part, stands behind a backslash and opens a new one: it's becomes
    // 'it'\''s', 9 bytes and the blank. A leading "-" gets "./" before it, so that the command
    // takes it as a file.
    const InsertCase cases[] = {
        {"empty line", "", 0, "README.TXT", "README.TXT ", 11},
        {"after a blank", "copy ", 5, "README.TXT", "copy README.TXT ", 16},
        {"the parent", "cd ", 3, "..", "cd .. ", 6},
        {"a blank in the middle", "copy  x", 5, "a", "copy a  x", 7},
        {"a name the shell would split is quoted", "", 0, "my file", "'my file' ", 10},
        {"a name with a quote", "", 0, "it's", "'it'\\''s' ", 10},
        {"a name that looks like an option", "rm ", 3, "-rf", "rm ./-rf ", 9},
        {"a name with a semicolon cannot run a command", "", 0, "a;reboot", "'a;reboot' ", 11},
        {"no entry: nothing", "copy ", 5, nullptr, "copy ", 5},
        {"fits the limit exactly", nearly_full, at, "abcde", nearly_full + "abcde ",
         COMMAND_LINE_MAX},
        {"a name that would be cut is left out", nearly_full, at, "abcdefgh", nearly_full, at},
        {"so is a quoted one", nearly_full, at, "a\xe6\x97\xa5", nearly_full, at},
        // For fish a backslash is written outside the quotes, where fish reads it as one.
        {"for fish, a backslash and a quote", "cat ", 4, "a\\'b", "cat 'a'\\\\''\\''b' ", 17,
         ShellKind::FISH},
        {"for fish, a plain name as it is", "", 0, "notes.txt", "notes.txt ", 10, ShellKind::FISH},
        {"for fish, an option-like name", "rm ", 3, "-rf", "rm ./-rf ", 9, ShellKind::FISH},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(c.what);
        type(line, c.typed, c.cursor);
        // Built even when the case has no name, so that the pointer passed below is to an object
        // that outlives the call; the null pointer alone says that there is no entry.
        DirEntry entry = entry_named(c.name ? c.name : "");
        bool fitted = command_line_complete_or_insert(line, c.name ? &entry : nullptr, c.shell);
        // A name left out for lack of room must return false. Having no entry is not a refusal, so
        // that case returns true although the text is unchanged.
        EXPECT_EQ(fitted, line.text != c.typed || c.name == nullptr);
        EXPECT_EQ(line.text, c.want_text);
        EXPECT_EQ(line.cursor, c.want_cursor);
        EXPECT_EQ(line.history_position, 0);
    }
}

} // namespace
