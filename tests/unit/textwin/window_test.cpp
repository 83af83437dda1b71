// The window manager over a detached screen model: stacking, save-under and restore-under,
// writing, wrapping, scrolling, deferred updates and the hardware cursor.
#include "textwin/window.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "textwin/glyphs.h"
#include "unit/textwin/terminal_view.h"

namespace {

// The helpers below index cells with these sizes, so they hold only while the screen is 80 by 25.
// Tests that resize the screen read it through model_text and model_attr instead.
constexpr int COLS = 80;
constexpr int ROWS = 25;

// Copies the screen model row by row into one vector, where the cell at column x of row y has
// index y * COLS + x. The other helpers use the same index.
std::vector<Cell> snapshot() {
    std::vector<Cell> cells(COLS * ROWS);
    for (int row = 0; row < ROWS; ++row)
        screen_read_cells(&cells[row * COLS], 0, row, COLS);
    return cells;
}

// What the screen must show: the background with the open windows painted over it in
// stacking order, bottom first.
std::vector<Cell> composite(const std::vector<Cell>& background,
                            const std::vector<Window*>& bottom_first) {
    // Later windows overwrite earlier ones, so the order of the list alone decides which window
    // wins where two overlap.
    std::vector<Cell> cells = background;
    for (Window* w : bottom_first) {
        // Closed windows are skipped, so a test can pass the same list before and after it closes
        // one.
        if (!w->open)
            continue;
        // The outer rectangle includes the frame, and both of its ends are inclusive.
        for (int y = w->oy0; y <= w->oy1; ++y) {
            for (int x = w->ox0; x <= w->ox1; ++x) {
                // A window may reach past the screen edges. Those cells have no place in the
                // vector and would otherwise index a neighbouring row or run outside it.
                if (x < 0 || y < 0 || x >= COLS || y >= ROWS)
                    continue;
                // A window stores its cells row by row from its outer corner. With the interior at
                // columns 10 to 19 from row 5 and a frame around it, the outer corner is (9,4) and
                // the outer width 12, so screen cell (10,5) is 1 * 12 + 1 = 13.
                cells[y * COLS + x] = w->cells[(y - w->oy0) * w->outer_width + (x - w->ox0)];
            }
        }
    }
    return cells;
}

// Compares the model with the expected cells and names the first few that differ.
::testing::AssertionResult screen_is(const std::vector<Cell>& expected) {
    const std::vector<Cell> actual = snapshot();
    int differences = 0;
    std::string report;
    for (int i = 0; i < COLS * ROWS; ++i) {
        if (actual[i] == expected[i])
            continue;
        // Counting goes on after the fifth difference, so the message gives the full number but
        // stays short.
        if (++differences <= 5) {
            // Turns the index back into column and row: 1685 is column 5 of row 21.
            report += " (" + std::to_string(i % COLS) + "," + std::to_string(i / COLS) + ")";
            report += " has U+" + std::to_string(actual[i].ch) + "/" +
                      std::to_string(actual[i].attr) + " not U+" + std::to_string(expected[i].ch) +
                      "/" + std::to_string(expected[i].attr);
        }
    }
    if (differences == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences << " cells differ:" << report;
}

// Fills the screen with a pattern that no window draws, as if a command had printed it.
void paint_background() {
    // Neighbouring cells differ by one letter both across and down, so a restore that is off by
    // one column or one row shows as a difference. Cell (30,2) holds letter 32 % 26 = 6, a "g".
    std::vector<Cell> row(COLS);
    for (int y = 0; y < ROWS; ++y) {
        for (int x = 0; x < COLS; ++x)
            row[x] = {static_cast<char32_t>('a' + (x + y) % 26), 0x07};
        screen_write_cells(row.data(), 0, y, COLS);
    }
}

// Reads the screen model at the window's interior, not the window's own cells. For a covered or
// closed window it therefore returns whatever is on the screen at that place.
std::string interior_text(Window* w, int row) {
    return model_text(w->y0 + row, w->x0, w->width);
}

// Tells whether this one flush queued the sequence that hides the cursor. False means only that no
// hide was queued.
bool cursor_hidden_after_flush() {
    // Output left from earlier steps could hold an old hide sequence, so it is dropped before the
    // flush. What the flush queues stays pending, and a caller may look at it further.
    screen_discard_output();
    screen_flush();
    return screen_pending_output().find("\x1b[?25l") != std::string::npos;
}

// Starts the window manager for each test with a pool of 20 windows on a detached screen and stops
// it afterwards. A test may call window_exit itself, since a second exit has no effect.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(window_init_detached(20, COLS, ROWS), 1); }
    void TearDown() override { window_exit(); }
};

TEST_F(WindowTest, PoolHoldsTwentyAndReusesAFreedSlot) {
    std::vector<Window*> windows;
    for (int i = 0; i < 20; ++i) {
        // The windows are never opened, so this fills the pool without drawing.
        windows.push_back(window_create(0, 0, 79, 24, 0, 7, 7));
        ASSERT_NE(windows.back(), nullptr) << i;
    }
    EXPECT_EQ(window_create(0, 0, 10, 10, 0, 7, 7), nullptr);
    window_delete(windows[5]);
    // A deleted window can still be read because its slot remains part of the pool. The zero in
    // magic is what marks it as gone.
    EXPECT_EQ(windows[5]->magic, 0);
    // The same pointer comes back, so a pointer kept after a delete may later mean another window.
    EXPECT_EQ(window_create(1, 1, 2, 2, 2, 7, 7), windows[5]);
    EXPECT_EQ(window_create(1, 1, 2, 2, 2, 7, 7), nullptr);
}

TEST_F(WindowTest, CreateRefusesBadRectangles) {
    // Both corners are inclusive, so a right edge one less than the left means a width of 0, and
    // the next call does the same for the height.
    EXPECT_EQ(window_create(10, 0, 9, 5, 0, 7, 7), nullptr);
    EXPECT_EQ(window_create(0, 5, 5, 4, 0, 7, 7), nullptr);
    // Columns 0 to 1000 are 1001 cells, the widest window accepted; one column more is refused.
    // The screen's own width is no limit.
    EXPECT_EQ(window_create(0, 0, 1001, 5, 0, 7, 7), nullptr);
    EXPECT_NE(window_create(0, 0, 1000, 5, 0, 7, 7), nullptr);
    window_exit();
    EXPECT_EQ(window_create(0, 0, 5, 5, 0, 7, 7), nullptr); // not started
    // A pool of no windows is refused and leaves the manager stopped, so it is started again for
    // the teardown.
    EXPECT_EQ(window_init_detached(0, COLS, ROWS), 0);
    ASSERT_EQ(window_init_detached(20, COLS, ROWS), 1);
}

// Writing to a closed window changes only its own cells and marks it dirty. Opening it then shows
// what was written, and closing it puts back what lay beneath.
TEST_F(WindowTest, ANewWindowShowsNothingUntilOpened) {
    paint_background();
    const std::vector<Cell> background = snapshot();
    Window* w = window_create(10, 5, 19, 7, 2, 0x1B, 0x1E);
    ASSERT_NE(w, nullptr);
    window_puts(w, "hidden");
    EXPECT_TRUE(screen_is(background));
    EXPECT_EQ(w->dirty, 1);
    window_open(w);
    EXPECT_TRUE(screen_is(composite(background, {w})));
    // The frame lies one cell outside the interior, so its top row is row 4 from column 9: a
    // corner, ten lines and a corner, 12 cells.
    EXPECT_EQ(model_text(4, 9, 12), std::string(glyph::DOUBLE_TOP_LEFT) +
                                        "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
                                        "\u2550" +
                                        glyph::DOUBLE_TOP_RIGHT);
    EXPECT_EQ(interior_text(w, 0), "hidden    ");
    // Of the last two arguments of window_create, the first colours the frame and the second the
    // text.
    EXPECT_EQ(model_attr(10, 5), 0x1E);
    EXPECT_EQ(model_attr(9, 5), 0x1B);
    window_close(w);
    EXPECT_TRUE(screen_is(background));
}

// Styles 1 to 4 choose line frames: single, double, double across with single down, and single
// across with double down. The other two values are taken as a character for the whole frame, 0xB0
// by its code page 437 glyph and the asterisk as itself.
TEST_F(WindowTest, FrameStyles) {
    struct Case {
        int style;
        const char* top_left;
        const char* horizontal;
        const char* vertical;
        const char* bottom_right;
    };
    const Case cases[] = {
        {1, "\u250C", "\u2500", "\u2502", "\u2518"},    {2, "\u2554", "\u2550", "\u2551", "\u255D"},
        {3, "\u2552", "\u2550", "\u2502", "\u255B"},    {4, "\u2553", "\u2500", "\u2551", "\u255C"},
        {0xB0, "\u2591", "\u2591", "\u2591", "\u2591"}, {'*', "*", "*", "*", "*"},
    };
    for (const Case& c : cases) {
        Window* w = window_create(2, 2, 5, 3, c.style, 7, 7);
        window_open(w);
        // The interior spans columns 2 to 5 and rows 2 to 3, so the frame's corners are at (1,1)
        // and (6,4).
        EXPECT_EQ(model_text(1, 1, 1), c.top_left) << c.style;
        EXPECT_EQ(model_text(1, 2, 1), c.horizontal) << c.style;
        EXPECT_EQ(model_text(2, 1, 1), c.vertical) << c.style;
        EXPECT_EQ(model_text(4, 6, 1), c.bottom_right) << c.style;
        window_close(w);
        window_delete(w);
    }
}

TEST_F(WindowTest, OpenedBelowAnOpenWindowShowsOnlyAroundIt) {
    paint_background();
    const std::vector<Cell> background = snapshot();
    // Stacking follows the order of creation, not of opening: this window is created first, so it
    // stays beneath although it is opened last.
    Window* low = window_create(5, 5, 30, 15, 2, 0x1B, 0x1B);
    Window* high = window_create(20, 10, 40, 20, 2, 0x70, 0x70);
    window_open(high);
    window_puts(low, "low window text that is long enough to pass under the other one");
    window_open(low);
    // The part of the lower window that the upper one covers must not reach the screen when it
    // opens.
    EXPECT_TRUE(screen_is(composite(background, {low, high})));
    EXPECT_EQ(low->fully_visible, 0);
    EXPECT_EQ(high->fully_visible, 1);
    // The upper window was opened over the bare background, yet closing it must uncover the lower
    // window's cells. Giving back what it covered at its own opening would be wrong here.
    window_close(high);
    EXPECT_TRUE(screen_is(composite(background, {low})));
    window_close(low);
    EXPECT_TRUE(screen_is(background));
}

TEST_F(WindowTest, ThreeOverlappingClosedMiddleFirst) {
    paint_background();
    const std::vector<Cell> background = snapshot();
    Window* w1 = window_create(2, 2, 30, 12, 2, 0x1B, 0x1E);
    Window* w2 = window_create(15, 6, 45, 18, 1, 0x4F, 0x4F);
    Window* w3 = window_create(25, 10, 60, 22, 2, 0x70, 0x70);
    for (Window* w : {w1, w2, w3}) {
        window_open(w);
        // The text is 72 characters, enough to wrap in each window and run under the overlaps.
        window_puts(w, "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz");
    }
    EXPECT_TRUE(screen_is(composite(background, {w1, w2, w3})));
    const std::vector<Cell> before = snapshot();
    window_close(w2);
    // The closed middle window stays in the list and is skipped there. Where it covered the lowest
    // window, that window must show again, and elsewhere the background.
    EXPECT_TRUE(screen_is(composite(background, {w1, w2, w3})));
    // The top window is untouched.
    const std::vector<Cell> after = snapshot();
    for (int y = w3->oy0; y <= w3->oy1; ++y) {
        for (int x = w3->ox0; x <= w3->ox1; ++x)
            EXPECT_EQ(after[y * COLS + x], before[y * COLS + x]) << x << "," << y;
    }
    // The lowest goes before the top one, so the screen is also given back when windows do not
    // close in reverse order.
    window_close(w1);
    window_close(w3);
    EXPECT_TRUE(screen_is(background));
}

TEST_F(WindowTest, ClosingAllGivesTheScreenBackExactly) {
    paint_background();
    const std::vector<Cell> background = snapshot();
    Window* a = window_create(0, 1, 39, 21, 2, 0x1B, 0x1B);
    Window* b = window_create(40, 1, 79, 21, 2, 0x1B, 0x1B);
    Window* bottom = window_create(0, 23, 79, 24, 0, 0x07, 0x07);
    Window* box = window_create(20, 8, 59, 12, 2, 0x4F, 0x4F);
    // The box is opened first but created last, so it lies over the other three until one is
    // raised.
    window_open(box);
    window_open(a);
    window_open(b);
    window_open(bottom);
    window_puts(a, "left panel");
    window_puts(b, "right panel");
    window_printf(bottom, "C:\\>%s", "command");
    window_top(a);
    // Raising moves one window to the end of the order and leaves the others in their relative
    // places: a, b, bottom, box becomes b, bottom, box, a.
    EXPECT_TRUE(screen_is(composite(background, {b, bottom, box, a})));
    window_top(box);
    EXPECT_TRUE(screen_is(composite(background, {b, bottom, a, box})));
    window_close_all();
    EXPECT_TRUE(screen_is(background));
    // Closing all must also clear the flag of each window, not just restore the screen; a sum of 0
    // proves all four.
    EXPECT_EQ(a->open + b->open + bottom->open + box->open, 0);
    // Opened again, each shows its own cells once more.
    window_open(a);
    EXPECT_EQ(interior_text(a, 0).substr(0, 10), "left panel");
    window_close(a);
    EXPECT_TRUE(screen_is(background));
}

TEST_F(WindowTest, RaisingDrawsTheWindowOverTheOthers) {
    Window* a = window_create(5, 5, 20, 10, 0, 0x1B, 0x1B);
    Window* b = window_create(10, 7, 30, 12, 0, 0x4F, 0x4F);
    window_open(a);
    window_open(b);
    // The interior is 16 cells wide, so this fills row 0 exactly. The cursor is then placed on row
    // 2, which is screen row 7, the first row the other window covers.
    window_puts(a, "aaaaaaaaaaaaaaaa");
    window_goto(a, 0, 2);
    window_puts(a, "AAAAAAAAAAAAAAAA");
    // The other window starts at column 10, so only columns 5 to 9 show this one; the remaining 11
    // cells are the other window's blanks.
    EXPECT_EQ(model_text(7, 5, 16), "AAAAA           ");
    window_top(a);
    EXPECT_EQ(model_text(7, 5, 16), "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(a->fully_visible, 1);
    EXPECT_EQ(b->fully_visible, 0);
}

TEST_F(WindowTest, WrapOffStopsInTheLastColumn) {
    Window* w = window_create(10, 5, 19, 7, 0, 7, 7);
    window_open(w);
    window_set_wrap(w, 0);
    window_puts(w, "0123456789ABCDE");
    // What does not fit is dropped: the last column keeps the "9" and is not overwritten by the
    // later characters.
    EXPECT_EQ(interior_text(w, 0), "0123456789");
    EXPECT_EQ(interior_text(w, 1), "          ");
    // The cursor rests on the last column, index 9, and never stands outside the interior.
    EXPECT_EQ(w->cursor_col, 9);
    EXPECT_EQ(w->cursor_row, 0);
    window_puts_at(w, 5, 1, "abcdefghij");
    EXPECT_EQ(interior_text(w, 1), "     abcde");
    EXPECT_EQ(interior_text(w, 2), "          ");
    // Five cells are asked for from column 8 but only columns 8 and 9 exist. With wrap off the
    // other three are dropped instead of colouring the row below.
    window_put_attr(w, 8, 1, 0x30, 5);
    EXPECT_EQ(model_attr(w->x0 + 9, w->y0 + 1), 0x30);
    EXPECT_EQ(model_attr(w->x0, w->y0 + 2), 0x07);
}

TEST_F(WindowTest, WrapOnContinuesBelowAndScrolls) {
    Window* w = window_create(10, 5, 19, 7, 2, 7, 7);
    window_open(w);
    // 25 characters in a width of 10 fill two rows and five cells of the third, which leaves the
    // cursor at column 5 of row 2.
    window_puts(w, "0123456789ABCDEFGHIJabcde");
    EXPECT_EQ(interior_text(w, 0), "0123456789");
    EXPECT_EQ(interior_text(w, 1), "ABCDEFGHIJ");
    EXPECT_EQ(interior_text(w, 2), "abcde     ");
    EXPECT_EQ(w->cursor_col, 5);
    EXPECT_EQ(w->cursor_row, 2);
    // The first five letters complete the last row. The next one needs a row that does not exist,
    // so the interior scrolls up by one and "XYZ" starts the freed row.
    window_puts(w, "fghijXYZ");
    EXPECT_EQ(interior_text(w, 0), "ABCDEFGHIJ");
    EXPECT_EQ(interior_text(w, 1), "abcdefghij");
    EXPECT_EQ(interior_text(w, 2), "XYZ       ");
    EXPECT_EQ(model_text(w->y1 + 1, w->x0, 3), "\u2550\u2550\u2550"); // the frame stays
    // Writing at a place wraps too: two characters fit in columns 8 and 9, and the other two go to
    // the start of the row below.
    window_puts_at(w, 8, 0, "0123");
    EXPECT_EQ(interior_text(w, 0), "ABCDEFGH01");
    EXPECT_EQ(interior_text(w, 1), "23cdefghij");
    window_puts_at(w, 8, 2, "wxyz"); // no row below: it stops, never scrolls
    EXPECT_EQ(interior_text(w, 2), "XYZ     wx");
    EXPECT_EQ(interior_text(w, 0), "ABCDEFGH01");
    // Attributes wrap like text: four cells from column 8 are columns 8 and 9 of this row and 0
    // and 1 of the next, so column 2 there keeps its colour.
    window_put_attr(w, 8, 1, 0x4F, 4);
    EXPECT_EQ(model_attr(w->x0 + 9, w->y0 + 1), 0x4F);
    EXPECT_EQ(model_attr(w->x0 + 1, w->y0 + 2), 0x4F);
    EXPECT_EQ(model_attr(w->x0 + 2, w->y0 + 2), 0x07);
}

TEST_F(WindowTest, NewlineInPutsButAGlyphInPutsAt) {
    Window* w = window_create(0, 0, 19, 4, 0, 7, 7);
    window_open(w);
    window_puts(w, "ab\ncd");
    EXPECT_EQ(interior_text(w, 0).substr(0, 3), "ab ");
    EXPECT_EQ(interior_text(w, 1).substr(0, 3), "cd ");
    EXPECT_EQ(w->cursor_col, 2);
    EXPECT_EQ(w->cursor_row, 1);
    // At a fixed place a newline or escape is drawn as its glyph, and the text cursor does not
    // move.
    window_puts_at(w, 0, 3, "a\nb\x1b[2J");
    EXPECT_EQ(model_text(3, 0, 7), "a\u25D9b\u2190[2J");
    EXPECT_EQ(w->cursor_row, 1);
    // From row 1, three newlines reach row 4, the last, and the fourth scrolls by one. That brings
    // "cd" from row 1 to row 0.
    window_puts(w, "\n\n\n\nlast");
    EXPECT_EQ(w->cursor_row, 4);
    EXPECT_EQ(interior_text(w, 4).substr(0, 4), "last");
    EXPECT_EQ(interior_text(w, 0).substr(0, 2), "cd");
}

TEST_F(WindowTest, PrintfFormatsWithoutALengthLimit) {
    Window* w = window_create(0, 0, 79, 20, 0, 7, 7);
    window_open(w);
    const std::string long_text(1500, 'x');
    // The return value is the number of characters formatted: 1500 + 1 + 2.
    EXPECT_EQ(window_printf(w, "%s|%d", long_text.c_str(), 42), 1503);
    // In a width of 80, row 18 starts at character 1440, which leaves 60 of the long text before
    // the "|42". The window has 21 rows, so nothing has scrolled.
    EXPECT_EQ(interior_text(w, 18).substr(0, 63), std::string(60, 'x') + "|42");
    EXPECT_EQ(window_printf(w, "%s %d file%c to", "Copy", 3, 's'), 15);
}

TEST_F(WindowTest, ScrollingUpAndDown) {
    Window* w = window_create(5, 5, 14, 9, 2, 0x1B, 0x1B);
    window_open(w);
    for (int row = 0; row < 5; ++row)
        window_puts_at(w, 0, row, ("row" + std::to_string(row)).c_str());
    window_scroll_up(w, 1);
    EXPECT_EQ(interior_text(w, 0).substr(0, 4), "row1");
    EXPECT_EQ(interior_text(w, 3).substr(0, 4), "row4");
    EXPECT_EQ(interior_text(w, 4), "          ");
    // The second argument is the first row that moves and the third is the distance. From row 0,
    // the rows go down by one and a blank row opens at the top.
    window_scroll_down(w, 0, 1);
    EXPECT_EQ(interior_text(w, 0), "          ");
    EXPECT_EQ(interior_text(w, 1).substr(0, 4), "row1");
    EXPECT_EQ(interior_text(w, 4).substr(0, 4), "row4");
    // The rows above row 2 stay. Row 2 moves to row 4, rows 2 and 3 become blank, and what stood
    // in rows 3 and 4 is lost.
    window_scroll_down(w, 2, 2);
    EXPECT_EQ(interior_text(w, 1).substr(0, 4), "row1");
    EXPECT_EQ(interior_text(w, 2), "          ");
    EXPECT_EQ(interior_text(w, 3), "          ");
    EXPECT_EQ(interior_text(w, 4).substr(0, 4), "row2");
    // A distance greater than the height blanks the whole interior, and the frame around it must
    // survive.
    window_scroll_up(w, 99);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(interior_text(w, row), "          ");
    EXPECT_EQ(model_text(4, 4, 1), "\u2554");
    EXPECT_EQ(model_text(10, 15, 1), "\u255D");
    // A distance of 0 is allowed; these calls only have to return.
    window_scroll_up(w, 0);
    window_scroll_down(w, 0, 0);
}

TEST_F(WindowTest, DeferredUpdatesDrawOnceWhenTurnedOn) {
    Window* w = window_create(10, 10, 29, 12, 2, 0x1B, 0x1B);
    window_open(w);
    // Drops the output queued so far, so that the check below for an empty queue speaks only of
    // the deferred writes.
    screen_discard_output();
    // The result is the state that now applies: 0 for updates off, and 1 below once they are on
    // for the open window.
    EXPECT_EQ(window_set_update(w, 0), 0);
    window_puts(w, "deferred");
    window_clear_eol(w, 3, 1);
    window_put_attr(w, 0, 2, 0x30, 5);
    // While updates are off, writes change the window's own cells but neither the screen model nor
    // the output queue. The dirty flag records that drawing is owed.
    EXPECT_EQ(interior_text(w, 0).substr(0, 8), "        ");
    EXPECT_EQ(screen_pending_output(), "");
    EXPECT_EQ(w->dirty, 1);
    // Turning updates on draws what is owed at once and clears the flag; no separate redraw call
    // is needed.
    EXPECT_EQ(window_set_update(w, 1), 1);
    EXPECT_EQ(w->dirty, 0);
    EXPECT_EQ(interior_text(w, 0).substr(0, 8), "deferred");
    EXPECT_EQ(model_attr(10, 12), 0x30);
    // A closed window's updates stay off until it opens.
    window_close(w);
    // For a closed window the request returns 0, since nothing may be drawn. Opening it then makes
    // updates active.
    EXPECT_EQ(window_set_update(w, 1), 0);
    window_open(w);
    EXPECT_EQ(w->update_active, 1);
}

TEST_F(WindowTest, ClearAndClearToEndOfLine) {
    Window* w = window_create(0, 0, 9, 2, 0, 7, 7);
    window_open(w);
    window_puts(w, "0123456789abcdefghij");
    window_clear_eol(w, 4, 1);
    EXPECT_EQ(interior_text(w, 1), "abcd      ");
    // Column 10 is one past the last column, so nothing is cleared, neither the end of this row
    // nor the start of the next.
    window_clear_eol(w, 10, 0);
    EXPECT_EQ(interior_text(w, 0), "0123456789");
    // Clearing fills the interior with blanks in the window's current attribute, so the new colour
    // must be set first.
    window_set_attr(w, 0x4F);
    window_clear(w);
    EXPECT_EQ(interior_text(w, 0), "          ");
    EXPECT_EQ(model_attr(3, 2), 0x4F);
    EXPECT_EQ(w->cursor_row, 2); // the text cursor stays
}

TEST_F(WindowTest, CursorFollowsItsOwner) {
    Window* bottom = window_create(0, 23, 79, 24, 0, 7, 7);
    Window* box = window_create(20, 20, 59, 24, 2, 0x70, 0x70);
    // The shape belongs to the window and can be set before the window is open or owns the cursor.
    // It takes effect on the screen once the window is the owner.
    window_cursor_shape(bottom, 12, 13);
    window_open(bottom);
    // Makes this window the owner of the hardware cursor; from here on its text cursor places the
    // one on the screen.
    window_cursor(bottom);
    window_goto(bottom, 10, 0);
    EXPECT_FALSE(cursor_hidden_after_flush());
    int col = 0;
    int row = 0;
    // The screen position is the window's corner plus its text cursor: column 0 + 10 and row 23 +
    // 0.
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 10);
    EXPECT_EQ(row, 23);
    int start = 0;
    int end = 0;
    screen_get_cursor_shape(&start, &end);
    EXPECT_EQ(start, 12);
    EXPECT_EQ(end, 13);

    window_goto(bottom, 30, 0);
    window_open(box); // covers the cursor cell
    EXPECT_TRUE(cursor_hidden_after_flush());
    // The box with its frame covers columns 19 to 60, so column 5 is free and column 30 is not.
    window_goto(bottom, 5, 0); // uncovered again
    EXPECT_FALSE(cursor_hidden_after_flush());
    window_goto(bottom, 30, 0);
    EXPECT_TRUE(cursor_hidden_after_flush());
    // The owner has not moved; closing the covering window alone must bring the cursor back.
    window_close(box);
    EXPECT_FALSE(cursor_hidden_after_flush());
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 30);

