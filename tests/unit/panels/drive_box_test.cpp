// The drive box's model: its rows from a mount table with the home directory first, hot
// keys, the row the panel stands on, the columns and rows fitted to the room, a file
// system that does not answer, and the keys that move and choose.
#include "panels/drive_box.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keys.h"
#include "textwin/text.h"

namespace {

// A desktop's table: the root, /home on its own disk, a stick, a network mount, a tmpfs,
// and what a user would not choose.
constexpr const char* TABLE = "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
                              "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                              "33 32 8:17 / /home rw,relatime - ext4 /dev/sdb1 rw\n"
                              "34 32 8:33 / /media/ann/USB\\040STICK rw - vfat /dev/sdc1 rw\n"
                              "36 32 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                              "39 32 0:60 / /mnt/nas rw - nfs4 nas:/export rw\n"
                              "40 33 0:61 / /home/ann/remote rw - fuse.sshfs ann@host:/ rw\n"
                              "44 32 0:70 / /tmp rw - tmpfs tmpfs rw\n";

// No mount in TABLE sits exactly here, so the home row must take its type and source from the
// nearest mount above it, /home on /dev/sdb1.
const std::string HOME = "/home/ann";

// Flattens each row into "key directory type", so order, hot key and shown directory are checked
// in one comparison. A row without a hot key has key 0, which is written as '.' to keep the NUL
// out of the expected text.
std::vector<std::string> shown(const std::vector<DriveBoxRow>& rows) {
    std::vector<std::string> out;
    for (const DriveBoxRow& row : rows)
        out.push_back(std::string(1, row.key != 0 ? row.key : '.') + " " +
                      drive_box_shown_directory(row, HOME) + " " + row.type);
    return out;
}

// A row of the table with its figures in a given state.
DriveBoxRow row_of(const std::string& directory, const std::string& type, char key,
                   DriveBoxFigures figures, uint64_t total = 0, uint64_t free = 0) {
    DriveBoxRow row;
    row.directory = directory;
    row.type = type;
    row.key = key;
    row.figures = figures;
    row.total_bytes = total;
    row.free_bytes = free;
    return row;
}

TEST(DriveBox, RowsPutTheHomeDirectoryFirstThenTheMountsThenTheLetters) {
    // The table holds eight mounts, of which /proc and /run/user/1000 must not appear. The rest
    // come by directory and not in table order: /home/ann/remote is the later line but stands
    // before /media. The \040 in the stick's mount point must come out as a space.
    std::vector<DriveBoxRow> rows = drive_box_rows(TABLE, HOME, {});
    EXPECT_EQ(shown(rows), (std::vector<std::string>{
                               "1 ~ ext4", // on /home
                               "2 / ext4",
                               "3 /home ext4",
                               "4 ~/remote fuse.sshfs",
                               "5 /media/ann/USB STICK vfat",
                               "6 /mnt/nas nfs4",
                               "7 /tmp tmpfs",
                           }));
    EXPECT_EQ(rows[0].kind, DRIVE_BOX_HOME);
    // The row keeps the full path; the "~" exists only in the text from drive_box_shown_directory.
    EXPECT_EQ(rows[0].directory, HOME);
    EXPECT_EQ(rows[0].source, "/dev/sdb1");
    EXPECT_EQ(rows[3].source, "ann@host:/");

    // Letters of QZ_DRIVES come last with their own letters as keys, which the others skip;
    // a home directory that is a mount point of its own is listed once, as ~.
    const std::string table = std::string(TABLE) + "50 33 0:80 / /home/ann rw - xfs /dev/sdd1 rw\n";
    // The letters keep the order given, C before A. A: points below the home directory, so its
    // type is that of the new mount there, xfs, and not the ext4 of /home.
    rows = drive_box_rows(table, HOME, {{'C', "/"}, {'A', "/home/ann/data"}});
    EXPECT_EQ(shown(rows), (std::vector<std::string>{
                               "1 ~ xfs",
                               "2 / ext4",
                               "3 /home ext4",
                               "4 ~/remote fuse.sshfs",
                               "5 /media/ann/USB STICK vfat",
                               "6 /mnt/nas nfs4",
                               "7 /tmp tmpfs",
                               "C C: / ext4",
                               "A A: ~/data xfs",
                           }));
    EXPECT_EQ(rows[7].kind, DRIVE_BOX_LETTER);
    EXPECT_EQ(rows[7].letter, 'C');

    // No home directory: the mounts alone.
    rows = drive_box_rows(TABLE, "", {});
    // An assertion that ends the test here, because the next lines index into rows.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].directory, "/");
    // With an empty home directory nothing may be shortened to "~", not even a path that was
    // "~/remote" above.
    EXPECT_EQ(drive_box_shown_directory(rows[2], ""), "/home/ann/remote");
}

TEST(DriveBox, HotKeysRunFromDigitsToSmallLettersSkippingTheDriveLetters) {
    std::string table;
    for (int i = 0; i < 40; i++)
        table += std::to_string(100 + i) + " 1 0:1 / /mnt/m" + std::to_string(100 + i) +
                 " rw - tmpfs tmpfs rw\n";
    // No mount of this table holds /srv, yet the letter still gets its row, which makes 40 mounts
    // and one letter.
    std::vector<DriveBoxRow> rows = drive_box_rows(table, "", {{'B', "/srv"}});
    ASSERT_EQ(rows.size(), 41u);
    std::string keys;
    for (const DriveBoxRow& row : rows)
        keys += row.key != 0 ? row.key : '.';
    // Nine digits and the 25 small letters other than b serve 34 mounts. The remaining six have no
    // key and show as '.', and B ends the list with the key of its own letter.
    EXPECT_EQ(keys, "123456789acdefghijklmnopqrstuvwxyz......B");
    EXPECT_EQ(drive_box_row_of_key(rows, '1'), 0);
    EXPECT_EQ(drive_box_row_of_key(rows, 'a'), 9);
    // Case is ignored in the lookup, so 'A' finds the row keyed 'a' and 'b' finds the drive letter
    // B. This is why the mounts must skip b: one key press would otherwise fit two rows.
    EXPECT_EQ(drive_box_row_of_key(rows, 'A'), 9);
    EXPECT_EQ(drive_box_row_of_key(rows, 'b'), 40);
    EXPECT_EQ(drive_box_row_of_key(rows, 'B'), 40);
    EXPECT_EQ(drive_box_row_of_key(rows, '0'), -1);
    EXPECT_EQ(drive_box_row_of_key(rows, ' '), -1);
    // A byte such as 0xC3 becomes -61 in a signed char. The lookup has to take negative values and
    // answer that no row has the key.
    EXPECT_EQ(drive_box_row_of_key(rows, -61), -1); // a character beyond ASCII
}

TEST(DriveBox, TheCurrentRowIsTheLongestDirectoryHoldingThePanel) {
    const std::vector<DriveBoxRow> rows = drive_box_rows(TABLE, HOME, {});
    const struct {
        const char* host_path;
        int row;
    } cases[] = {
        {"/home/ann", 0},          {"/home/ann/src/qz", 0},     {"/home/bob", 2},
        {"/home/ann/remote/x", 3}, {"/home/ann/remotely", 0},   {"/tmp", 6},
        {"/proc/self", 1},         {"/media/ann/USB STICK", 4}, {"/mnt", 1},
    };
    // A directory holds a path only at a whole component: /home/ann/remotely belongs to row 0, not
    // to /home/ann/remote. Paths under mounts that are not listed, such as /proc/self, fall back
    // to the root in row 1.
    for (const auto& c : cases)
        EXPECT_EQ(drive_box_current_row(rows, c.host_path), c.row) << c.host_path;
    // An empty list also answers 0, so the result is not a valid index until the caller knows
    // there are rows.
    EXPECT_EQ(drive_box_current_row({}, "/x"), 0);
}

TEST(DriveBox, SizesFitFiveCells) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.0K"},
        {1536, "1.5K"},
        {10239, "9.9K"},
        {10240, "10K"},
        {4ull << 20, "4.0M"},
        {(1ull << 30) - 1, "1023M"},
        {931ull << 30, "931G"},
        {(18ull << 40) / 10, "1.7T"},
        {~0ull, "15E"},
    };
    // Values are cut, not rounded: 10239 bytes are 9.999K and give "9.9K", and one byte short of
    // 1G stays "1023M". Rounding up could yield "1024M", a sixth cell at most sizes' expense of
    // none here, so the limit of five cells rests on cutting.
    for (const auto& c : cases)
        EXPECT_EQ(drive_box_size_text(c.bytes), c.text) << c.bytes;
}

