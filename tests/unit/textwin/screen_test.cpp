// The screen layer over a detached model: what it queues for the terminal, checked by
// feeding the queue to a terminal emulator of the test's own, and the passthrough.
#include "textwin/screen.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <gtest/gtest.h>
#include <vector>

#include "textwin/text.h"
#include "unit/textwin/terminal_view.h"

namespace {

std::vector<Cell> cells_of(const std::string& text, uint8_t attr) {
    std::vector<Cell> cells;
    for (size_t pos = 0; pos < text.size();) {
        const TextChar c = text_decode(text, pos);
        cells.push_back({c.ch, attr});
        if (c.width == 2)
            cells.push_back({CELL_WIDE_TAIL, attr});
        pos += c.bytes;
    }
    return cells;
}

void write_text(const std::string& text, int col, int row, uint8_t attr) {
    const std::vector<Cell> cells = cells_of(text, attr);
    screen_write_cells(cells.data(), col, row, static_cast<int>(cells.size()));
}

size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { screen_init_detached(80, 25); }
};

TEST_F(ScreenTest, SameContentsSendNothing) {
    write_text("hello world", 3, 4, 0x1F);
    EXPECT_FALSE(screen_pending_output().empty());
    screen_discard_output();
    write_text("hello world", 3, 4, 0x1F);
    EXPECT_EQ(screen_pending_output(), "");
    // A blank model takes blanks in light grey on black without a byte.
    write_text("      ", 0, 10, 0x07);
    EXPECT_EQ(screen_pending_output(), "");
}

