// The layout over a table of sizes: every rectangle, row and column at the base size, and
// rectangles that tile the screen without overlapping at other sizes.
#include "textwin/layout.h"

#include <gtest/gtest.h>

#include "textwin/screen.h"
#include <string>
#include <vector>

namespace {

// Writes a rectangle as "x0,y0..x1,y1", so one string comparison covers all four numbers and a
// failure prints both rectangles whole. Both corners belong to the rectangle: an 80x25 screen is
// "0,0..79,24".
std::string show(const LayoutRect& r) {
    return std::to_string(r.x0) + "," + std::to_string(r.y0) + ".." + std::to_string(r.x1) + "," +
           std::to_string(r.y1);
}

// Shared edges count as inside. The last two conditions also reject an inner rectangle whose
// corners are swapped, so a size too small to hold a part fails here; a single cell, with equal
// corners, passes.
bool inside(const LayoutRect& inner, const LayoutRect& outer) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
           inner.y1 <= outer.y1 && inner.x0 <= inner.x1 && inner.y0 <= inner.y1;
}

// The corners are inclusive, so sharing a single column or row is an overlap, while neighbours are
// not: 0..39 and 40..79 stay apart because 40 <= 39 is false.
bool overlap(const LayoutRect& a, const LayoutRect& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// What a hit names, as far as its kind has it.
std::string shown(const LayoutHit& hit) {
    switch (hit.kind) {
    case LAYOUT_HIT_NONE:
        return "nothing";
    case LAYOUT_HIT_LIST_ROW:
        return "list " + std::to_string(hit.side) + " row " + std::to_string(hit.row);
    case LAYOUT_HIT_FRAME:
        return "frame " + std::to_string(hit.side);
    case LAYOUT_HIT_COMMAND_LINE:
        return "command line " + std::to_string(hit.column);
    case LAYOUT_HIT_KEY_LABEL:
        // Keys count from 0 in a hit, so key 0 reads "F1" and key 9 "F10".
        return "F" + std::to_string(hit.key + 1);
    }
    // Reached only for a kind that no case above names. No table expects "?", so such a hit fails
    // its comparison.
    return "?";
}

TEST(Layout, BaseSizeGivesTheScreenAsItIs) {
    const Layout l = layout_compute(80, 25);
    struct Case {
        const char* what;
        LayoutRect actual;
        LayoutRect expected;
    };
    // A frame on rows 0..22 has its list on 1..19, then separator, status row and bottom border;
    // the info area runs on to row 21, over the first two of these. Centred boxes take half their
    // width, rounded down, on each side of column 40: 20 cells give 30..49, while 25 give 12 a
    // side, 28..51, one cell less than asked.
    const Case rects[] = {
        {"screen", l.screen, {0, 0, 79, 24}},
        {"left frame", l.panels[0].frame, {0, 0, 39, 22}},
        {"left list", l.panels[0].list, {1, 1, 38, 19}},
        {"info over the left", l.panels[0].info, {1, 1, 38, 21}},
        {"right frame", l.panels[1].frame, {40, 0, 79, 22}},
        {"right list", l.panels[1].list, {41, 1, 78, 19}},
        {"info over the right", l.panels[1].info, {41, 1, 78, 21}},
        {"bottom", l.bottom, {0, 23, 79, 24}},
        {"text box", l.text_box, {3, 2, 76, 21}},
        {"F5 box", layout_input_box(l, 3), {3, 6, 76, 8}},
        {"F7 box", layout_input_box(l, 2), {3, 6, 76, 7}},
        {"pattern box", layout_centred(l, 20, 6, 8), {30, 6, 49, 8}},
        {"odd width rounds down", layout_centred(l, 25, 6, 8), {28, 6, 51, 8}},
        {"message of 10 cells", layout_centred(l, 14, 8, 8), {33, 8, 46, 8}},
    };
    for (const Case& c : rects)
        EXPECT_EQ(show(c.actual), show(c.expected)) << c.what;

    struct Number {
        const char* what;
        int actual;
        int expected;
    };
    // The 19 list rows are the 25 of the screen less six: two borders, separator, status, command
    // line and key bar. A box of 78 cells centred on column 40 spans 1..78, leaving a column free
    // at each edge. A message's box is four cells wider than its text, so 74 cells of text just
    // fill those 78.
    const Number numbers[] = {
        {"cols", l.cols, 80},
        {"rows", l.rows, 25},
        {"list rows", l.list_rows, 19},
        {"command row", l.command_row, 23},
        {"key bar row", l.key_bar_row, 24},
        {"centre", l.centre, 40},
        {"box top", l.box_top, 6},
        {"message row", l.message_row, 8},
        {"message room", l.message_room, 74},
        {"box room", l.box_room, 78},
    };
    for (const Number& n : numbers)
        EXPECT_EQ(n.actual, n.expected) << n.what;
    // There are eleven positions for ten labels: the last is the end of the tenth label, here 80,
    // so a label's width can be taken as the difference of two neighbours.
    for (int key = 0; key <= 10; key++)
        EXPECT_EQ(l.key_label_x[key], 8 * key) << key;

    for (int side = 0; side < 2; side++) {
        const LayoutPanel& p = l.panels[side];
        // Both sides expect the same numbers, because 80 columns split evenly and the column
        // positions count from the start of the list row, not of the screen. The fields fill the
        // row: 13 + 1 + 8 + 1 + 8 + 1 + 6 = 38, which puts size at 14, date at 23 and time at 32.
        const Number panel_numbers[] = {
            {"width", p.width, 40},
            {"centre", p.centre, 20},
            {"separator row", p.separator_row, 20},
            {"status row", p.status_row, 21},
            {"bottom row", p.bottom_row, 22},
            {"row cells", p.columns.row_cells, 38},
            {"name cells", p.columns.name_cells, 13},
            {"size", p.columns.size, 14},
            {"size cells", p.columns.size_cells, 8},
            {"date", p.columns.date, 23},
            {"date cells", p.columns.date_cells, 8},
            {"time", p.columns.time, 32},
            {"time cells", p.columns.time_cells, 6},
        };
        for (const Number& n : panel_numbers)
            EXPECT_EQ(n.actual, n.expected) << side << " " << n.what;
        // Asking about every cell of the row catches a surplus edge as well as a missing one. The
        // edges fall at 13, 22 and 31, each one cell before the next field starts.
        std::string edges;
        for (int col = 0; col < p.columns.row_cells; col++)
            edges += layout_column_edge(p.columns, col) ? '|' : '.';
        EXPECT_EQ(edges, ".............|........|........|......") << side;
    }
}

TEST(Layout, CurrentFollowsTheScreen) {
    // The order matters: the screen gets its size, the update lays it out, and only then is the
    // current layout read.
    screen_init_detached(120, 40);
    layout_update();
    EXPECT_EQ(layout_current().cols, 120);
    EXPECT_EQ(layout_current().rows, 40);
    // Half of 120 is 60, so the right frame starts there and its list one column further in; the
    // list ends at row 34, which is 40 rows less 6.
    EXPECT_EQ(show(layout_current().panels[1].list), "61,1..118,34");
    // Going back to the base size checks that an update also shrinks the layout, and leaves the
    // shared current layout at that size when the test ends.
    screen_init_detached(LAYOUT_BASE_COLS, LAYOUT_BASE_ROWS);
    layout_update();
    EXPECT_EQ(show(layout_current().panels[1].list), "41,1..78,19");
}

// Every place a window can be made at, at the base size and at a large one.
TEST(Layout, PlacesGiveTheirRectangles) {
    struct Case {
        LayoutPlace place;
        const char* at_base;
        const char* at_large; // 200 x 60
    };
    // Over panel 1 the centre is the panel's own: column 40 + 20 = 60 at the base size, so 26
    // cells span 47..72, and 100 + 50 = 150 at the large one, giving 137..162. Input boxes keep
    // three columns free on either side instead of a fixed width.
    const Case cases[] = {
        {{LAYOUT_PLACE_FIXED}, "0,0..79,24", "0,0..199,59"},
        {{LAYOUT_PLACE_SCREEN}, "0,0..79,24", "0,0..199,59"},
        {{LAYOUT_PLACE_FRAME, 0}, "0,0..39,22", "0,0..99,57"},
        {{LAYOUT_PLACE_FRAME, 1}, "40,0..79,22", "100,0..199,57"},
        {{LAYOUT_PLACE_LIST, 1}, "41,1..78,19", "101,1..198,54"},
        {{LAYOUT_PLACE_INFO, 0}, "1,1..38,21", "1,1..98,56"},
        {{LAYOUT_PLACE_BOTTOM}, "0,23..79,24", "0,58..199,59"},
        {{LAYOUT_PLACE_CENTRED, 0, 20, 3}, "30,6..49,8", "90,14..109,16"},
        {{LAYOUT_PLACE_MESSAGE, 0, 14}, "33,8..46,8", "93,19..106,19"},
        {{LAYOUT_PLACE_INPUT, 0, 0, 3}, "3,6..76,8", "3,14..196,16"},
        {{LAYOUT_PLACE_TEXT_BOX}, "3,2..76,21", "3,2..196,56"},
        {{LAYOUT_PLACE_OVER_PANEL, 1, 26, 3}, "47,6..72,8", "137,14..162,16"},
    };
    const Layout base = layout_compute(80, 25);
    const Layout large = layout_compute(200, 60);
    // The same place goes through both layouts, so a rectangle that failed to follow the screen's
    // size would show up in the second comparison.
    for (const Case& c : cases) {
        EXPECT_EQ(show(layout_place(base, c.place)), c.at_base) << c.place.kind;
        EXPECT_EQ(show(layout_place(large, c.place)), c.at_large) << c.place.kind;
    }
}

// A box wider than the panel it stands over is moved in until its frame is on the screen,
// on either side; one that fits stays centred over its panel.
TEST(Layout, ABoxOverANarrowPanelKeepsItsFrameOnTheScreen) {
    const Layout narrow = layout_compute(40, 12);
    // The left panel is 20 wide with its centre at column 10; 23 cells centred there would begin
    // left of the screen. The box starts at column 1 instead, which leaves column 0 for its frame.
    EXPECT_EQ(show(layout_place(narrow, {LAYOUT_PLACE_OVER_PANEL, 0, 23, 3})), "1,2..23,4");
    // Centred on column 30 the box would run beyond column 38, so it is moved left to end there,
    // keeping its full 23 cells and leaving column 39 for the frame.
    EXPECT_EQ(show(layout_place(narrow, {LAYOUT_PLACE_OVER_PANEL, 1, 23, 3})), "16,2..38,4");
    // Sixteen cells fit: eight on each side of column 30, with no move.
    EXPECT_EQ(show(layout_place(narrow, {LAYOUT_PLACE_OVER_PANEL, 1, 16, 3})), "22,2..37,4");
}

// The key bar's ten labels share the width in order, none narrower than a tenth of it.
TEST(Layout, KeyLabelsSpreadOverTheWidth) {
    // The widths that ten does not divide are the telling ones, since their spare cells must go
    // somewhere.
    for (int cols : {40, 59, 80, 81, 125, 300}) {
        const Layout l = layout_compute(cols, 25);
        EXPECT_EQ(l.key_label_x[0], 0) << cols;
        EXPECT_EQ(l.key_label_x[10], cols) << cols;
        for (int key = 0; key < 10; key++) {
            const int cells = l.key_label_x[key + 1] - l.key_label_x[key];
            EXPECT_GE(cells, cols / 10) << cols << " " << key;
            // The upper bound makes the remainder spread out. At 59 columns nine labels get 6
            // cells and one gets 5; giving the whole remainder to the last label would make it 14
            // wide.
            EXPECT_LE(cells, cols / 10 + 1) << cols << " " << key;
        }
    }
}

// At every size the panels split the columns, the frames and the bottom rows split the
// rows, and each panel's parts stay inside it.
TEST(Layout, OtherSizesTileTheScreen) {
    struct Case {
        int cols, rows;
        int laid_cols, laid_rows; // the size laid out
        // With an odd number of columns the right panel gets the extra one: 79 splits into 39 and
        // 40.
        int left_width, right_width;
        int name_cells[2]; // per side
        int date_cells[2];
        int time_cells[2];
    };
    // Names take what the other fields leave. At 79 columns the left row has 37 cells, less 25 for
    // size, date, time and three separators, so 12. At 60 columns the row has 28; date and time
    // are both dropped and the name gets 28 - 9 = 19. Sizes outside the limits are laid out at the
    // nearest one allowed: 1x1 as 40x10, 5000x3000 as 1000x1000.
    const Case cases[] = {
        {40, 10, 40, 10, 20, 20, {9, 9}, {0, 0}, {0, 0}},
        {60, 20, 60, 20, 30, 30, {19, 19}, {0, 0}, {0, 0}},
        {79, 24, 79, 24, 39, 40, {12, 13}, {8, 8}, {6, 6}},
        {81, 26, 81, 26, 40, 41, {13, 14}, {8, 8}, {6, 6}},
        {120, 40, 120, 40, 60, 60, {33, 33}, {8, 8}, {6, 6}},
        {300, 100, 300, 100, 150, 150, {123, 123}, {8, 8}, {6, 6}},
        {500, 200, 500, 200, 250, 250, {223, 223}, {8, 8}, {6, 6}},
        {1, 1, 40, 10, 20, 20, {9, 9}, {0, 0}, {0, 0}},
        {0, 0, 40, 10, 20, 20, {9, 9}, {0, 0}, {0, 0}},
        {5000, 3000, 1000, 1000, 500, 500, {473, 473}, {8, 8}, {6, 6}},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.cols) + "x" + std::to_string(c.rows);
        const Layout l = layout_compute(c.cols, c.rows);
        EXPECT_EQ(l.cols, c.laid_cols) << size;
        EXPECT_EQ(l.rows, c.laid_rows) << size;
        // Taken from the layout, not from the size asked for, so the formulas below also hold for
        // the rows whose size was limited.
        const int R = l.rows;
        const int C = l.cols;
        EXPECT_EQ(show(l.screen), show({0, 0, C - 1, R - 1})) << size;
        EXPECT_EQ(show(l.panels[0].frame), show({0, 0, C / 2 - 1, R - 3})) << size;
        EXPECT_EQ(show(l.panels[1].frame), show({C / 2, 0, C - 1, R - 3})) << size;
        EXPECT_EQ(show(l.bottom), show({0, R - 2, C - 1, R - 1})) << size;
        EXPECT_EQ(l.command_row, R - 2) << size;
        EXPECT_EQ(l.key_bar_row, R - 1) << size;
        // The smallest layout, 10 rows high, still has 4 list rows.
        EXPECT_EQ(l.list_rows, R - 6) << size;
        EXPECT_FALSE(overlap(l.panels[0].frame, l.panels[1].frame)) << size;
        EXPECT_FALSE(overlap(l.panels[0].frame, l.bottom)) << size;
        EXPECT_EQ(l.panels[0].width, c.left_width) << size;
        EXPECT_EQ(l.panels[1].width, c.right_width) << size;
        EXPECT_TRUE(inside(l.text_box, l.screen)) << size;
        EXPECT_TRUE(inside(layout_input_box(l, 3), l.screen)) << size;
        // This is the widest box allowed, so narrower centred ones fit as well.
        EXPECT_TRUE(inside(layout_centred(l, l.box_room, l.box_top, l.box_top), l.screen)) << size;
        // The boxes' frames stay on the screen too.
        EXPECT_GE(l.box_top, 1) << size;
        // At least one row remains below the message for the bottom edge of its frame.
        EXPECT_LE(l.message_row, R - 2) << size;
        for (int side = 0; side < 2; side++) {
            const LayoutPanel& p = l.panels[side];
            const std::string what = size + " side " + std::to_string(side);
            EXPECT_TRUE(inside(p.list, p.frame)) << what;
            EXPECT_TRUE(inside(p.info, p.frame)) << what;
            EXPECT_EQ(p.list.y1 - p.list.y0 + 1, l.list_rows) << what;
            // Together with the next lines this chains the rows under the list, so neither a gap
            // nor a shared row can slip in between list, separator and status row.
            EXPECT_EQ(p.separator_row, p.list.y1 + 1) << what;
            EXPECT_EQ(p.status_row, p.separator_row + 1) << what;
            EXPECT_EQ(p.bottom_row, p.frame.y1) << what;
            EXPECT_EQ(p.info.y1, p.status_row) << what;
            const LayoutColumns& k = p.columns;
            EXPECT_EQ(k.row_cells, p.list.x1 - p.list.x0 + 1) << what;
            EXPECT_EQ(k.name_cells, c.name_cells[side]) << what;
            EXPECT_EQ(k.date_cells, c.date_cells[side]) << what;
            EXPECT_EQ(k.time_cells, c.time_cells[side]) << what;
            // The fields and their separators fill the row exactly.
            int used = k.name_cells + 1 + k.size_cells;
            // A field with no cells has no separator either: at 60 columns the sum is 19 + 1 + 8 =
            // 28, the whole row.
            if (k.date_cells > 0)
                used += 1 + k.date_cells;
            if (k.time_cells > 0)
                used += 1 + k.time_cells;
            EXPECT_EQ(used, k.row_cells) << what;
            EXPECT_EQ(k.size, k.name_cells + 1) << what;
            // A dropped field's position means nothing here, so it is checked only when the field
            // has cells.
            if (k.date_cells > 0) {
                EXPECT_EQ(k.date, k.size + k.size_cells + 1) << what;
            }
            // The time's position is worked out from the date's, which holds because the table has
            // a time only where it has a date.
            if (k.time_cells > 0) {
                EXPECT_EQ(k.time, k.date + k.date_cells + 1) << what;
            }
        }
    }
}