TEST(DriveBox, ColumnsGiveWayWhereTheRoomIsShort) {
    const std::vector<DriveBoxRow> rows = drive_box_rows(TABLE, HOME, {});
    const std::string title = "Choose left drive:";
    const struct {
        int room;
        int width, directory, type, size, free;
    } cases[] = {
        // The longest directory is "/media/ann/USB STICK" (20 cells), the longest type
        // "fuse.sshfs" (cut to 8).
        {80, 47, 20, 8, 6, 6}, {58, 47, 20, 8, 6, 6}, {38, 38, 11, 8, 6, 6}, {36, 36, 18, 0, 6, 6},
        {30, 30, 12, 0, 6, 6}, {24, 24, 10, 0, 0, 9}, {14, 14, 10, 0, 0, 0}, {8, 8, 4, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        // A row with all four columns spends 7 cells on the key, gaps and edges: 20 + 8 + 6 + 6 +
        // 7 = 47, the full width at 58 and 80. At 36 the type would leave the directory 36 - 27 =
        // 9 cells; dropping it with its gap gives 18.
        DriveBoxColumns columns = drive_box_columns(rows, HOME, title, c.room);
        EXPECT_EQ(columns.width, c.width);
        EXPECT_EQ(columns.directory_cells, c.directory);
        EXPECT_EQ(columns.type_cells, c.type);
        EXPECT_EQ(columns.size_cells, c.size);
        EXPECT_EQ(columns.free_cells, c.free);
        for (const DriveBoxRow& row : rows)
            EXPECT_EQ(text_width(drive_box_row_text(row, HOME, columns)), c.width);
        // Title and rows must come out exactly as wide as the box in each case, even at 8 cells,
        // where the title itself has to be cut.
        EXPECT_EQ(text_width(drive_box_title_text(title, columns)), c.width);
    }
    // Short directories under a long title: the box is as wide as the title needs, the
    // directories take what is over.
    const std::vector<DriveBoxRow> short_rows = {row_of("/", "ext4", '1', DRIVE_BOX_ARRIVED)};
    const std::string long_title = "Choose the right panel's file system:";
    // The title's 37 cells and a blank on either side make 39. Taking off 7 fixed cells, 4 for
    // "ext4" and 6 for each figure leaves 16 for the directory.
    EXPECT_EQ(drive_box_columns(short_rows, "", long_title, 80).width, 39);
    EXPECT_EQ(drive_box_columns(short_rows, "", long_title, 80).directory_cells, 16);
}

TEST(DriveBox, RowsShowTheirFiguresOrThatTheyDoNotAnswer) {
    const std::vector<DriveBoxRow> rows = {
        row_of("/", "ext4", '1', DRIVE_BOX_ARRIVED, 931ull << 30, 120ull << 30),
        row_of("/mnt/nas", "nfs4", '2', DRIVE_BOX_NOT_ANSWERING),
        row_of("/media/ann/a-stick-with-a-long-name", "fuse.sshfs", '3', DRIVE_BOX_FAILED),
        row_of("/tmp", "tmpfs", '4', DRIVE_BOX_ASKED),
    };
    const std::string title = "Choose left drive:";
    DriveBoxColumns wide = drive_box_columns(rows, HOME, title, 38);
    // The title runs across the key, directory and type columns, and the headings end in the same
    // cells as the right-aligned figures below.
    EXPECT_EQ(drive_box_title_text(title, wide), " Choose left drive:       Size   Free ");
    EXPECT_EQ(drive_box_row_text(rows[0], HOME, wide), " 1 /           ext4       931G   120G ");
    // "not answering" is 13 cells, just what the size and free columns take together with the gap
    // between them (6 + 1 + 6).
    EXPECT_EQ(drive_box_row_text(rows[1], HOME, wide), " 2 /mnt/nas    nfs4     not answering ");
    // Text that is too long gives its last cell to the mark: ten cells of the directory and the
    // mark fill the 11. A failed request shows dashes, unlike the row below, which stays blank
    // while its answer is awaited.
    EXPECT_EQ(drive_box_row_text(rows[2], HOME, wide), " 3 /media/ann► fuse.ss►      -      - ");
    EXPECT_EQ(drive_box_row_text(rows[3], HOME, wide), " 4 /tmp        tmpfs                  ");

    // Narrower: the type gives way, then the size; "no answer" stands in the free column.
    DriveBoxColumns narrow = drive_box_columns(rows, HOME, title, 24);
    // No heading here: "Free" would begin in the cell right after the title's colon, with no blank
    // between them.
    EXPECT_EQ(drive_box_title_text(title, narrow), " Choose left drive:     ");
    EXPECT_EQ(drive_box_row_text(rows[0], HOME, narrow), " 1 /               120G ");
    // The free column is 9 cells wide at this width, the length of "no answer", and figures such
    // as 120G are right-aligned in it.
    EXPECT_EQ(drive_box_row_text(rows[1], HOME, narrow), " 2 /mnt/nas   no answer ");
}

TEST(DriveBox, KeysMoveTheHighlightAndChoose) {
    std::vector<DriveBoxRow> rows;
    for (int i = 0; i < 10; i++)
        rows.push_back(row_of("/m" + std::to_string(i), "tmpfs", char(i < 9 ? '1' + i : 'a'),
                              DRIVE_BOX_ARRIVED));
    // The page is 4 rows, so PgDn goes from 3 to 7, and from 8 it stops at the last row, 9. A hot
    // key moves the highlight and chooses in one step, while a character without a row, 'z',
    // changes nothing.
    const struct {
        int from;
        int ch, scan;
        int to;
        DriveBoxAction action;
    } cases[] = {
        {3, 0, KEY_SCAN_DOWN, 4, DRIVE_BOX_STAY},
        {9, 0, KEY_SCAN_DOWN, 9, DRIVE_BOX_STAY},
        {3, 0, KEY_SCAN_UP, 2, DRIVE_BOX_STAY},
        {0, 0, KEY_SCAN_UP, 0, DRIVE_BOX_STAY},
        {3, 0, KEY_SCAN_PGDN, 7, DRIVE_BOX_STAY},
        {8, 0, KEY_SCAN_PGDN, 9, DRIVE_BOX_STAY},
        {3, 0, KEY_SCAN_PGUP, 0, DRIVE_BOX_STAY},
        {5, 0, KEY_SCAN_HOME, 0, DRIVE_BOX_STAY},
        {5, 0, KEY_SCAN_END, 9, DRIVE_BOX_STAY},
        {5, 0, KEY_SCAN_F1, 5, DRIVE_BOX_STAY},
        {5, KEY_CHAR_ENTER, KEY_SCAN_ENTER, 5, DRIVE_BOX_CHOOSE},
        {5, '3', 0x04, 2, DRIVE_BOX_CHOOSE},
        {5, 'A', 0x1e, 9, DRIVE_BOX_CHOOSE},
        {5, 'z', 0x2c, 5, DRIVE_BOX_STAY},
        {5, KEY_CHAR_ESC, KEY_SCAN_ESC, 5, DRIVE_BOX_CLOSE},
    };
    for (const auto& c : cases) {
        // drive_box_key writes the new highlight through the pointer, so each case starts from its
        // own copy.
        int current = c.from;
        EXPECT_EQ(drive_box_key(rows, &current, 4, c.ch, c.scan), c.action)
            << c.from << " " << c.ch << " " << c.scan;
        EXPECT_EQ(current, c.to) << c.from << " " << c.ch << " " << c.scan;
    }
    int none = 0;
    // Without rows Enter has nothing to choose and the box stays open; Esc must still close it.
    EXPECT_EQ(drive_box_key({}, &none, 4, KEY_CHAR_ENTER, KEY_SCAN_ENTER), DRIVE_BOX_STAY);
    EXPECT_EQ(drive_box_key({}, &none, 4, KEY_CHAR_ESC, KEY_SCAN_ESC), DRIVE_BOX_CLOSE);

    // The page follows the highlight, never past the last row.
    EXPECT_EQ(drive_box_first_shown(0, 3, 10, 4), 0);
    // The arguments are the first row shown, the highlight, the number of rows and the page
    // height. Rows 0 to 3 were visible, so a highlight on 4 scrolls by just one.
    EXPECT_EQ(drive_box_first_shown(0, 4, 10, 4), 1);
    EXPECT_EQ(drive_box_first_shown(5, 2, 10, 4), 2);
    // Row 9 is already visible from 8, but that page would be half empty, so the start is pulled
    // back to 10 - 4 = 6.
    EXPECT_EQ(drive_box_first_shown(8, 9, 10, 4), 6);
    // With fewer rows than the page holds, 2 - 4 is negative and the start has to stop at 0.
    EXPECT_EQ(drive_box_first_shown(3, 0, 2, 4), 0);
}

} // namespace