TEST_F(ScreenTest, WritesShowOnTheTerminal) {
    TerminalView term(80, 25);
    write_text("Name", 1, 1, 0x1E);
    write_text("\u2554\u2550\u2557", 0, 0, 0x1B);
    write_text("\xE4\xB8\xAD\xE6\x96\x87", 10, 2, 0x70);
    term.take_output();
    EXPECT_EQ(term.text(1, 1, 4), "Name");
    EXPECT_EQ(term.attr(1, 1), 0x1E);
    EXPECT_EQ(term.text(0, 0, 3), "\u2554\u2550\u2557");
    EXPECT_EQ(term.attr(2, 0), 0x1B);
    EXPECT_EQ(term.text(2, 10, 4), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(term.attr(10, 2), 0x70);
    EXPECT_EQ(model_text(2, 10, 4), "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST_F(ScreenTest, AllSixteenColoursBothWays) {
    TerminalView term(80, 25);
    for (int i = 0; i < 16; ++i) {
        write_text("x", i, 0, static_cast<uint8_t>(i));
        write_text("y", i, 1, static_cast<uint8_t>((i << 4) | 7));
    }
    const std::string& out = screen_pending_output();
    EXPECT_NE(out.find("94"), std::string::npos);  // light blue foreground
    EXPECT_NE(out.find("104"), std::string::npos); // light blue background
    term.take_output();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(term.attr(i, 0) & 0x0F, i) << i;
        EXPECT_EQ(term.attr(i, 1) >> 4, i) << i;
    }
}

TEST_F(ScreenTest, RecolouringTheBarSendsOneShortRunPerRow) {
    TerminalView term(80, 25);
    const std::string name = "file.txt                              "; // 38 cells
    for (int row = 1; row <= 20; ++row)
        write_text(name, 1, row, 0x1B);
    write_text(name, 1, 5, 0x30); // the bar on row 5
    term.take_output();
    write_text(name, 1, 5, 0x1B); // bar off
    write_text(name, 1, 6, 0x30); // bar on the next row
    const std::string out = screen_pending_output();
    EXPECT_LE(out.size(), 2u * (38 + 16)) << out;
    EXPECT_EQ(count_of(out, "H"), 2u); // one CUP per row
    term.take_output();
    EXPECT_EQ(term.attr(1, 5), 0x1B);
    EXPECT_EQ(term.attr(38, 6), 0x30);
    EXPECT_EQ(term.attr(1, 7), 0x1B);
}

TEST_F(ScreenTest, ControlsInTextNeverReachTheTerminal) {
    TerminalView term(80, 25);
    std::vector<Cell> cells;
    const char32_t nasty[] = {0x1B, U'[', U'2', U'J', 0x07,   0x0A,     0x0D, 0x08,
                              0x7F, 0x9B, 0x85, 0x00, 0xD800, 0x110005, U'o', U'k'};
    for (char32_t ch : nasty)
        cells.push_back({ch, 0x07});
    screen_write_cells(cells.data(), 0, 3, static_cast<int>(cells.size()));
    const std::string out = screen_pending_output();
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(out[i]);
        if (byte == 0x1B) {
            ASSERT_LT(i + 1, out.size());
            EXPECT_EQ(out[i + 1], '[') << "escape not ours at " << i;
            continue;
        }
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte " << int(byte) << " at " << i;
        if (byte == 0xC2 && i + 1 < out.size()) {
            const unsigned char next = static_cast<unsigned char>(out[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
        }
    }
    EXPECT_EQ(count_of(out, "\x1b["), 2u); // the CUP and the SGR, nothing else
    term.take_output();
    EXPECT_EQ(term.text(3, 0, 16), "\u2190[2J\u2022\u25D9\u266A\u25D8\u2302?? ??ok");
    EXPECT_EQ(model_text(3, 0, 16), term.text(3, 0, 16));
    EXPECT_EQ(term.text(0, 0, 5), "     "); // nothing was cleared
}

TEST_F(ScreenTest, WideCharactersStayWhole) {
    TerminalView term(80, 25);
    write_text("\xE4\xB8\xAD\xE4\xB8\xAD", 10, 0, 0x07); // 中中 at 10-13
    term.take_output();
    write_text("x", 11, 0, 0x07); // the tail of the first one
    write_text("y", 12, 0, 0x07); // the head of the second one
    term.take_output();
    EXPECT_EQ(model_text(0, 10, 4), " xy ");
    EXPECT_EQ(term.text(0, 10, 4), " xy ");

    // A head without its tail, a lone tail and a head in the last column are blanks.
    const Cell head_only[] = {{U'\u4E2D', 0x07}, {U'a', 0x07}};
    screen_write_cells(head_only, 20, 1, 2);
    const Cell tail_only[] = {{CELL_WIDE_TAIL, 0x07}};
    screen_write_cells(tail_only, 30, 1, 1);
    const Cell last[] = {{U'\u4E2D', 0x07}, {CELL_WIDE_TAIL, 0x07}};
    screen_write_cells(last, 79, 1, 2);
    term.take_output();
    EXPECT_EQ(model_text(1, 20, 2), " a");
    EXPECT_EQ(model_text(1, 30, 1), " ");
    EXPECT_EQ(model_text(1, 79, 1), " ");
    EXPECT_EQ(term.text(1, 79, 1), " ");
    EXPECT_EQ(term.text(2, 0, 3), "   "); // nothing wrapped onto the next row

    // A masked write that shows only one half of a wide character shows a blank there.
    const Cell pair[] = {{U'\u6587', 0x07}, {CELL_WIDE_TAIL, 0x07}};
    const uint8_t head_visible[] = {1, 0};
    write_text("ZZ", 40, 3, 0x07);
    screen_write_masked(pair, head_visible, 40, 3, 2);
    term.take_output();
    EXPECT_EQ(model_text(3, 40, 2), " Z");
    EXPECT_EQ(term.text(3, 40, 2), " Z");
}

TEST_F(ScreenTest, WritesOutsideASmallTerminalAreDropped) {
    screen_init_detached(40, 10);
    TerminalView term(40, 10);
    write_text("0123456789", 35, 2, 0x07);
    write_text("abcdef", -3, 3, 0x07);
    write_text("never", 0, 10, 0x07);
    write_text("never", 0, -1, 0x07);
    term.take_output();
    EXPECT_EQ(term.text(2, 35), "01234");
    EXPECT_EQ(term.text(3, 0, 3), "def");
    EXPECT_EQ(model_text(2, 35), "01234");
    Cell outside[2];
    screen_read_cells(outside, 39, 2, 2); // the second one lies off the screen
    EXPECT_EQ(outside[0].ch, U'4');
    EXPECT_EQ(outside[1].ch, U' ');
}

TEST_F(ScreenTest, CursorStateIsSentOnlyWhenItChanges) {
    screen_set_cursor_shape(12, 13);
    screen_set_cursor_pos(5, 23);
    screen_flush();
    EXPECT_EQ(screen_pending_output(), "\x1b[24;6H\x1b[4 q");
    screen_discard_output();
    screen_flush();
    EXPECT_EQ(screen_pending_output(), "");

    screen_hide_cursor();
    screen_flush();
    EXPECT_EQ(screen_pending_output(), "\x1b[?25l");
    screen_discard_output();

    screen_set_cursor_shape(0, 7); // a block, shown again
    screen_flush();
    EXPECT_EQ(screen_pending_output(), "\x1b[2 q\x1b[?25h");
    screen_discard_output();

    int start = 0;
    int end = 0;
    screen_set_cursor_shape(32, 5);
    screen_set_cursor_shape(static_cast<unsigned>(-1), 5);
    screen_get_cursor_shape(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 7);

    int col = 0;
    int row = 0;
    screen_set_cursor_pos(80, 3);
    screen_set_cursor_pos(3, 25);
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 5);
    EXPECT_EQ(row, 23);
    screen_put_char(U'Q', 7, 9, 0x4F);
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 7);
    EXPECT_EQ(row, 9);
    EXPECT_EQ(model_text(9, 7, 1), "Q");
    EXPECT_EQ(model_attr(7, 9), 0x4F);
}

TEST_F(ScreenTest, StartsWithTheTerminalsOwnShape) {
    int start = 0;
    int end = 0;
    screen_get_cursor_shape(&start, &end);
    screen_set_cursor_shape(12, 13);
    screen_set_cursor_shape(static_cast<unsigned>(start), static_cast<unsigned>(end));
    screen_flush();
    EXPECT_EQ(screen_pending_output(), ""); // the terminal's shape was never changed
}

TEST_F(ScreenTest, FillWrapsAcrossRowsFromTheCursor) {
    screen_set_cursor_pos(78, 0);
    screen_set_fill_attr(0x1F);
    screen_fill(U'\u2591', 4);
    EXPECT_EQ(model_text(0, 78, 2), "\u2591\u2591");
    EXPECT_EQ(model_text(1, 0, 3), "\u2591\u2591 ");
    EXPECT_EQ(model_attr(1, 1), 0x1F);
}

TEST_F(ScreenTest, QueuedControlsKeepTheirPlaceAndDisturbNothing) {
    write_text("ab", 0, 0, 0x07);
    screen_queue_control("\x1b=\x1b[?2004h");
    write_text("cd", 2, 0, 0x07); // follows on: no new CUP or SGR
    const std::string& out = screen_pending_output();
    const std::string tail = "\x1b=\x1b[?2004hcd";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(ScreenTest, PassthroughLineFeedsMoveTheCursor) {
    screen_passthrough("\n\n", 2);
    int col = -1;
    int row = -1;
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 2);
    // The bytes went to the terminal unchanged.
    EXPECT_NE(screen_pending_output().find("\n\n"), std::string::npos);
}

