// The sort order, format_number, the entry rows (names, sizes, dates, times), the title
// and the status row.
#include "panels/draw.h"

#include <cstdint>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "panel_fixture.h"
#include "panels/cursor.h"

namespace {

DirEntry make_entry(const char* name, uint16_t attr, uint64_t size = 0, uint16_t date = 0x21,
                    uint16_t time = 0) {
    DirEntry entry = {};
    entry.name = name;
    entry.attr = attr;
    entry.size = size;
    // The date and time given packed ((year - 1980) << 9 | month << 5 | day and hours << 11 |
    // minutes << 5), held as the entry's stamp.
    entry.stamp =
        panel_stamp((date >> 9) + 1980, date >> 5 & 15, date & 31, time >> 11, time >> 5 & 63);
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

// The drive-letter look (paths=drives): a byte that is no UTF-8 shows its code page 437 glyph.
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
        std::string row = draw_entry_row(&entry, 0, panel_look(PATH_STYLE_DRIVES));
        EXPECT_EQ(row, c.row) << c.name;
        EXPECT_EQ(text_width(row), 38) << c.name;
        for (unsigned char byte : row)
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << c.name;
    }
}

DirEntry make_kind_entry(const char* name, uint16_t attr, uint8_t kind) {
    DirEntry entry = make_entry(name, attr, 3, pack_date(1995, 12, 31), pack_time(9, 7));
    entry.kind = kind;
    return entry;
}

// Links and special files carry a mark before their names by default, a broken link the
// warning colour; the drive-letter look shows them as what they point to, or as files.
TEST(DrawEntryRow, KindMarksAtEachLook) {
    date_format = 0;
    struct Case {
        const char* name;
        uint16_t attr;
        uint8_t kind;
        const char* platform_row;
        int warned; // cells of the mark and name in the warning colour by default
        const char* drives_row;
    };
    const Case cases[] = {
        {"docs-link", ATTR_DIRECTORY, PANEL_ENTRY_LINK, "→docs-link   │►SUBDIR◄│12-31-95│ 9:07a",
         false, "docs-link    │►SUBDIR◄│12-31-95│ 9:07a"},
        {"readme-link", 0, PANEL_ENTRY_LINK, "→readme-link │       3│12-31-95│ 9:07a", 0,
         "readme-link  │       3│12-31-95│ 9:07a"},
        {"broken", 0, PANEL_ENTRY_BROKEN_LINK, "→broken      │       3│12-31-95│ 9:07a", 7,
         "broken       │       3│12-31-95│ 9:07a"},
        {"pipe", ATTR_SYSTEM, PANEL_ENTRY_FIFO, "|pipe        │       3│12-31-95│ 9:07a", 0,
         "pipe         │       3│12-31-95│ 9:07a"},
        {"sock", ATTR_SYSTEM, PANEL_ENTRY_SOCKET, "=sock        │       3│12-31-95│ 9:07a", 0,
         "sock         │       3│12-31-95│ 9:07a"},
        {"tty0", ATTR_SYSTEM, PANEL_ENTRY_CHAR_DEVICE, "%tty0        │       3│12-31-95│ 9:07a", 0,
         "tty0         │       3│12-31-95│ 9:07a"},
        {"sda", ATTR_SYSTEM, PANEL_ENTRY_BLOCK_DEVICE, "#sda         │       3│12-31-95│ 9:07a", 0,
         "sda          │       3│12-31-95│ 9:07a"},
        // The mark takes a cell of the name field: a name of 13 cells is shortened.
        {"exactly13.lnk", 0, PANEL_ENTRY_LINK, "→exactly13.l►│       3│12-31-95│ 9:07a", 0,
         "exactly13.lnk│       3│12-31-95│ 9:07a"},
        {".hidden-link", ATTR_HIDDEN, PANEL_ENTRY_BROKEN_LINK,
         "→.hidden-lin░│       3│12-31-95│ 9:07a", 12, ".hidden-link░│       3│12-31-95│ 9:07a"},
        {"plain", 0, PANEL_ENTRY_PLAIN, "plain        │       3│12-31-95│ 9:07a", 0,
         "plain        │       3│12-31-95│ 9:07a"},
    };
    for (const Case& c : cases) {
        DirEntry entry = make_kind_entry(c.name, c.attr, c.kind);
        DrawRow row = draw_entry_cells(&entry, 0, panel_look(PATH_STYLE_POSIX));
        EXPECT_EQ(draw_join_cells(row.cells), c.platform_row) << c.name;
        ASSERT_EQ(row.warn.size(), row.cells.size()) << c.name;
        for (size_t i = 0; i < row.warn.size(); i++)
            EXPECT_EQ(row.warn[i] != 0, int(i) < c.warned) << c.name << " cell " << i;
        DrawRow drives = draw_entry_cells(&entry, 0, panel_look(PATH_STYLE_DRIVES));
        EXPECT_EQ(draw_join_cells(drives.cells), c.drives_row) << c.name;
        for (uint8_t warn : drives.warn)
            EXPECT_EQ(warn, 0) << c.name;
    }
}

