// The viewer's rows as pure functions of bytes: text rows wrapped and cut, tabs, wide and
// combining characters, stray bytes and controls; rows found backwards; hex rows; and the
// search for a text with and without case, forwards and backwards.
#include "textwin/view_layout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textwin/text.h"

namespace {

// A row's cells as UTF-8, a wide character's right half left out.
std::string shown(const ViewRow& row) {
    std::string out;
    for (const ViewCell& cell : row.cells)
        if (cell.ch != 0)
            text_append_utf8(cell.ch, out);
    return out;
}

// The flags of a row's cells as a string: "w" warning, "m" match, "." neither.
std::string flags_of(const ViewRow& row) {
    // The match flag is tested first, so a cell that carries both flags reads as "m" and its
    // warning does not show in the string.
    std::string out;
    for (const ViewCell& cell : row.cells)
        out += (cell.flags & VIEW_CELL_MATCH) ? 'm' : (cell.flags & VIEW_CELL_WARNING) ? 'w' : '.';
    return out;
}

// The bytes are handed over as a whole file that begins at offset 0, so the layout has to succeed
// even where the last line has no line feed. The check is an EXPECT because gtest's ASSERT macros
// return without a value and cannot stand in a function that returns one. Rows past the limit
// would be missing from the result, so long texts must pass a higher one.
std::vector<ViewRow> rows_of(const std::string& bytes, ViewTextOptions options, int rows = 20) {
    std::vector<ViewRow> out;
    EXPECT_TRUE(view_layout_text(ViewBytes{bytes, 0, true}, 0, options, rows, &out));
    return out;
}

std::vector<std::string> texts(const std::vector<ViewRow>& rows) {
    std::vector<std::string> out;
    for (const ViewRow& row : rows)
        out.push_back(shown(row));
    return out;
}

// Each case lays out its bytes as a whole file and compares all rows at once, so a missing or
// extra row fails as well as a wrong one. The loop then checks what must hold for every case: no
// row is wider than the width, and the rows' byte ranges join up without gap or overlap.
TEST(ViewLayoutTest, TextRowsShowEveryByteVisiblyInStraightColumns) {
    struct Case {
        const char* what;
        std::string bytes;
        int width;
        bool wrap;
        // Counted in cells, not characters: with 1, the left edge cuts the first wide character,
        // which fills cells 0 and 1, and its remaining half becomes the blank.
        int column;
        std::vector<std::string> rows;
    };
    // Literals are split after some \x escapes because an escape takes every hex digit that
    // follows: "\xff" and "b" in one literal would be a single escape. The NUL case passes its
    // length, since a string built from a bare literal would stop at the NUL. In the wrapped wide
    // case, "a" and the first wide character fill 3 of 4 cells, so the second, needing 2, moves
    // down.
    const Case cases[] = {
        {"lines", "one\ntwo\n\nfour", 10, false, 0, {"one", "two", "", "four"}},
        {"CR LF ends a line, a lone CR shows", "a\r\nb\rc\n", 10, false, 0, {"a", "b\u266Ac"}},
        {"cut without wrap", "abcdefghij\nxy\n", 4, false, 0, {"abcd", "xy"}},
        {"wrapped", "abcdefghij\nxy\n", 4, true, 0, {"abcd", "efgh", "ij", "xy"}},
        {"a line that fills the row leaves no empty row", "abcd\nef\n", 4, true, 0, {"abcd", "ef"}},
        {"scrolled sideways", "abcdefghij\nxy\n", 4, false, 3, {"defg", ""}},
        {"tabs to every eighth column",
         "a\tb\tc\n\td\n",
         20,
         false,
         0,
         {"a       b       c", "        d"}},
        {"wide characters take two cells", "\u4e2d\u6587ab\n", 10, false, 0, {"\u4e2d\u6587ab"}},
        {"a wide character that does not fit goes on the next row",
         "a\u4e2d\u6587\n",
         4,
         true,
         0,
         {"a\u4e2d", "\u6587"}},
        {"half of a wide character at the left edge is a blank",
         "\u4e2d\u6587x\n",
         10,
         false,
         1,
         {" \u6587x"}},
        {"a combining mark composes with its letter", "e\u0301te\n", 10, false, 0, {"\u00e9te"}},
        {"a mark that composes with nothing is left out", "x\u0331y\n", 10, false, 0, {"xy"}},
        {"a stray byte shows as \\xNN",
         "a\xff"
         "b\n",
         10,
         false,
         0,
         {"a\\xffb"}},
        {"controls show as glyphs",
         "\x1b]52;c;eA==\x07\x1b[2J\n",
         40,
         false,
         0,
         {"\u2190]52;c;eA==\u2022\u2190[2J"}},
        {"C1 controls and format characters",
         "\xc2\x9b"
         "2J\u202e\n",
         10,
         false,
         0,
         {"?2J\uFFFD"}},
        {"a NUL byte shows, as no blank would", std::string("a\0b\n", 4), 10, false, 0,
         {"a\u00B7b"}},
        {"no line feed at the end", "last", 10, false, 0, {"last"}},
        {"an empty file has no rows", "", 10, false, 0, {}},
    };
    for (const Case& c : cases) {
        ViewTextOptions options;
        options.width = c.width;
        options.wrap = c.wrap;
        options.column = c.column;
        std::vector<ViewRow> rows = rows_of(c.bytes, options);
        EXPECT_EQ(texts(rows), c.rows) << c.what;
        for (const ViewRow& row : rows)
            EXPECT_LE(int(row.cells.size()), c.width) << c.what;
        // Each row starts where the one before ended; the last ends at the end.
        for (size_t i = 1; i < rows.size(); i++)
            EXPECT_EQ(rows[i].start, rows[i - 1].end) << c.what;
        // The empty file gives no rows, and back() on an empty vector is undefined. A row's end
        // counts its line feed: "abcd\nef\n" at width 4 gives bytes 0 to 5 and 5 to 8, the size of
        // the text.
        if (!rows.empty()) {
            EXPECT_EQ(rows.back().end, c.bytes.size()) << c.what;
        }
    }
}

TEST(ViewLayoutTest, WarningsAndTheMatchAreMarkedOnTheirCells) {
    ViewTextOptions options;
    options.width = 20;
    // Byte offsets with the end left out: a is 0, the stray byte 1, the control 2, b and c 3 and
    // 4, the two bytes of é 5 and 6, and d at 7 stays unmarked. The five warning cells are the
    // four of \xff and the one glyph for the control.
    options.match_start = 5;
    options.match_end = 7;
    std::vector<ViewRow> rows = rows_of("a\xff\x01"
                                        "bc\xc3\xa9"
                                        "de\n",
                                        options);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(shown(rows[0]), "a\\xff\u263Abc\u00e9de");
    // The two bytes of the é are the match: its one cell is marked.
    EXPECT_EQ(flags_of(rows[0]), ".wwwww..m..");
}

TEST(ViewLayoutTest, RowsWantMoreBytesWhereALineMayGoOn) {
    ViewTextOptions options;
    options.width = 10;
    std::vector<ViewRow> rows;
    // Without wrap a row needs its whole line; with it, only what fills the row.
    EXPECT_FALSE(view_layout_text(ViewBytes{"abc", 0, false}, 0, options, 1, &rows));
    options.wrap = true;
    // All calls share this vector, so it is emptied before each one and the size checks count only
    // the rows of the latest call.
    rows.clear();
    EXPECT_FALSE(view_layout_text(ViewBytes{"abc", 0, false}, 0, options, 1, &rows));
    rows.clear();
    // Twelve letters fill the ten cells, so the row is settled at byte 10 although the line may go
    // on.
    EXPECT_TRUE(view_layout_text(ViewBytes{"abcdefghijkl", 0, false}, 0, options, 1, &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].end, 10u);
    // A character cut off by the bytes' end waits for its other bytes.
    rows.clear();
    EXPECT_FALSE(view_layout_text(ViewBytes{"ab\xe4\xb8", 0, false}, 0, options, 1, &rows));
    // A line longer than the limit is rows of the limit's bytes.
    std::string long_line(VIEW_LINE_MAX * 2 + 5, 'x');
    options.wrap = false;
    rows.clear();
    // Five rows are asked for, more than there are, so the count of three comes from the line
    // limit: two full pieces and the last 5 bytes. Running out of rows at the end of the file
    // still counts as success.
    ASSERT_TRUE(view_layout_text(ViewBytes{long_line, 0, true}, 0, options, 5, &rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].start, VIEW_LINE_MAX);
    EXPECT_EQ(rows[2].end, long_line.size());
}

TEST(ViewLayoutTest, TheRowBeforeIsTheOneThatEndsThere) {
    std::string text = "first\nsecond line is long\n\nlast";
    text += "\n" + std::string(VIEW_LINE_MAX + 100, 'y') + "\nend\n";
    for (bool wrap : {false, true}) {
        ViewTextOptions options;
        options.width = 7;
        options.wrap = wrap;
        // The limit is far above the default because the long line, wrapped at 7 cells, gives very
        // many rows, and each of them is to be checked.
        std::vector<ViewRow> rows = rows_of(text, options, 100000);
        ViewBytes data{text, 0, true};
        // Going back from each row's end finds its start, and from the end of the file the
        // last row's.
        for (const ViewRow& row : rows) {
            // Not 0, because 0 is the right answer for the first row and an unwritten result would
            // then pass.
            uint64_t start = 99;
            ASSERT_TRUE(view_layout_row_before(data, row.end, options, &start));
            EXPECT_EQ(start, row.start) << "wrap " << wrap << " row at " << row.start;
            uint64_t holding = 99;
            // The last byte of a row still belongs to it, even when it is the line feed: "first\n"
            // ends at 6, and byte 5 must lead back to 0.
            ASSERT_TRUE(view_layout_row_of(data, row.end - 1, options, &holding));
            EXPECT_EQ(holding, row.start);
        }
        // Bytes that begin after the line's start, and nearer than the scan reaches,
        // cannot tell.
        size_t long_line = text.find("yyy");
        // The first ten y's are dropped and the base offset is raised by the same ten, because
        // positions are offsets in the file and not indexes into the bytes given.
        std::string tail = text.substr(long_line + 10);
        uint64_t start;
        EXPECT_FALSE(view_layout_row_before(ViewBytes{tail, long_line + 10, true}, long_line + 200,
                                            options, &start));
    }
}

TEST(ViewLayoutTest, HexRowsShowOffsetsBytesAndText) {
    // The length of 20 keeps the NUL bytes, at 14 and 19. Sixteen go on the first row and four on
    // the second, which therefore ends at 20, not 32.
    std::string bytes("Hello, world!\n\0\xff"
                      "abc\0",
                      20);
    std::vector<ViewRow> rows;
    view_layout_hex(ViewBytes{bytes, 0, true}, 0, 16, 8, 80, 7, 12, 10, &rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(shown(rows[0]), "00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 0a 00 ff  "
                              "Hello, world!...");
    EXPECT_EQ(shown(rows[1]).substr(0, 21), "00000010  61 62 63 00");
    EXPECT_EQ(rows[1].end, bytes.size());
    // "world" is the match: its hex cells (with the blanks between them, not the gap
    // between the halves) and its text.
    std::string flags = flags_of(rows[0]);
    // Eight digits and two blanks put byte 0 at cell 10. Each byte takes three cells, so byte 7,
    // the "w", is at 10 + 21 = 31. Bytes 8 to 11 follow the wider gap and take 4 * 3 - 1 = 11
    // cells. The text begins at cell 60.
    EXPECT_EQ(flags.substr(10, 50),
              std::string(21, '.') + "mmm." + std::string(11, 'm') + std::string(14, '.'));
    EXPECT_EQ(flags.substr(60), ".......mmmmm....");

    struct Fit {
        int width;
        int per_row;
    };
    // Sixteen bytes need 10 cells for the offset, 48 for the hex with its middle gap, 2 blanks and
    // 16 of text, 76 in all. Eight need 10 + 23 + 2 + 8 = 43, so one cell less than either width
    // halves the row.
    for (Fit fit : {Fit{80, 16}, Fit{76, 16}, Fit{75, 8}, Fit{43, 8}, Fit{40, 4}})
        EXPECT_EQ(view_layout_hex_per_row(fit.width, 8), fit.per_row) << fit.width;
    EXPECT_EQ(view_layout_offset_digits(0), 8);
    EXPECT_EQ(view_layout_offset_digits(0xFFFFFFFFull), 8);
    EXPECT_EQ(view_layout_offset_digits(0x100000000ull), 9);
}

TEST(ViewLayoutTest, TheSearchFindsTextWithAndWithoutCaseBothWays) {
    // Offsets are bytes: the three forms of alpha start at 0, 11 and 23, the accented words at 29
    // and 35. An accented letter is two bytes, so those three-letter words have length 5.
    std::string text = "Alpha beta ALPHA gamma alpha \xc3\x89t\xc3\xa9 \xc3\xa9T\xc3\x89";
    struct Case {
        const char* what;
        std::string pattern;
        bool ignore_case;
        size_t from;
        bool backward;
        bool found;
        size_t at;
        size_t length;
    };
    const Case cases[] = {
        {"with case", "alpha", false, 0, false, true, 23, 5},
        {"without case", "alpha", true, 1, false, true, 11, 5},
        {"from the match itself", "alpha", true, 11, false, true, 11, 5},
        {"backwards from the end", "alpha", true, text.size(), true, true, 23, 5},
        {"backwards: a match must start before from", "alpha", true, 23, true, true, 11, 5},
        {"backwards with case", "Alpha", false, 23, true, true, 0, 5},
        {"nothing before the first", "Alpha", false, 0, true, false, 0, 0},
        {"letters beyond ASCII without case", "\xc3\xa9t\xc3\xa9", true, 0, false, true, 29, 5},
        {"and again after it", "\xc3\xa9t\xc3\xa9", true, 30, false, true, 35, 5},
        {"not there", "delta", true, 0, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        size_t at = 0, length = 0;
        bool found = view_pattern_find(ViewPattern{c.pattern, c.ignore_case}, text, c.from,
                                       c.backward, &at, &length);
        EXPECT_EQ(found, c.found) << c.what;
        // Position and length mean something only for a match, and a wrong found has already been
        // reported above.
        if (found && c.found) {
            EXPECT_EQ(at, c.at) << c.what;
            EXPECT_EQ(length, c.length) << c.what;
        }
    }
}

TEST(ViewLayoutTest, HexBytesAreParsed) {
    struct Case {
        const char* typed;
        bool valid;
        std::string bytes;
    };
    // Blanks may separate bytes but not the two digits of one, so "4 1" fails just as a lone "4"
    // does. Empty input is refused too, rather than giving an empty pattern.
    const Case cases[] = {
        {"41 42 0a", true, "AB\n"},
        {"41420A", true, "AB\n"},
        {"0x41 0x42", true, "AB"},
        {"4", false, ""},
        {"4 1", false, ""},
        {"zz", false, ""},
        {"", false, ""},
        {"1b 5d", true, "\x1b]"},
    };
    for (const Case& c : cases) {
        std::string bytes;
        EXPECT_EQ(view_pattern_parse_hex(c.typed, &bytes), c.valid) << c.typed;
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes) << c.typed;
        }
    }
}

} // namespace