TEST_F(ScreenTest, PassthroughComposesEveryMarkOfACell) {
    // Decomposed Hangul with a final consonant, and e with two marks of which NFC takes
    // the first.
    const char text[] = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"
                        "e\xCC\x81\xCC\xA3";
    screen_passthrough(text, sizeof text - 1);
    EXPECT_EQ(model_text(0, 0, 3), "\xED\x95\x9C\xC3\xA9");
}

TEST_F(ScreenTest, PassthroughLeavesWhatAChildDrewInTheModel) {
    TerminalView term(80, 25);
    write_text("ABCDEF", 0, 0, 0x1E);
    write_text("keep", 0, 24, 0x70);
    screen_set_cursor_pos(0, 1);
    const std::string child = "\x1b[1;2Hz\x1b[31;44mX\x1b[0m\x1b[3;1H\xE4\xB8\xAD"
                              "e\xCC\x81"
                              "\x1b[?25l";
    screen_passthrough(child.data(), child.size());
    EXPECT_EQ(model_text(0, 0, 6), "AzXDEF");
    EXPECT_EQ(model_attr(0, 0), 0x1E); // loaded from the model
    EXPECT_EQ(model_attr(1, 0), 0x07); // default colours
    EXPECT_EQ(model_attr(2, 0), 0x14); // red on blue
    EXPECT_EQ(model_text(2, 0, 3), "\xE4\xB8\xAD\xC3\xA9");
    Cell tail;
    screen_read_cells(&tail, 1, 2, 1);
    EXPECT_EQ(tail.ch, CELL_WIDE_TAIL);
    EXPECT_EQ(model_text(24, 0, 4), "keep");
    EXPECT_EQ(model_attr(0, 24), 0x70);
    int col = 0;
    int row = 0;
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 3);
    EXPECT_EQ(row, 2);

    // The terminal saw the same, and the next write sets position and colours afresh.
    term.take_output();
    write_text("Q", 5, 5, 0x07);
    const std::string next = screen_pending_output();
    EXPECT_EQ(next.rfind("\x1b[6;6H\x1b[0mQ", 0), 0u) << next; // light grey on black: defaults
    term.take_output();
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(term.text(r), model_text(r)) << r;
    EXPECT_EQ(term.attr(2, 0), 0x14);
    screen_flush();
    EXPECT_EQ(screen_pending_output(), ""); // the child hid the cursor; it stays hidden
}

TEST_F(ScreenTest, PassthroughClearScreenEndsInTheModel) {
    write_text("old panel", 10, 10, 0x1B);
    const std::string child = "\x1b[H\x1b[2Jfresh\r\n";
    screen_passthrough(child.data(), child.size());
    EXPECT_EQ(model_text(10, 10, 9), "         ");
    EXPECT_EQ(model_attr(10, 10), 0x07);
    EXPECT_EQ(model_text(0, 0, 5), "fresh");
}

TEST_F(ScreenTest, PassthroughScrollsAndTakesItsFeedsInPieces) {
    for (int row = 0; row < 25; ++row)
        write_text(std::string(1, static_cast<char>('a' + row)), 0, row, 0x07);
    screen_set_cursor_pos(0, 24);
    screen_passthrough_begin();
    const std::string lines = "\r\nline1\r\nline2";
    for (char byte : lines)
        screen_passthrough_feed(&byte, 1);
    screen_passthrough_end();
    EXPECT_EQ(model_text(0, 0, 1), "c");
    EXPECT_EQ(model_text(22, 0, 1), "y");
    EXPECT_EQ(model_text(23, 0, 5), "line1");
    EXPECT_EQ(model_text(24, 0, 5), "line2");
}

TEST_F(ScreenTest, ResizeTakesTheNewSizeAndSendsEverything) {
    write_text("top left", 0, 0, 0x1E);
    write_text("far", 77, 24, 0x07);
    screen_discard_output();
    screen_resize(100, 30);
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    EXPECT_EQ(cols, 100);
    EXPECT_EQ(rows, 30);
    TerminalView term(100, 30);
    term.take_output();
    EXPECT_EQ(term.text(0, 0, 8), "top left");
    EXPECT_EQ(term.attr(0, 0), 0x1E);
    EXPECT_EQ(term.text(24, 77, 3), "far");
    EXPECT_EQ(model_text(29, 90, 10), "          ");
    write_text("edge", 96, 29, 0x07);
    EXPECT_EQ(model_text(29, 96, 4), "edge");

    screen_resize(20, 5);
    screen_size(&cols, &rows);
    EXPECT_EQ(cols, 20);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(model_text(0, 0, 8), "top left");
    // The passthrough emulator follows the model's size.
    screen_passthrough("\x1b[5;20HZ", 8);
    EXPECT_EQ(model_text(4, 19, 1), "Z");
}