// Cells to what they belong to: list rows, frames, the command line, the key bar's labels
// or nothing, at the base size and at larger ones.
TEST(Layout, CellsMapToPanelRowsKeyLabelsOrNothing) {
    struct Case {
        int cols, rows;
        int x, y;
        const char* expected;
    };
    // Most rows sit on either side of a border, where an error of one would show. List rows count
    // from 0 at screen row 1, so at 43 rows, with 37 list rows, y 37 is row 36 and y 38 is already
    // the separator. The cells just past the right and bottom edges, and a negative x, must give
    // nothing.
    const Case cases[] = {
        {80, 25, 0, 0, "frame 0"},
        {80, 25, 20, 0, "frame 0"}, // the title
        {80, 25, 5, 1, "list 0 row 0"},
        {80, 25, 38, 19, "list 0 row 18"},
        {80, 25, 39, 5, "frame 0"},
        {80, 25, 5, 20, "frame 0"}, // the separator
        {80, 25, 5, 21, "frame 0"}, // the status row
        {80, 25, 5, 22, "frame 0"},
        {80, 25, 40, 1, "frame 1"},
        {80, 25, 41, 1, "list 1 row 0"},
        {80, 25, 78, 10, "list 1 row 9"},
        {80, 25, 79, 10, "frame 1"},
        {80, 25, 0, 23, "command line 0"},
        {80, 25, 79, 23, "command line 79"},
        {80, 25, 0, 24, "F1"},
        {80, 25, 7, 24, "F1"},
        {80, 25, 8, 24, "F2"},
        {80, 25, 56, 24, "F8"}, // "8Delete"
        {80, 25, 79, 24, "F10"},
        {80, 25, 80, 0, "nothing"},
        {80, 25, 0, 25, "nothing"},
        {80, 25, -1, 3, "nothing"},
        {85, 25, 84, 24, "F10"}, // the labels spread over the whole width
        {85, 25, 75, 24, "F9"},
        {85, 25, 76, 24, "F10"},
        {132, 43, 64, 37, "list 0 row 36"},
        {132, 43, 65, 37, "frame 0"},
        {132, 43, 5, 38, "frame 0"},
        {132, 43, 66, 1, "frame 1"},
        {132, 43, 67, 1, "list 1 row 0"},
        {132, 43, 130, 37, "list 1 row 36"},
        {132, 43, 100, 41, "command line 100"},
        {132, 43, 93, 42, "F8"},
        {132, 43, 129, 42, "F10"},
        {132, 43, 131, 42, "F10"},
        {132, 43, 132, 42, "nothing"},
        {132, 43, 5, 43, "nothing"},
    };
    for (const Case& c : cases) {
        // Many cases expect the same text, so the trace adds the size and cell that tell them
        // apart.
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " at " +
                     std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(shown(layout_hit(layout_compute(c.cols, c.rows), c.x, c.y)), c.expected);
    }
}

} // namespace