    window_cursor_visible(bottom, 0);
    EXPECT_TRUE(cursor_hidden_after_flush());
    window_cursor_visible(bottom, 1);
    EXPECT_FALSE(cursor_hidden_after_flush());
    // Closing the owner hides the cursor but keeps the ownership, so opening it again shows the
    // cursor without another window_cursor call.
    window_close(bottom);
    EXPECT_TRUE(cursor_hidden_after_flush());
    window_open(bottom);
    EXPECT_FALSE(cursor_hidden_after_flush());
    window_delete(box);
    window_close(bottom);
    window_delete(bottom); // the owner goes: the cursor has no owner
    EXPECT_TRUE(cursor_hidden_after_flush());
}

// Both values must lie from 0 to 31. One bad value rejects the whole call, so the good one beside
// it is not stored either.
TEST_F(WindowTest, CursorShapeOf32OrMoreIsIgnored) {
    Window* w = window_create(0, 0, 9, 0, 0, 7, 7);
    window_cursor_shape(w, 12, 13);
    window_cursor_shape(w, 32, 13);
    window_cursor_shape(w, 12, 40);
    window_cursor_shape(w, -1, 13);
    EXPECT_EQ(w->cursor_start, 12);
    EXPECT_EQ(w->cursor_end, 13);
}