// By default a byte that is no UTF-8 shows as \xNN in the warning colour, so that names
// that differ only there look different; the drive-letter look shows its code page 437 glyph
// (0xFF a blank).
TEST(DrawEntryRow, BytesNotUtf8) {
    date_format = 0;
    struct Case {
        const char* name;
        const char* platform_name; // the name field by default
        const char* warned;        // its cells in the warning colour, as 1
        const char* drives_name;
    };
    const Case cases[] = {
        {"bad\xffname.txt", "bad\\xffname.►", "0001111000000", "bad name.txt "},
        {"bad\xfename.txt", "bad\\xfename.►", "0001111000000", "bad■name.txt "},
        {"caf\xe9", "caf\\xe9      ", "0001111000000", "cafΘ         "},
        {"\xc3(", "\\xc3(        ", "1111000000000", "├(           "},
        {"\xff\xff", "\\xff\\xff     ", "1111111100000", "             "},
        {"caf\xc3\xa9", "café         ", "0000000000000", "café         "}, // valid UTF-8
    };
    for (const Case& c : cases) {
        DirEntry entry = make_entry(c.name, 0, 1, pack_date(1995, 12, 31), pack_time(9, 7));
        DrawRow row = draw_entry_cells(&entry, 0, panel_look(PATH_STYLE_POSIX));
        std::vector<std::string> field(row.cells.begin(), row.cells.begin() + 13);
        EXPECT_EQ(draw_join_cells(field), c.platform_name) << c.platform_name;
        std::string warned;
        for (int i = 0; i < 13; i++)
            warned += row.warn[i] != 0 ? '1' : '0';
        EXPECT_EQ(warned, c.warned) << c.platform_name;
        std::string drives = draw_entry_row(&entry, 0, panel_look(PATH_STYLE_DRIVES));
        EXPECT_EQ(drives, std::string(c.drives_name) + "│       1│12-31-95│ 9:07a")
            << c.drives_name;
    }
    // Two names that differ only in such a byte never look alike.
    DirEntry a = make_entry("x\xfe", 0), b = make_entry("x\xff", 0);
    EXPECT_NE(draw_entry_row(&a), draw_entry_row(&b));
}