// What is drawn between a resize and the next flush goes out once, inside the one repaint.
TEST_F(ScreenTest, DrawingAfterAResizeGoesOutInItsRepaint) {
    write_text("kept", 0, 0, 0x07);
    screen_discard_output();
    screen_resize(100, 30);
    write_text("drawn for the new size", 70, 29, 0x1E);
    write_text("drawn twice", 0, 5, 0x1B);
    write_text("drawn again", 0, 5, 0x1B);
    const std::string once = screen_pending_output();
    EXPECT_EQ(once.find("drawn twice"), std::string::npos) << "an overwritten cell was sent";
    EXPECT_EQ(once.find("drawn for the new size"), once.rfind("drawn for the new size"));
    TerminalView term(100, 30);
    term.take_output();
    EXPECT_EQ(term.text(0, 0, 4), "kept");
    EXPECT_EQ(term.text(5, 0, 11), "drawn again");
    EXPECT_EQ(term.text(29, 70, 22), "drawn for the new size");
    EXPECT_EQ(term.attr(70, 29), 0x1E);
    // Once sent, a write queues only its own cells again.
    write_text("x", 1, 1, 0x07);
    EXPECT_LT(screen_pending_output().size(), 32u);
}

TEST_F(ScreenTest, AHugeTerminalSizeIsCapped) {
    // A pseudo-terminal can claim 65535 x 65535; the model stays of a size memory can hold.
    screen_resize(65535, 65535);
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    EXPECT_EQ(cols, 2048);
    EXPECT_EQ(rows, 1024);
    write_text("corner", 2042, 1023, 0x07);
    EXPECT_EQ(model_text(1023, 2042, 6), "corner");
    screen_init_detached(80, 25);
    screen_init_detached(100000, 3);
    screen_size(&cols, &rows);
    EXPECT_EQ(cols, 2048);
    EXPECT_EQ(rows, 3);
    screen_init_detached(80, 25);
}

TEST_F(ScreenTest, ReleaseGivesTheTerminalBackItsDefaults) {
    write_text("x", 0, 0, 0x4F);
    screen_set_cursor_pos(3, 4);
    screen_hide_cursor();
    screen_discard_output();
    screen_release();
    const std::string out = screen_pending_output();
    EXPECT_NE(out.find("\x1b[0m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[5;4H"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(out.find("\x1b[0 q"), std::string::npos);
}

} // namespace

namespace {

// Relays a stream in pieces of the given size and checks that the model ends exactly as
// a terminal fed the whole stream shows it, and that a repaint shows every character in
// the pen the stream left it in.
void expect_relay_matches_terminal(const std::string& stream, size_t piece, const char* name) {
    screen_init_detached(80, 25);
    TerminalView term(80, 25);
    screen_passthrough_begin();
    for (size_t at = 0; at < stream.size(); at += piece)
        screen_passthrough_feed(stream.data() + at, std::min(piece, stream.size() - at));
    screen_passthrough_end();
    term.take_output();
    for (int row = 0; row < 25; ++row) {
        ASSERT_EQ(model_text(row), term.text(row)) << name << " piece " << piece << " row " << row;
        for (int col = 0; col < 80; ++col) {
            if (term.cell(col, row).chars[0] == 0xFFFFFFFFu)
                continue; // the emulator keeps no colour of its own for a wide tail
            ASSERT_EQ(model_attr(col, row), term.attr(col, row))
                << name << " piece " << piece << " at " << col << "," << row;
        }
    }
    screen_repaint();
    TerminalView repainted(80, 25);
    repainted.take_output();
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) {
            const uint32_t ch = term.cell(col, row).chars[0];
            if (ch == 0 || ch == 0xFFFFFFFFu)
                continue; // erased cells show their background only; wide tails nothing
            ASSERT_EQ(repainted.pen(col, row), term.pen(col, row))
                << name << " piece " << piece << " at " << col << "," << row;
        }
    }
    int col = 0;
    int row = 0;
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, term.cursor().col) << name << " piece " << piece;
    EXPECT_EQ(row, term.cursor().row) << name << " piece " << piece;
}

TEST(ScreenRelay, LongOutputEndsAsTheTerminalShowsIt) {
    std::string numbers;
    for (int i = 1; i <= 20000; ++i)
        numbers += std::to_string(i) + "\r\n";
    numbers += "tail without a line break";

    std::string listing;
    for (int i = 0; i < 3000; ++i) {
        listing += "\x1b[32m-rw-r--r--\x1b[0m\t" + std::to_string(i * 7919 % 100000);
        if (i % 7 == 0)
            listing += " \xE4\xB8\xAD\xE6\x96\x87 wide";
        if (i % 11 == 0)
            listing += std::string(100 + i % 50, 'w'); // wraps onto the next row
        if (i % 13 == 0)
            listing += "abc\b\bXY\x07";
        listing += "\x1b[44;91m name" + std::to_string(i) + "\x1b[K\r\n";
    }
    listing += "\x1b[0;36mstill cyan";

    std::string moves = numbers.substr(0, 30000) + "\x1b[3;5Hmoved\x1b[2J" + numbers;
    std::string region = "\x1b[5;10r\x1b[10;1H" + numbers + "\x1b[r";
    std::string rare_colours; // the colours on screen at the end were set long before
    for (int i = 0; i < 20000; ++i) {
        if (i % 301 == 0)
            rare_colours += "\x1b[4" + std::to_string(i % 8) + ";3" + std::to_string(i % 7) + "m";
        rare_colours += std::to_string(i) + "\r\n";
    }
    // Styles set long before the end, a number with a leading 0 that is no reset, and a
    // reset near the end.
    std::string styles = "\x1b[2;4;43m";
    for (int i = 0; i < 20000; ++i) {
        if (i % 997 == 0)
            styles += "\x1b[03;9m";
        if (i == 19990)
            styles += "\x1b[0;2;9m";
        styles += std::to_string(i) + "\r\n";
    }
    std::string lf_only;
    for (int i = 0; i < 5000; ++i)
        lf_only += "line " + std::to_string(i) + "\n";

    const struct {
        const char* name;
        const std::string* stream;
    } streams[] = {{"numbers", &numbers},      {"listing", &listing},
                   {"moves", &moves},          {"rare colours", &rare_colours},
                   {"scroll region", &region}, {"lf only", &lf_only},
                   {"styles", &styles}};
    for (const auto& s : streams) {
        for (size_t piece : {size_t(65536), size_t(4096), size_t(777), size_t(5)})
            expect_relay_matches_terminal(*s.stream, piece, s.name);
    }
    // Byte by byte: every character and sequence cut between reads.
    expect_relay_matches_terminal(listing.substr(listing.size() - 20000), 1, "listing tail");
}

} // namespace