TEST_F(WindowTest, FramePartlyOffTheScreenDrawsOnlyItsVisibleCells) {
    paint_background();
    const std::vector<Cell> background = snapshot();
    // With the interior starting at (0,0), the top and left sides of the frame fall at row -1 and
    // column -1, off the screen. The right side is at column 10 and the bottom at row 4.
    Window* w = window_create(0, 0, 9, 3, 1, 0x1B, 0x1B);
    window_open(w);
    window_puts(w, "corner");
    EXPECT_TRUE(screen_is(composite(background, {w})));
    EXPECT_EQ(model_text(0, 0, 11), "corner    \u2502");
    EXPECT_EQ(model_text(4, 0, 11), "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
                                    "\u2518");
    window_cursor(w);
    EXPECT_FALSE(cursor_hidden_after_flush());
    window_close(w);
    EXPECT_TRUE(screen_is(background));

    // This one runs off the right and bottom edges: only columns 75 to 79 and rows 20 to 24 of its
    // interior are on the screen.
    Window* right = window_create(75, 20, 84, 30, 2, 0x4F, 0x4F);
    window_open(right);
    window_puts(right, "0123456789");
    EXPECT_TRUE(screen_is(composite(background, {right})));
    window_close(right);
    EXPECT_TRUE(screen_is(background));
}