// A date before 1980 (1970 is common in reproducible builds) shows as it is by default, as
// 1980-01-01 00:00 in the drive-letter look; one past 2107 shows as it is too, as 2107-12-31
// 23:59 there.
TEST(DrawEntryRow, YearsBefore1980AndAfter2107) {
    date_format = 0;
    struct Case {
        uint32_t stamp;
        const char* platform;
        const char* drives;
    };
    const Case cases[] = {
        {panel_stamp(1970, 1, 1, 0, 0), "01-01-70│12:00a", "01-01-80│12:00a"},
        {panel_stamp(1979, 12, 31, 23, 59), "12-31-79│11:59p", "01-01-80│12:00a"},
        {panel_stamp(1969, 7, 20, 20, 17), "07-20-69│ 8:17p", "01-01-80│12:00a"},
        {panel_stamp(1980, 1, 1, 0, 0), "01-01-80│12:00a", "01-01-80│12:00a"},
        {panel_stamp(2107, 12, 31, 23, 59), "12-31-07│11:59p", "12-31-07│11:59p"},
        {panel_stamp(2150, 6, 1, 10, 0), "06-01-50│10:00a", "12-31-07│11:59p"},
    };
    for (const Case& c : cases) {
        DirEntry entry = make_entry("f", 0);
        entry.stamp = c.stamp;
        std::string platform = draw_entry_row(&entry, 0, panel_look(PATH_STYLE_POSIX));
        std::string drives = draw_entry_row(&entry, 0, panel_look(PATH_STYLE_DRIVES));
        EXPECT_EQ(platform.substr(platform.size() - 17), c.platform) << c.platform;
        EXPECT_EQ(drives.substr(drives.size() - 17), c.drives) << c.platform;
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

struct DrawScreen : PanelScreen {};

// What the reader found is what the panel shows: the kinds of links (and broken ones),
// fifos, sockets and devices with their marks, a link's target on the status row, a file
// of 1970 as it is; the other panel, at paths=drives, in the drive-letter look.
TEST_F(DrawScreen, KindsAndTargetsFromTheDirectory) {
    TempDir dir;
    dir.dir("docs");
    dir.link("docs", "docs-link");
    dir.link("nowhere", "gone");
    dir.link(std::string(300, 't'), "long");
    dir.file("old");
    struct timespec times[2] = {{14342400, 0}, {14342400, 0}}; // 1970-06-16 00:00 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, dir.at("old").c_str(), times, 0), 0);
    ASSERT_EQ(mkfifo(dir.at("pipe").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string sock_path = dir.at("sock");
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    close(sock);
    // A device can be made only with the right to (root): without it that row is left out.
    bool device = mknod(dir.at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    setenv("TZ", "UTC", 1);
    tzset();

    panels[0].path_style = PATH_STYLE_POSIX;
    panels[1].path_style = PATH_STYLE_DRIVES;
    start(0, dir.path);
    start(1, dir.path);
    struct Case {
        const char* name;
        uint8_t kind;
        const char* platform; // the name field by default
        const char* drives;   // at paths=drives
    };
    const Case cases[] = {
        {"docs-link", PANEL_ENTRY_LINK, "→docs-link   │►SUBDIR◄", "docs-link    │►SUBDIR◄"},
        {"gone", PANEL_ENTRY_BROKEN_LINK, "→gone        │       7", "gone         │       7"},
        {"long", PANEL_ENTRY_BROKEN_LINK, "→long        │     300", "long         │     300"},
        {"pipe", PANEL_ENTRY_FIFO, "|pipe        │       0", "pipe         │       0"},
        {"sock", PANEL_ENTRY_SOCKET, "=sock        │       0", "sock         │       0"},
        {"null", PANEL_ENTRY_CHAR_DEVICE, "%null        │       0", "null         │       0"},
        {"old", PANEL_ENTRY_PLAIN, "old          │       0│06-16-70│12:00a",
         "old          │       0│01-01-80│12:00a"},
    };
    for (const Case& c : cases) {
        if (!device && c.kind == PANEL_ENTRY_CHAR_DEVICE)
            continue;
        int index = -1;
        for (int i = 0; i < panels[0].count; i++)
            if (strcmp(panels[0].entries[i].name, c.name) == 0)
                index = i;
        ASSERT_GE(index, 0) << c.name;
        EXPECT_EQ(panels[0].entries[index].kind, c.kind) << c.name;
        int row = 1 + index; // every entry is in view
        int width = text_width(c.platform);
        EXPECT_EQ(screen_text(1, row, width), c.platform) << c.name;
        EXPECT_EQ(screen_text(41, row, width), c.drives) << c.name;
        int warned = c.kind == PANEL_ENTRY_BROKEN_LINK ? 0x1C : 0x1B;
        EXPECT_EQ(screen_attr(2, row), warned) << c.name;
        EXPECT_EQ(screen_attr(42, row), 0x1B) << c.name;
    }

    // The status row names a link's target (read when the bar comes to the link).
    struct Target {
        const char* name;
        std::string platform;
        bool broken;
    };
    const Target targets[] = {
        {"docs-link", " docs-link -> docs", false},
        {"gone", " gone -> nowhere", true},
        {"long", " long -> " + std::string(28, 't'), true},
        {"pipe", " pipe", false},
    };
    for (const Target& t : targets) {
        for (Panel& panel : pair.sides) {
            int index = 0;
            while (strcmp(panel.entries[index].name, t.name) != 0)
                index++;
            move_cursor(&panel, index - (panel.top + panel.cursor_row));
            show_cursor_bar(&panel, 1);
        }
        std::string status = screen_text(1, 21, 37);
        EXPECT_EQ(status.substr(0, status.find_last_not_of(' ') + 1), t.platform);
        EXPECT_EQ(screen_text(41, 21, 37),
                  " " + std::string(t.name) + std::string(36 - strlen(t.name), ' '));
        bool broken = t.platform.find("->") != std::string::npos && t.name[0] != 'd';
        EXPECT_EQ(screen_attr(2, 21), broken ? 0x1C : 0x1B) << t.name;
        EXPECT_EQ(screen_attr(2, 1 + panels[0].top + panels[0].cursor_row), broken ? 0x34 : 0x30)
            << t.name;
    }
    unsetenv("TZ");
    tzset();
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