namespace {

TEST(ScreenStart, ScrollsWhatTheTerminalShowedIntoItsScrollback) {
    screen_init();
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    const std::string expected = "\x1b[" + std::to_string(rows) + "H" +
                                 std::string(static_cast<size_t>(rows), '\n') + "\x1b[H";
    EXPECT_EQ(screen_pending_output(), expected);
    screen_discard_output(); // nothing of it reaches the test's own output
    int col = -1;
    int row = -1;
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(model_text(rows - 1, 0, 3), "   ");
    screen_init_detached(80, 25);
}

} // namespace

namespace {

TEST(ScreenPassthrough, AlternateScreenProgramsGiveTheScreenBack) {
    screen_init_detached(80, 25);
    write_text("panel row", 0, 3, 0x1B);
    screen_set_cursor_pos(0, 22);
    const std::string pager = "\x1b[?1049h\x1b[H\x1b[2Jpage one\x1b[?1049l";
    screen_passthrough(pager.data(), pager.size());
    EXPECT_EQ(model_text(3, 0, 9), "panel row");
    EXPECT_EQ(model_attr(0, 3), 0x1B);
    int col = 0;
    int row = 0;
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(row, 22);

    // A program that leaves the alternate screen on leaves what it drew.
    const std::string stays = "\x1b[?1049h\x1b[H\x1b[2Jstill here";
    screen_passthrough(stays.data(), stays.size());
    EXPECT_EQ(model_text(0, 0, 10), "still here");
    // The next passthrough starts from the model again, on the main screen.
    screen_passthrough("\r\n", 2);
    EXPECT_EQ(model_text(0, 0, 10), "still here");
    EXPECT_EQ(model_text(3, 0, 9), "         ");
}

TEST(ScreenPassthrough, AFeedOnItsOwnIsAWholePassthrough) {
    screen_init_detached(80, 25);
    screen_passthrough_feed("abc\r\n", 5);
    EXPECT_EQ(model_text(0, 0, 3), "abc");
    EXPECT_EQ(screen_pending_output().find("abc\r\n") != std::string::npos, true);
}

} // namespace

namespace {

TEST(ScreenWidths, AfterAnEmojiTheNextCellIsPlacedAnew) {
    screen_init_detached(80, 25);
    write_text("a\xF0\x9F\x98\x80z", 0, 0, 0x07); // a, grinning face, z
    const std::string out = screen_pending_output();
    EXPECT_NE(out.find("\xF0\x9F\x98\x80\x1b[1;4Hz"), std::string::npos) << out;
    screen_discard_output();
    write_text("\xE4\xB8\xAD\xE6\x96\x87", 0, 1, 0x07); // settled CJK: no repositioning
    EXPECT_EQ(screen_pending_output().find("H\xE6"), std::string::npos);
}

} // namespace