TEST_F(WindowTest, WideAndCombiningCharacters) {
    Window* w = window_create(0, 0, 4, 2, 0, 7, 7);
    window_open(w);
    window_puts_at(w, 0, 0, "abcd\xE4\xB8\xAD"); // the wide one would straddle the edge
    EXPECT_EQ(interior_text(w, 0), "abcd ");
    // Three letters and a wide character fill the five cells of row 0, so the accented letter
    // wraps. It takes one cell and is stored composed, as U+00E9.
    window_puts(w, "xyz\xE4\xB8\xAD"
                   "e\xCC\x81");
    EXPECT_EQ(interior_text(w, 0), "xyz\xE4\xB8\xAD");
    EXPECT_EQ(interior_text(w, 1), "\xC3\xA9    ");
    window_puts_at(w, 1, 2, "\xE4\xB8\xAD\xE4\xB8\xAD");
    EXPECT_EQ(interior_text(w, 2), " \xE4\xB8\xAD\xE4\xB8\xAD");
    // A wide character is a head cell and a tail cell, and one must not stay without the other.
    // Writing over the tail in column 2 therefore blanks the head in column 1.
    window_putc_at(w, 2, 2, U'q'); // the tail of the first: its head goes blank
    EXPECT_EQ(interior_text(w, 2), "  q\xE4\xB8\xAD");
    window_set_wrap(w, 0);
    window_goto(w, 3, 1);
    // With wrap off the first wide character takes the last two columns, 3 and 4, and the second
    // is dropped whole.
    window_puts(w, "\xE4\xB8\xAD\xE4\xB8\xAD");
    EXPECT_EQ(interior_text(w, 1), "\xC3\xA9  \xE4\xB8\xAD");
    // The tail replaced in column 4 belonged to the wide character in column 3, so that head goes
    // blank as well.
    window_putc_at(w, 4, 0, U'\u4E2D'); // no room for both halves: a blank over the tail
    EXPECT_EQ(interior_text(w, 0), "xyz  ");
    // A decomposed Hangul syllable shows as the one wide syllable.
    window_puts_at(w, 0, 0, "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xABx");
    // The three jamo take 9 bytes but become one syllable in columns 0 and 1, and the "x" lands in
    // column 2.
    EXPECT_EQ(interior_text(w, 0), "\xED\x95\x9Cx  ");
}

