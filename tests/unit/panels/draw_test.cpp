// The sort order, format_number, the entry rows (names, sizes, dates, times), the title
// and the status row.
#include "panels/draw.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "panel_fixture.h"

namespace {

DirEntry make_entry(const char* name, uint16_t attr, uint64_t size = 0, uint16_t date = 0x21,
                    uint16_t time = 0) {
    DirEntry entry = {};
    entry.name = name;
    entry.attr = attr;
    entry.size = size;
    entry.date = date;
    entry.time = time;
    entry.details = 1;
    return entry;
}

uint16_t pack_date(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t pack_time(int hour, int minute) {
    return uint16_t((hour << 11) | (minute << 5));
}

TEST(CompareEntries, OrderTable) {
    // Each pair: a sorts strictly before b.
    struct Case {
        const char* a;
        uint16_t a_attr;
        const char* b;
        uint16_t b_attr;
    };
    const Case cases[] = {
        {"zzz", ATTR_DIRECTORY, "aaa", 0},                           // directories first
        {"zzz", ATTR_DIRECTORY, ".a", ATTR_DIRECTORY | ATTR_HIDDEN}, // then hidden ones
        {".z", ATTR_DIRECTORY | ATTR_HIDDEN, "a", 0},                // then files
        {"zzz", 0, ".a", ATTR_HIDDEN},                               // hidden files last
        {"zzz", ATTR_SYSTEM | ATTR_READONLY, ".a", ATTR_HIDDEN},     // other bits play no part
        {"..", ATTR_DIRECTORY, "BIN", ATTR_DIRECTORY},
        {"..", ATTR_DIRECTORY, "-x", ATTR_DIRECTORY}, // ".." leads, whatever comes below
        {"..", ATTR_DIRECTORY, " a", ATTR_DIRECTORY}, // the full stop: blanks, !, -, ...
        {"..", ATTR_DIRECTORY, "!", ATTR_DIRECTORY},
        {"..", ATTR_DIRECTORY, "...", ATTR_DIRECTORY},
        {"..", ATTR_DIRECTORY, " ", 0},
        {"Readme", 0, "README.TXT", 0},
        {"README.TXT", 0, "readme1", 0},
        {"_a", 0, "B", 0},        // 0x5F below 0x62 once folded
        {"zz", 0, "\xC3\xA9", 0}, // bytes above 127 after the letters
        {"ab", 0, "abc", 0},      // a prefix first
    };
    for (const Case& c : cases) {
        DirEntry a = make_entry(c.a, c.a_attr);
        DirEntry b = make_entry(c.b, c.b_attr);
        EXPECT_LT(compare_entries(&a, &b), 0) << c.a << " / " << c.b;
        EXPECT_GT(compare_entries(&b, &a), 0) << c.b << " / " << c.a;
    }
    // Names that differ only in case (both may exist on Linux) are ordered by their bytes.
    DirEntry a = make_entry("Same", 0), b = make_entry("sAME", 0), c = make_entry("Same", 0);
    EXPECT_LT(compare_entries(&a, &b), 0);
    EXPECT_EQ(compare_entries(&a, &c), 0);
}

TEST(FormatNumber, Table) {
    struct Case {
        uint64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1000000, "1,000,000"},
        {10000000, "10,000,000"},
        {10000001, "9,765K"},
        {2147483647ull, "2,097,151K"},
        {2147483648ull, "2,097,152K"},
        {4294967296ull, "4,194,304K"},
        {10239998976ull, "9,999,999K"}, // the largest K
        {10239999999ull, "9,999,999K"},
        {10240000000ull, "9,765M"},     // past 9,999,999K the unit is M
        {10737418240000ull, "10,000G"}, // and past 9,999,999M the unit is G
        {UINT64_MAX, "16,383P"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_number(c.value), c.text) << c.value;
    }
    // Whatever the value, at most 10 characters.
    for (uint64_t value = 1; value != 0 && value < UINT64_MAX / 3; value = value * 3 + 7)
        EXPECT_LE(format_number(value).size(), 10u) << value;
    EXPECT_LE(format_number(UINT64_MAX).size(), 10u);
}

TEST(DrawEntryRow, NamesSizesAndLabels) {
    date_format = 0;
    struct Case {
        const char* name;
        uint16_t attr;
        uint64_t size;
        const char* row;
    };
    const uint16_t date = pack_date(1995, 12, 31);
    const uint16_t time = pack_time(9, 7);
    const Case cases[] = {
        {"a.txt", 0, 1024, "a.txt        │    1024│12-31-95│ 9:07a"},
        {"exactly13.txt", 0, 0, "exactly13.txt│       0│12-31-95│ 9:07a"},
        {"fourteen.chars", 0, 0, "fourteen.cha►│       0│12-31-95│ 9:07a"},
        {"A", ATTR_HIDDEN, 5, "A           ░│       5│12-31-95│ 9:07a"},
        {".a-hidden-name-of-20", ATTR_HIDDEN, 5, ".a-hidden-na░│       5│12-31-95│ 9:07a"},
        {"..", ATTR_DIRECTORY, 0, "..           │►UP-DIR◄│12-31-95│ 9:07a"},
        {"bin", ATTR_DIRECTORY, 4096, "bin          │►SUBDIR◄│12-31-95│ 9:07a"},
        {"big", 0, 99999999, "big          │99999999│12-31-95│ 9:07a"},
        // A size that needs more cells than its column has is shown in K, M or G.
        {"huge", 0, 5000000000ull, "huge         │4882812K│12-31-95│ 9:07a"},
        // Controls and escape sequences show as glyphs, never as controls.
        {"\x1b]0;owned\x07", 0, 1, "←]0;owned•   │       1│12-31-95│ 9:07a"},
        {"tab\there\n", 0, 1, "tab○here◙    │       1│12-31-95│ 9:07a"},
        {"\x9b"
         "31m",
         0, 1, "¢31m         │       1│12-31-95│ 9:07a"},
        // Bytes that are not UTF-8 show their code page 437 glyphs.
        {"caf\xe9", 0, 1, "cafΘ         │       1│12-31-95│ 9:07a"},
        // Wide characters take two cells; a cut half shows a blank.
        {"日本語", 0, 1, "日本語       │       1│12-31-95│ 9:07a"},
        {"日本語日本語日本", 0, 1, "日本語日本語►│       1│12-31-95│ 9:07a"},
        {"a日本語日本語日本", 0, 1, "a日本語日本 ►│       1│12-31-95│ 9:07a"},
        {"\u00e9t\u00e9", 0, 1, "été          │       1│12-31-95│ 9:07a"},
        // Combining marks stay with their character and take no cell.
        {"e\u0301te\u0301", 0, 1, "e\u0301te\u0301          │       1│12-31-95│ 9:07a"},
        {"\u0301x", 0, 1, "x            │       1│12-31-95│ 9:07a"},
    };
    for (const Case& c : cases) {
        DirEntry entry = make_entry(c.name, c.attr, c.size, date, time);
        std::string row = draw_entry_row(&entry);
        EXPECT_EQ(row, c.row) << c.name;
        EXPECT_EQ(text_width(row), 38) << c.name;
        for (unsigned char byte : row)
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << c.name;
    }
}

// A size keeps its digits while they fit its cells, and goes to the next unit of 1024
// (rounded down) at each limit.
TEST(DrawSizeText, ShortenedAtTheColumnsLimits) {
    struct Case {
        uint64_t size;
        int cells;
        const char* text;
    };
    const Case cases[] = {
        {0, 8, "0"},
        {99999999, 8, "99999999"},
        {100000000, 8, "97656K"},
        {3221225472ull, 8, "3145728K"},
        {10239999999ull, 8, "9999999K"},
        {10240000000ull, 8, "9765M"},
        {10485759999999ull, 8, "9999999M"},
        {10485760000000ull, 8, "9765G"},
        {UINT64_MAX, 8, "16383P"},
        {999, 3, "999"},
        {1000, 3, "0K"},
        {1023999, 4, "999K"},
        {1024000, 4, "0M"},
        {UINT64_MAX, 20, "18446744073709551615"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(draw_size_text(c.size, c.cells), c.text) << c.size << " in " << c.cells;
}

TEST(DrawEntryRow, TimesAndDateOrders) {
    struct TimeCase {
        int hour, minute;
        const char* shown;
    };
    const TimeCase times[] = {
        {0, 5, "12:05a"},   {11, 59, "11:59a"}, {12, 0, "12:00p"},
        {23, 30, "11:30p"}, {9, 7, " 9:07a"},   {13, 1, " 1:01p"},
    };
    date_format = 0;
    for (const TimeCase& t : times) {
        DirEntry entry = make_entry("f", 0, 0, pack_date(2000, 1, 2), pack_time(t.hour, t.minute));
        EXPECT_EQ(draw_entry_row(&entry).substr(draw_entry_row(&entry).size() - 6), t.shown);
    }
    struct DateCase {
        int order, year, month, day;
        const char* shown;
    };
    const DateCase dates[] = {
        {0, 1995, 12, 31, "12-31-95"}, {1, 1995, 12, 31, "31-12-95"}, {2, 1995, 12, 31, "95-12-31"},
        {0, 1999, 1, 2, "01-02-99"},   {0, 2000, 1, 2, "01-02-00"},   {0, 2007, 1, 2, "01-02-07"},
        {7, 2007, 1, 2, "02-01-07"}, // any other order is day first
    };
    for (const DateCase& d : dates) {
        date_format = d.order;
        DirEntry entry = make_entry("f", 0, 0, pack_date(d.year, d.month, d.day), 0);
        std::string row = draw_entry_row(&entry);
        // 13 name cells, │ (3 bytes), 8 size cells, │: the date follows at byte 13+3+8+3.
        EXPECT_EQ(row.substr(27, 8), d.shown) << d.order << " " << d.year;
    }
    date_format = 0;
}

TEST(MakeTitle, CentredAndShortened) {
    Panel panel;
    panel.path_style = PATH_STYLE_DRIVES;
    std::string p36 = "C:\\" + std::string(33, 'x');
    std::string p37 = "C:\\" + std::string(30, 'y') + "abcd";
    panel.path = "D:\\";
    std::string title = make_title(&panel);
    EXPECT_EQ(text_width(title), 40);
    EXPECT_EQ(title, "╔═════════════╤═══D:\\══╤════════╤══════╗");
    panel.path = p36;
    EXPECT_EQ(make_title(&panel), "╔═" + p36 + "═╗");
    panel.path = p37;
    EXPECT_EQ(make_title(&panel), "╔═C:\\..." + p37.substr(7) + "═╗");
    // A hostile path is shown as glyphs; a wide path keeps 40 cells.
    panel.path = "C:\\\x1b[2J";
    EXPECT_EQ(text_width(make_title(&panel)), 40);
    EXPECT_EQ(make_title(&panel).find('\x1b'), std::string::npos);
    panel.path = "C:\\" + std::string("日本語日本語日本語日本語日本語日本語日本語");
    EXPECT_EQ(text_width(make_title(&panel)), 40);
}

TEST(StatusText, MarkedAndNames) {
    Panel panel;
    panel.marked_count = 1;
    panel.marked_bytes = 1024;
    EXPECT_EQ(draw_status_text(&panel), "   1,024 bytes in 1 selected file     ");
    panel.marked_count = 3;
    panel.marked_bytes = 10000001;
    EXPECT_EQ(draw_status_text(&panel), "   9,765K bytes in 3 selected files   ");
    panel.marked_count = 2;
    panel.marked_bytes = 5ull << 40;
    EXPECT_EQ(text_width(draw_status_text(&panel)), 38);

    panel.marked_count = 0;
    EXPECT_EQ(draw_status_text(&panel), " Directory is empty" + std::string(18, ' '));
    std::string long_name(255, 'n');
    std::vector<DirEntry> entries = {make_entry(long_name.c_str(), 0)};
    panel.entries = entries.data();
    panel.count = 1;
    EXPECT_EQ(draw_status_text(&panel), " " + std::string(36, 'n'));
    panel.entries[0].name = "\x1b]2;title\x07";
    std::string text = draw_status_text(&panel);
    EXPECT_EQ(text_width(text), 37);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
}

} // namespace