namespace {

// Every colour form and style a program may draw in, as the SGR it sends and the pen a
// terminal then shows.
struct ChildPen {
    const char* sgr;
    const char* shown;
};
constexpr ChildPen CHILD_PENS[] = {
    {"0", "fg=default bg=default"},
    {"31", "fg=idx1 bg=default"},
    {"93", "fg=idx11 bg=default"},
    {"44", "fg=default bg=idx4"},
    {"105", "fg=default bg=idx13"},
    {"37;40", "fg=idx7 bg=idx0"},
    {"32;44", "fg=idx2 bg=idx4"},
    {"38;5;208", "fg=idx208 bg=default"},
    {"48;5;24", "fg=default bg=idx24"},
    {"38;2;10;200;30", "fg=rgb10,200,30 bg=default"},
    {"48;2;250;240;230", "fg=default bg=rgb250,240,230"},
    {"1", "fg=default bg=default bold"},
    {"1;31", "fg=idx1 bg=default bold"},
    {"2", "fg=default bg=default dim"},
    {"2;36", "fg=idx6 bg=default dim"},
    {"1;2", "fg=default bg=default bold dim"},
    {"3", "fg=default bg=default italic"},
    {"4", "fg=default bg=default underline1"},
    {"21", "fg=default bg=default underline2"},
    {"4:3", "fg=default bg=default underline3"},
    {"5", "fg=default bg=default blink"},
    {"7", "fg=default bg=default reverse"},
    {"7;32;45", "fg=idx2 bg=idx5 reverse"},
    {"8", "fg=default bg=default invisible"},
    {"8;2;33", "fg=idx3 bg=default dim invisible"},
    {"9", "fg=default bg=default strike"},
    {"1;3;4;5;7;9;38;5;100;48;2;1;2;3",
     "fg=idx100 bg=rgb1,2,3 bold italic underline1 blink reverse strike"},
    // The 2 and 8 of a colour's own arguments are no dim and no invisible.
    {"38;5;2;48;2;8;2;8", "fg=idx2 bg=rgb8,2,8"},
    {"38:2:2:8:2", "fg=rgb2,8,2 bg=default"},
    // Styles that end, and a font the terminal would not show (nor the console keep).
    {"2;8;1;22;28;3", "fg=default bg=default italic"},
    {"2;12", "fg=default bg=default dim"},
};
constexpr int PEN_COUNT = static_cast<int>(sizeof CHILD_PENS / sizeof CHILD_PENS[0]);
// Two pens to a row, from columns 2 and 42.
constexpr int PEN_ROWS = (PEN_COUNT + 1) / 2;
int pen_row(int i) {
    return i / 2;
}
int pen_col(int i) {
    return 2 + 40 * (i % 2);
}

// A program's output: "pen N" in each pen, then the colours reset.
std::string child_pen_rows() {
    std::string bytes;
    for (int i = 0; i < PEN_COUNT; ++i)
        bytes += "\x1b[" + std::to_string(pen_row(i) + 1) + ";" + std::to_string(pen_col(i) + 1) +
                 "H\x1b[" + CHILD_PENS[i].sgr + "mpen " + std::to_string(i) + "\x1b[0m";
    return bytes;
}

// What a terminal shows after taking the layer's whole repaint, row by row against the
// pens the program sent.
void expect_child_pens(const TerminalView& term, const char* after) {
    for (int i = 0; i < PEN_COUNT; ++i) {
        const std::string label = "pen " + std::to_string(i);
        const int row = pen_row(i);
        const int first = pen_col(i);
        EXPECT_EQ(term.text(row, first, static_cast<int>(label.size())), label) << after;
        for (int col = first; col < first + static_cast<int>(label.size()); ++col)
            EXPECT_EQ(term.pen(col, row), CHILD_PENS[i].shown)
                << after << ": SGR " << CHILD_PENS[i].sgr << ", column " << col;
        EXPECT_EQ(term.pen(first - 1, row), "fg=default bg=default") << after << ": row " << row;
    }
}

TEST(ScreenChildPens, EveryRepaintSendsWhatTheProgramDrew) {
    screen_init_detached(80, 25);
    const std::string child = child_pen_rows();
    {
        TerminalView reference(80, 25); // the program's bytes straight to a terminal
        reference.feed(child);
        expect_child_pens(reference, "the program's own output");
    }
    screen_passthrough(child.data(), child.size());
    screen_discard_output();

    screen_repaint();
    TerminalView repainted(80, 25);
    repainted.take_output();
    expect_child_pens(repainted, "a repaint");

    // A box drawn over the rows and closed again gives them back in their pens.
    std::vector<Cell> saved(80 * PEN_ROWS);
    for (int row = 0; row < PEN_ROWS; ++row)
        screen_read_cells(&saved[static_cast<size_t>(row) * 80], 0, row, 80);
    for (int row = 0; row < PEN_ROWS; ++row)
        write_text(std::string(80, '#'), 0, row, 0x4F);
    repainted.take_output();
    EXPECT_EQ(repainted.pen(4, 3), "fg=idx15 bg=idx1");
    for (int row = 0; row < PEN_ROWS; ++row)
        screen_write_cells(&saved[static_cast<size_t>(row) * 80], 0, row, 80);
    repainted.take_output();
    expect_child_pens(repainted, "a box closed");

    // The next program starts from the model, and the model comes back from it unchanged.
    screen_passthrough("\x1b[30;1H", 8);
    screen_discard_output();
    screen_repaint();
    TerminalView again(80, 25);
    again.take_output();
    expect_child_pens(again, "a second program");

    // A resize keeps the cells that fit.
    screen_resize(100, 30);
    TerminalView wider(100, 30);
    wider.take_output();
    expect_child_pens(wider, "a resize");
}

TEST(ScreenChildPens, CellsInTheAttributesOwnColoursStayAttributes) {
    screen_init_detached(80, 25);
    const std::string child = "\x1b[1;1Ha\x1b[32;44mb\x1b[0;97;101mc\x1b[0;37;40md\x1b[0;1me";
    screen_passthrough(child.data(), child.size());
    Cell cells[5];
    screen_read_cells(cells, 0, 0, 5);
    EXPECT_EQ(cells[0].attr, 0x07); // the terminal's defaults are light grey on black
    EXPECT_EQ(cells[0].pen, 0);
    EXPECT_EQ(cells[1].attr, 0x12); // green on blue
    EXPECT_EQ(cells[1].pen, 0);
    EXPECT_EQ(cells[2].attr, 0xCF); // bright white on bright red
    EXPECT_EQ(cells[2].pen, 0);
    // Light grey on black given as colours is not the defaults; bold has no attribute.
    EXPECT_NE(cells[3].pen, 0);
    EXPECT_EQ(cells[3].attr, 0x07); // the nearest attribute
    EXPECT_NE(cells[4].pen, 0);
    EXPECT_NE(cells[4].pen, cells[3].pen);
}

TEST(ScreenChildPens, OurCellsAfterAChildPenStartFromAReset) {
    screen_init_detached(80, 25);
    const std::string child = "\x1b[1;1H\x1b[1;4;38;5;200mX\x1b[0m";
    screen_passthrough(child.data(), child.size());
    screen_discard_output();
    screen_repaint();
    TerminalView term(80, 25);
    term.take_output();
    write_text("Y", 1, 0, 0x1E);
    const std::string out = screen_pending_output();
    term.take_output();
    EXPECT_EQ(term.pen(0, 0), "fg=idx200 bg=default bold underline1");
    EXPECT_EQ(term.pen(1, 0), "fg=idx11 bg=idx4");
    write_text("Z", 2, 0, 0x1E);
    EXPECT_EQ(screen_pending_output(), "Z"); // the same colours go on, nothing re-sent
}

TEST(ScreenChildPens, ErasedCellsKeepTheirBackgroundOnly) {
    screen_init_detached(80, 25);
    // A line cleared in a background colour, while underline and bold were on.
    const std::string child = "\x1b[2;1H\x1b[1;4;31;44m\x1b[K\x1b[0m";
    screen_passthrough(child.data(), child.size());
    screen_discard_output();
    screen_repaint();
    TerminalView term(80, 25);
    term.take_output();
    for (int col : {0, 40, 79})
        EXPECT_EQ(term.pen(col, 1), "fg=default bg=idx4") << col;
}

TEST(ScreenChildPens, DimAndInvisibleMoveWithTheirCells) {
    screen_init_detached(80, 25);
    // Dim and invisible text on the last row, scrolled up two rows; the pen saved with the
    // cursor and taken back; a line erased while dim was on; all in pieces cut mid-sequence.
    const std::string child = "\x1b[25;1H\x1b[2;31mdim\x1b[0m \x1b[8minvisible\x1b[0m\r\n\r\n"
                              "\x1b[2;8m\x1b"
                              "7\x1b[0mplain\x1b"
                              "8both\x1b[K\x1b[22mvisible";
    screen_passthrough_begin();
    for (size_t at = 0; at < child.size(); at += 3)
        screen_passthrough_feed(child.data() + at, std::min<size_t>(3, child.size() - at));
    screen_passthrough_end();
    screen_discard_output();
    screen_repaint();
    TerminalView term(80, 25);
    term.take_output();
    EXPECT_EQ(term.text(22, 0, 13), "dim invisible");
    EXPECT_EQ(term.pen(0, 22), "fg=idx1 bg=default dim");
    EXPECT_EQ(term.pen(4, 22), "fg=default bg=default invisible");
    EXPECT_EQ(term.pen(3, 22), "fg=default bg=default");
    EXPECT_EQ(term.text(24, 0, 16), "bothvisible     ");
    EXPECT_EQ(term.pen(0, 24), "fg=default bg=default dim invisible");
    EXPECT_EQ(term.pen(4, 24), "fg=default bg=default invisible");
    EXPECT_EQ(term.pen(20, 24), "fg=default bg=default"); // erased: no styles
}

// A program may send more arguments than the emulator holds (it would write past its
// array): it gets the first sixteen, and what follows is read as before.
TEST(ScreenChildPens, ASequenceWithTooManyArgumentsIsCut) {
    screen_init_detached(80, 25);
    std::string child = "\x1b[3;1H\x1b[1";
    for (int i = 0; i < 40; ++i)
        child += ";3";
    child += "mA\x1b[0m\x1b[?1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1hB\x1b[";
    for (int i = 0; i < 20; ++i)
        child += ";:";
    child += "HC";
    screen_passthrough(child.data(), child.size());
    EXPECT_EQ(model_text(2, 0, 3), "AB ");
    EXPECT_EQ(model_text(0, 0, 2), "C ");
    screen_discard_output();
    screen_repaint();
    TerminalView term(80, 25);
    term.take_output();
    EXPECT_EQ(term.pen(0, 2), "fg=default bg=default bold italic");
    EXPECT_EQ(term.pen(1, 2), "fg=default bg=default");
}

// The emulator begins a CSI after ESC even where intermediate bytes or bytes from 0x80
// on came between: such a CSI is cut to sixteen arguments too.
TEST(ScreenChildPens, ASequenceBegunAfterAnEscapesOtherBytesIsCutToo) {
    const std::string separators(300, ':');
    for (const std::string& escape : {std::string("\x1b&\0", 3), std::string("\x1b\xff\xee")}) {
        screen_init_detached(80, 25);
        const std::string child = "\x1b[3;1Hx" + escape + "[" + separators + "Hok";
        screen_passthrough(child.data(), child.size());
        EXPECT_EQ(model_text(0, 0, 3), "ok ");
        EXPECT_EQ(model_text(2, 0, 2), "x ");
    }
}

// The emulator prints a C1 control written in UTF-8 (also one completed by a byte after
// a sequence) as a character one column to the left, even to before the first column.
TEST(ScreenChildPens, TextIsNeverReadAsAStepLeft) {
    const struct {
        std::string child;
        const char* shown;
    } cases[] = {
        {"ab\xc2\x86" "c", "abc "},
        {"ab\xc2\x1b[m\x86" "c", "ab\xef\xbf\xbd" "c "},
        {"\xc2\x85\xc2\x85\tc", "        c "},
    };
    for (const auto& c : cases) {
        screen_init_detached(80, 25);
        const std::string child = "\x1b[1;1H" + c.child;
        screen_passthrough(child.data(), child.size());
        EXPECT_EQ(model_text(0, 0, text_width(c.shown)), c.shown) << c.child;
    }
}

// The emulator's REP looped for ever after a character of no width and wrote past the
// row after a wide one in the last column: the character is written as text instead.
TEST(ScreenChildPens, ARepeatIsWrittenAsText) {
    const struct {
        std::string child;
        int row;
        const char* shown;
    } cases[] = {
        {"x\x1b[3b|", 0, "xxxx| "},
        {"\xe4\xb8\x80\x1b[1;80H\x1b[b", 1, "\xe4\xb8\x80 "},
        {"\xe2\x80\x8b\x1b[5bok", 0, "ok "},
        {"\x1b[5b", 0, "     "},
    };
    for (const auto& c : cases) {
        screen_init_detached(80, 25);
        const std::string child = "\x1b[1;1H" + c.child;
        screen_passthrough(child.data(), child.size());
        EXPECT_EQ(model_text(c.row, 0, text_width(c.shown)), c.shown) << c.child;
    }
}

// Made smaller while a program runs, with rows written below the cursor, the emulator
// moved the cursor up by the rows it pushed off the top, to before the first row, where
// the text that followed was lost (and its row was read before its array).
TEST(ScreenChildPens, ShrinkingWithTextBelowTheCursorKeepsTheCursorOnTheScreen) {
    screen_init_detached(40, 12);
    screen_passthrough_begin();
    const std::string before = "\x1b[?1049l\x1b[2J\x1b[12;1Hbottom\x1b[2;5H";
    screen_passthrough_feed(before.data(), before.size());
    screen_resize(40, 3);
    screen_passthrough_feed("ok", 2);
    screen_passthrough_end();
    std::string shown;
    for (int row = 0; row < 3; ++row)
        shown += model_text(row, 0, 10) + "|";
    EXPECT_NE(shown.find("ok"), std::string::npos) << shown;
    EXPECT_NE(shown.find("bottom"), std::string::npos) << shown;
}

// The place ESC 7 saved, given back by ESC 8 after the screen was made smaller, lay off the
// screen, where the text that followed was lost (and its row read past its array).
TEST(ScreenChildPens, ACursorSavedBeforeTheScreenShrankComesBackOnIt) {
    screen_init_detached(40, 12);
    screen_passthrough_begin();
    const std::string before = "\x1b[?1049l\x1b[2J\x1b[11;30H\x1b" "7\x1b[1;1H";
    screen_passthrough_feed(before.data(), before.size());
    screen_resize(20, 4);
    const std::string after = "\x1b" "8x";
    screen_passthrough_feed(after.data(), after.size());
    screen_passthrough_end();
    EXPECT_EQ(model_text(3, 18, 2), " x"); // the last place there is
}

// On a screen one column wide the emulator wrote a wide character past its row (a child
// printing one on a terminal made that narrow crashed qz): text from 0x80 on is left out.
TEST(ScreenChildPens, AWideCharacterOnAScreenOneColumnWideIsLeftOut) {
    screen_init_detached(1, 4);
    const std::string child = "\x1b[1;1H\xe4\xb8\x80" "a\xea\xb9\xb9\x1b[2b\xc3\xa9" "b";
    screen_passthrough(child.data(), child.size());
    EXPECT_EQ(model_text(0, 0, 1), "a");
    EXPECT_EQ(model_text(1, 0, 1), "a");
    EXPECT_EQ(model_text(2, 0, 1), "a");
    EXPECT_EQ(model_text(3, 0, 1), "b");
}

// The bytes of a literal, NULs inside it included.
template <size_t N>
std::string bytes_of(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// The ESC \ that ends a string, with NUL, DEL or another control between the two, or cut
// between two writes after a control inside the string, made the emulator copy what
// followed the backslash, past the bytes it was given, into the string. Each piece here
// is a buffer of its own exact size, so that a read past it is seen by the address
// sanitizer; the text after the string shows where it is written.
TEST(ScreenChildPens, AStringsEndIsReadWithinTheBytesGiven) {
    const std::vector<std::vector<std::string>> children = {
        {bytes_of("\x1b[1;1Hx\x1b]0;ab\0\x1b\0\\ok")},
        {"\x1b[1;1Hx\x1bPq\x1b\r\x7f\\ok"},
        {"\x1b[1;1Hx\x1b]2;ab\x1b", bytes_of("\0"), "\\ok"},
        {"\x1b[1;1Hx\x1b]2;a\x7f"
         "b\x1b", "\\ok"},
        {bytes_of("\x90\0\x1b\0]\x13\x1b\0\\\x1b[1;1Hx\x1b\\ok")},
    };
    for (const std::vector<std::string>& pieces : children) {
        screen_init_detached(80, 25);
        screen_passthrough_begin();
        for (const std::string& piece : pieces) {
            const std::unique_ptr<char[]> exact(new char[piece.size()]);
            std::memcpy(exact.get(), piece.data(), piece.size());
            screen_passthrough_feed(exact.get(), piece.size());
        }
        screen_passthrough_end();
        EXPECT_EQ(model_text(0, 0, 4), "xok ") << testing::PrintToString(pieces);
    }
}

TEST(ScreenChildPens, ManyPensEachKeepTheirOwn) {
    screen_init_detached(80, 25);
    // The whole screen, each cell in a colour of its own, three times over.
    for (int round = 0; round < 3; ++round) {
        std::string child = "\x1b[H";
        for (int i = 0; i < 2000; ++i)
            child += "\x1b[48;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256) + ";" +
                     std::to_string(round) + "m ";
        child += "\x1b[0m";
        screen_passthrough(child.data(), child.size());
    }
    screen_discard_output();
    screen_repaint();
    TerminalView term(80, 25);
    term.take_output();
    for (int i : {0, 1, 999, 1999}) {
        const int row = i / 80;
        EXPECT_EQ(term.pen(i % 80, row), "fg=default bg=rgb" + std::to_string(i % 256) + "," +
                                             std::to_string(i / 256) + ",2")
            << i;
    }
}

} // namespace