// Each call must notice that the window is deleted and do nothing, a second delete included. This
// works while the slot is not reused; afterwards the same pointer would reach the new window.
TEST_F(WindowTest, OperationsOnADeletedWindowAreHarmless) {
    paint_background();
    const std::vector<Cell> background = snapshot();
    Window* w = window_create(5, 5, 10, 10, 2, 7, 7);
    window_delete(w);
    window_open(w);
    window_close(w);
    window_top(w);
    window_clear(w);
    window_clear_eol(w, 0, 0);
    window_goto(w, 1, 1);
    window_set_attr(w, 0x4F);
    window_set_wrap(w, 0);
    window_scroll_up(w, 1);
    window_scroll_down(w, 0, 1);
    window_cursor(w);
    window_cursor_visible(w, 1);
    window_cursor_shape(w, 1, 2);
    window_delete(w);
    EXPECT_EQ(window_set_update(w, 1), 0);
    EXPECT_TRUE(screen_is(background));
}

// Compares two independent readings of the same screen: the model, and what libvterm makes of the
// bytes that were queued. Text is compared by rows and colours by cells.
TEST_F(WindowTest, WindowsAgreeWithARealTerminal) {
    TerminalView term(COLS, ROWS);
    Window* a = window_create(1, 1, 38, 21, 2, 0x1B, 0x1B);
    Window* b = window_create(41, 1, 78, 21, 2, 0x1B, 0x1B);
    Window* box = window_create(20, 8, 59, 12, 2, 0x70, 0x70);
    window_open(a);
    window_open(b);
    window_puts(a, "\x10UP-DIR\x11 \xE4\xB8\xAD\xE6\x96\x87.txt");
    // Colours row 3 across the full interior, like a selection bar. After the box has come and
    // gone over rows 7 to 13, the bar moves to row 4 in two steps.
    window_put_attr(a, 0, 3, 0x30, 38);
    window_open(box);
    window_puts(box, "Copy 3 files to");
    window_close(box);
    window_put_attr(a, 0, 3, 0x1B, 38);
    window_put_attr(a, 0, 4, 0x30, 38);
    // This is the only explicit flush, after all the steps, and its output must be taken before
    // the terminal is read.
    screen_flush();
    term.take_output();
    for (int row = 0; row < ROWS; ++row) {
        EXPECT_EQ(term.text(row), model_text(row)) << row;
        // The inner check is an ASSERT so that one wrong colour ends the test instead of reporting
        // up to 2000 cells.
        for (int col = 0; col < COLS; ++col)
            ASSERT_EQ(term.attr(col, row), model_attr(col, row)) << col << "," << row;
    }
    // A fixed text guards against the model and the terminal agreeing on something wrong.
    EXPECT_EQ(term.text(1, 1, 8), "\u25BAUP-DIR\u25C4");
}

TEST_F(WindowTest, RedrawAllAfterAResize) {
    Window* a = window_create(0, 0, 39, 10, 2, 0x1B, 0x1B);
    window_open(a);
    window_puts(a, "panel");
    screen_resize(100, 30);
    // The redraw comes after the resize, so it paints the windows onto a screen that already has
    // its new size.
    window_redraw_all();
    EXPECT_EQ(model_text(0, 0, 5), "panel");
    // This window lies wholly outside the old 80 by 25 area, so it can show only if drawing uses
    // the new size.
    Window* far = window_create(90, 25, 98, 28, 2, 0x4F, 0x4F);
    window_open(far);
    EXPECT_EQ(model_text(26, 90, 1), " ");
    EXPECT_EQ(model_attr(90, 26), 0x4F);
    window_close_all();
    // With all windows closed the screen must be blank in colour 0x07, also in the area that the
    // resize added.
    EXPECT_EQ(model_text(0, 0, 5), "     ");
    EXPECT_EQ(model_attr(90, 26), 0x07);
}

// A new size: every window made at a place takes its new rectangle with its contents, a
// fixed one stays, a closed one is placed too, and the console beneath keeps its rows
// counted from the bottom.
TEST_F(WindowTest, RelayoutPlacesWindowsAgainAndKeepsTheConsoleAtTheBottom) {
    const std::vector<Cell> line(6, Cell{U'o', 0x07});
    screen_write_cells(line.data(), 0, 22, 6); // the last line a command left
    screen_write_cells(line.data(), 0, 0, 6);  // an old one at the top
    Window* bottom = window_create_placed({LAYOUT_PLACE_BOTTOM}, 0, 0x07, 0x07);
    window_puts_at(bottom, 0, 0, "prompt>");
    window_open(bottom);
    Window* box = window_create_placed({LAYOUT_PLACE_CENTRED, 0, 20, 3}, 2, 0x70, 0x70);
    window_puts_at(box, 1, 0, "question");
    window_open(box);
    Window* fixed = window_create(70, 0, 79, 0, 0, 0x1E, 0x1E);
    window_puts_at(fixed, 0, 0, "fixed");
    window_open(fixed);
    Window* frame = window_create_placed({LAYOUT_PLACE_FRAME, 1}, 0, 0x1B, 0x1B);

    // The order matters: the console is kept while the screen still has its old size, then come
    // the resize, the new layout and the placing of the windows.
    window_keep_beneath();
    screen_resize(120, 40);
    layout_update();
    window_relayout();
    // Centred across: (120 - 20) / 2 = 50. The text was written at column 1 of the box, so it is
    // found at column 51.
    EXPECT_EQ(box->x0, 50);
    EXPECT_EQ(box->y0, 9);
    EXPECT_EQ(model_text(9, 51, 8), "question");
    EXPECT_EQ(model_attr(49, 8), 0x70) << "its frame";
    EXPECT_EQ(bottom->width, 120);
    // The bottom window starts two rows above the end of the screen: row 38 of 40, as it was row
    // 23 of 25.
    EXPECT_EQ(model_text(38, 0, 7), "prompt>");
    EXPECT_EQ(model_text(0, 70, 5), "fixed");
    // A closed window gets its new rectangle too but must not be opened by it.
    EXPECT_FALSE(frame->open);
    EXPECT_EQ(frame->x0, 60);
    EXPECT_EQ(frame->y1, 37);
    // The screen grew by 15 rows, so the console's rows move down by 15: row 22 becomes 37 and row
    // 0 becomes 15. Row 22 itself is then blank.
    EXPECT_EQ(model_text(37, 0, 6), "oooooo") << "the console's last line above the prompt";
    EXPECT_EQ(model_text(15, 0, 6), "oooooo");
    EXPECT_EQ(model_text(22, 0, 6), "      ");

    // Smaller than it was: the top rows of the console go first.
    window_keep_beneath();
    screen_resize(60, 20);
    layout_update();
    window_relayout();
    // Now the screen shrinks by 20 rows: the prompt goes from row 38 to 18 and the console's last
    // line from 37 to 17. The old line at row 15 would be at -5, so it is gone.
    EXPECT_EQ(model_text(18, 0, 7), "prompt>");
    EXPECT_EQ(model_text(17, 0, 6), "oooooo");
    // Closing the windows shows the console itself: its last line stays in row 17, and the row
    // under the prompt is blank.
    window_close_all();
    EXPECT_EQ(model_text(17, 0, 6), "oooooo");
    EXPECT_EQ(model_text(18, 0, 7), "       ");
    EXPECT_EQ(model_text(0, 0, 6), "      ");
    window_delete(frame);
}

TEST_F(WindowTest, ExitGivesTheCursorBackItsShapeAndPlace) {
    Window* w = window_create(0, 23, 79, 24, 0, 7, 7);
    window_open(w);
    window_cursor_shape(w, 12, 13);
    window_cursor(w);
    window_goto(w, 40, 1);
    window_close_all();
    window_exit();
    // Starting from -1 proves that the zeros checked below were written by the call.
    int col = -1;
    int row = -1;
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 0);
    int start = 0;
    int end = 0;
    screen_get_cursor_shape(&start, &end);
    // Exit puts back the terminal's own cursor shape, not the 12 and 13 that the window had set.
    EXPECT_EQ(start, static_cast<int>(SCREEN_TERMINAL_SHAPE_START));
    EXPECT_EQ(end, static_cast<int>(SCREEN_TERMINAL_SHAPE_END));
    EXPECT_FALSE(cursor_hidden_after_flush());
    // This looks at the output that the flush just above left pending. The sequence would select a
    // steady underline, which must not be sent once the shape has been given back.
    EXPECT_EQ(screen_pending_output().find("\x1b[4 q"), std::string::npos);
    window_exit(); // twice is harmless
}

// Moving and resizing open windows among others, above and below them, keeps the screen
// the composite of the open windows over the background at every step, and closing them
// all gives the background back cell for cell.
TEST_F(WindowTest, MovingAndResizingKeepTheScreenTrue) {
    paint_background();
    const std::vector<Cell> background = snapshot();
    Window* low = window_create(2, 2, 30, 12, 2, 0x1B, 0x1B);
    Window* middle = window_create(20, 5, 45, 9, 1, 0x70, 0x70);
    Window* high = window_create(40, 3, 60, 15, 0, 0x4F, 0x4F);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(middle, nullptr);
    ASSERT_NE(high, nullptr);
    for (Window* w : {low, middle, high}) {
        window_open(w);
        window_puts(w, "some text on the first row\nand on the second");
    }
    Window* const windows[] = {low, middle, high};
    // Operations of the step table. For a move, the numbers are the new interior corner; for a
    // resize, the new width and height; closing and opening ignore them.
    enum Op { MOVE, RESIZE, CLOSE, OPEN };
    struct Step {
        const char* what;
        int window; // index into windows
        Op op;
        int a, b;
    };
    const Step steps[] = {
        {"middle right under high", 1, MOVE, 35, 6},
        {"middle back over low", 1, MOVE, 10, 4},
        {"low grows under the others", 0, RESIZE, 50, 15},
        {"high shrinks", 2, RESIZE, 5, 2},
        {"high over the middle", 2, MOVE, 12, 5},
        {"middle grows under high", 1, RESIZE, 40, 8},
        {"low partly off the screen", 0, MOVE, 60, 18},
        {"closed middle moves unseen", 1, CLOSE, 0, 0},
        {"", 1, MOVE, 0, 0},
        {"", 1, RESIZE, 10, 3},
        {"and shows at its new place", 1, OPEN, 0, 0},
        {"middle taller than the screen", 1, RESIZE, 10, 40},
    };
    // The steps build on each other, so each starts from the places and sizes the earlier ones
    // left. A refused move or resize ends the test, because the later steps would then check
    // another scene.
    for (const Step& step : steps) {
        Window* w = windows[step.window];
        switch (step.op) {
        case MOVE:
            ASSERT_EQ(window_move(w, step.a, step.b), 1) << step.what;
            EXPECT_EQ(w->x0, step.a) << step.what;
            EXPECT_EQ(w->y0, step.b) << step.what;
            break;
        case RESIZE:
            ASSERT_EQ(window_resize(w, step.a, step.b), 1) << step.what;
            EXPECT_EQ(w->width, step.a) << step.what;
            EXPECT_EQ(w->height, step.b) << step.what;
            break;
        case CLOSE:
            window_close(w);
            break;
        case OPEN:
            window_open(w);
            break;
        }
        // The list keeps one order throughout: neither moving, resizing nor reopening may change
        // the stacking. While the middle window is closed it is skipped, so its move and resize
        // must leave no trace on the screen.
        EXPECT_TRUE(screen_is(composite(background, {low, middle, high}))) << step.what;
    }
    window_close_all();
    EXPECT_TRUE(screen_is(background));
}

// What fits stays where it was, the rest is blank in the text colour, the frame is drawn
// at the new size, a cut wide character leaves a blank and the text cursor stays inside.
TEST_F(WindowTest, ResizeKeepsWhatFits) {
    Window* w = window_create(10, 5, 19, 7, 2, 0x1B, 0x1E);
    ASSERT_NE(w, nullptr);
    window_open(w);
    window_puts_at(w, 0, 0, "0123456789");
    // The wide character takes columns 3 and 4, so a width of 4 will keep its head and cut its
    // tail.
    window_puts_at(w, 0, 1, "abc\xE4\xB8\xAD");
    window_puts_at(w, 0, 2, "last row");
    window_goto(w, 9, 2);
    // The new interior is columns 0 to 3 and rows 0 to 1, which drops the last row and leaves the
    // text cursor, at (9,2), outside.
    ASSERT_EQ(window_resize(w, 4, 2), 1);
    EXPECT_EQ(interior_text(w, 0), "0123");
    EXPECT_EQ(interior_text(w, 1), "abc ");
    // The window's own cell too, not only what the screen shows of it.
    EXPECT_EQ(w->cells[(1 + w->row_offset) * w->outer_width + 3 + w->col_offset].ch, U' ');
    // The cursor is drawn in to the nearest cell that still exists, (3,1).
    EXPECT_EQ(w->cursor_col, 3);
    EXPECT_EQ(w->cursor_row, 1);
    // The frame now closes around the smaller interior; the old one is gone.
    EXPECT_EQ(model_text(4, 9, 6), "\u2554\u2550\u2550\u2550\u2550\u2557");
    EXPECT_EQ(model_text(7, 9, 6), "\u255A\u2550\u2550\u2550\u2550\u255D");
    EXPECT_EQ(model_text(8, 9, 12), std::string(12, ' ')) << "the old frame's cells";
    // Growing does not bring back what the smaller size cut off: "0123" is followed by eight
    // blanks.
    ASSERT_EQ(window_resize(w, 12, 3), 1);
    EXPECT_EQ(interior_text(w, 0), "0123        ");
    EXPECT_EQ(interior_text(w, 2), std::string(12, ' '));
    // The interior now ends at column 10 + 12 - 1 = 21 and shows the text colour; column 22 is the
    // frame.
    EXPECT_EQ(model_attr(21, 6), 0x1E);
    EXPECT_EQ(model_attr(22, 6), 0x1B);
    window_close(w);
}

TEST_F(WindowTest, MoveAndResizeRefuseWhatCreateRefuses) {
    paint_background();
    const std::vector<Cell> background = snapshot();
    Window* w = window_create(5, 5, 10, 10, 2, 7, 7);
    ASSERT_NE(w, nullptr);
    struct Case {
        const char* what;
        bool move;
        int a, b;
    };
    const Case cases[] = {
        {"too far left", true, -2000000, 0},
        {"too far down", true, 0, 2000000},
        {"no width", false, 0, 5},
        {"no height", false, 5, -1},
        {"wider than any window", false, 1002, 5},
    };
    for (const Case& c : cases) {
        // A refusal returns 0 and changes nothing. The window spans 5 to 10 in both directions, so
        // its width and height must still read 6.
        EXPECT_EQ(c.move ? window_move(w, c.a, c.b) : window_resize(w, c.a, c.b), 0) << c.what;
        EXPECT_EQ(w->x0, 5) << c.what;
        EXPECT_EQ(w->width, 6) << c.what;
        EXPECT_EQ(w->height, 6) << c.what;
    }
    // The widest size accepted is 1001, the same limit that window_create keeps.
    EXPECT_EQ(window_resize(w, 1001, 1), 1);
    window_delete(w);
    EXPECT_EQ(window_move(w, 1, 1), 0);
    EXPECT_EQ(window_resize(w, 3, 3), 0);
    // The window was never opened, so none of the calls, accepted or refused, may have touched the
    // screen.
    EXPECT_TRUE(screen_is(background));
}

} // namespace
