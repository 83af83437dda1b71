// The message box and the input field over a screen model without a terminal, answered
// with queued keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dialogs/field.h"
#include "dialogs/message.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"
#include "textwin/screen.h"
#include "textwin/text.h"
#include "textwin/window.h"

namespace {

constexpr int SCAN_LEFT = 0x4B;
constexpr int SCAN_HOME = 0x47;
constexpr int SCAN_END = 0x4F;
constexpr int SCAN_DEL = 0x53;

class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(window_init_detached(20, 80, 25), 1); }
    void TearDown() override {
        window_close_all();
        window_exit();
    }
};

Cell cell_at(int col, int row) {
    Cell cell{};
    screen_read_cells(&cell, col, row, 1);
    return cell;
}

std::string row_text(int row, int from, int to) {
    std::string text;
    for (int col = from; col <= to; col++) {
        Cell cell = cell_at(col, row);
        if (cell.ch != CELL_WIDE_TAIL)
            text_append_utf8(cell.ch, text);
    }
    return text;
}

// Opens a field box the way callers do and edits text with the queued keys.
int edit_with_keys(std::string& text, int max_length,
                   std::initializer_list<std::pair<int, int>> keys) {
    for (auto [ch, scan] : keys)
        keyboard_queue_key(ch, scan);
    Window* box = window_create(3, 6, 76, 8, 2, 112, 112);
    window_open(box);
    int result = edit_field(text, 1, 2, max_length, box);
    window_close(box);
    window_delete(box);
    return result;
}

TEST_F(Dialogs, MessageBoxLeavesNoTrace) {
    // A window under the box: after the answer, every cell it covered is back.
    Window* under = window_create(0, 0, 79, 24, 0, 27, 27);
    window_puts_at(under, 20, 8, "underneath the box");
    window_open(under);
    Cell before[80];
    screen_read_cells(before, 0, 8, 80);
    keyboard_queue_key(0, 0x48);
    EXPECT_EQ(show_message("Error reading keyboard"), 0); // an extended key answers 0
    Cell after[80];
    screen_read_cells(after, 0, 8, 80);
    for (int col = 0; col < 80; col++)
        EXPECT_EQ(before[col], after[col]) << "column " << col;
    window_close(under);
    window_delete(under);
}

TEST_F(Dialogs, MessageBoxReturnsSignedCodes) {
    keyboard_queue_key('y', 0x15);
    EXPECT_EQ(show_message("Delete?"), 'y');
    keyboard_queue_key(-124, 0);
    EXPECT_EQ(show_message(""), -124);
}

// A left click on the screen cell at column x of the message row.
MouseEvent click_at(int x, MouseButton button = MOUSE_BUTTON_LEFT) {
    MouseEvent mouse;
    mouse.button = button;
    mouse.x = x;
    mouse.y = layout_current().message_row;
    return mouse;
}

// The screen column of a text's cell `cell` inside the message box that shows the text.
int message_column(const std::string& text, int cell) {
    const int n = text_width(text);
    const Layout& layout = layout_current();
    return layout_centred(layout, 2 * ((n + 3) / 2) + 2, 0, 0).x0 + 1 + cell;
}

// A question that ends in its answers takes a click on one of them as that answer's key;
// a click anywhere else (or with another button) does nothing and the box waits on.
TEST_F(Dialogs, MessageBoxAnswersAClickOnAnAnswer) {
    keyboard_use_mouse(true);
    const std::string overwrite = "a.txt already exists, Overwrite? (Yes/No/All)";
    const std::string read_only = "File a.txt is Read Only, Delete anyway? (y/n)";
    const std::string merging = "a.txt already exists, Overwrite? (Yes/No/All/Older only)";
    const size_t answers = overwrite.find('(') + 1;
    const size_t older = merging.find("Older");
    const size_t y_n = read_only.find('(') + 1;
    const struct {
        const char* what;
        std::string text;
        std::vector<MouseEvent> clicks;
        int key; // queued after the clicks
        int expected;
    } cases[] = {
        {"Yes, its first cell",
         overwrite,
         {click_at(message_column(overwrite, answers))},
         'q',
         'y'},
        {"Yes, its last cell",
         overwrite,
         {click_at(message_column(overwrite, answers + 2))},
         'q',
         'y'},
        {"No", overwrite, {click_at(message_column(overwrite, answers + 4))}, 'q', 'n'},
        {"All", overwrite, {click_at(message_column(overwrite, answers + 8))}, 'q', 'a'},
        {"y of y/n", read_only, {click_at(message_column(read_only, y_n))}, 'q', 'y'},
        {"n of y/n", read_only, {click_at(message_column(read_only, y_n + 2))}, 'q', 'n'},
        {"Older only, its first cell",
         merging,
         {click_at(message_column(merging, older))},
         'q',
         'o'},
        {"Older only, the blank between its words",
         merging,
         {click_at(message_column(merging, older + 5))},
         'q',
         'o'},
        {"All before Older only",
         merging,
         {click_at(message_column(merging, older - 3))},
         'q',
         'a'},
        {"the slash, the text, the frame, a right click, then the key",
         overwrite,
         {click_at(message_column(overwrite, answers + 3)), click_at(message_column(overwrite, 2)),
          click_at(message_column(overwrite, -1)),
          click_at(message_column(overwrite, answers), MOUSE_BUTTON_RIGHT)},
         'q',
         'q'},
        {"a message without answers",
         "Directory alpha is not empty",
         {click_at(message_column("Directory alpha is not empty", 3))},
         27,
         27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const MouseEvent& mouse : c.clicks)
            keyboard_queue_mouse(mouse);
        keyboard_queue_key(c.key, 0);
        EXPECT_EQ(show_message(c.text.c_str()), c.expected);
        // What was not used is still queued: the key.
        if (c.expected != c.key) {
            EXPECT_EQ(read_key(nullptr), c.key);
        }
    }
    // A reader that takes no mouse drops the events and reads on.
    keyboard_queue_mouse(click_at(message_column(overwrite, answers)));
    keyboard_queue_key('k', 0);
    EXPECT_EQ(read_key(nullptr), 'k');
    keyboard_use_mouse(false);
}

TEST_F(Dialogs, FieldFirstPrintableKeyReplacesText) {
    std::string text = "C:\\WORK";
    EXPECT_EQ(edit_with_keys(text, 72, {{'x', 0}, {13, 0x1C}}), 0);
    EXPECT_EQ(text, "x");
}

TEST_F(Dialogs, FieldEndThenTypeAppends) {
    std::string text = "C:\\WORK";
    EXPECT_EQ(edit_with_keys(text, 72, {{0, SCAN_END}, {'x', 0}, {13, 0x1C}}), 0);
    EXPECT_EQ(text, "C:\\WORKx");
}

TEST_F(Dialogs, FieldEnterFirstKeepsText) {
    std::string text = "C:\\WORK";
    EXPECT_EQ(edit_with_keys(text, 72, {{13, 0x1C}}), 0);
    EXPECT_EQ(text, "C:\\WORK");
}

TEST_F(Dialogs, FieldEscRestoresInitialText) {
    std::string text = "abc";
    EXPECT_EQ(edit_with_keys(text, 72, {{0, SCAN_HOME}, {0, SCAN_DEL}, {'z', 0}, {27, 1}}), -1);
    EXPECT_EQ(text, "abc");
}

TEST_F(Dialogs, FieldEditingKeys) {
    struct Case {
        const char* initial;
        std::initializer_list<std::pair<int, int>> keys;
        const char* expected;
    };
    const Case cases[] = {
        // Backspace at 0 and Del at the end do nothing.
        {"ab", {{0, SCAN_HOME}, {8, 0x0E}, {0, SCAN_END}, {0, SCAN_DEL}, {13, 0}}, "ab"},
        {"abc", {{0, SCAN_LEFT}, {8, 0x0E}, {13, 0}}, "ac"},
        {"abc", {{0, SCAN_HOME}, {0, SCAN_DEL}, {13, 0}}, "bc"},
        {"abc", {{0, SCAN_LEFT}, {'X', 0}, {13, 0}}, "abXc"},
        // A code from 128 up without a character is never inserted; Ctrl-Enter does not
        // end the edit.
        {"", {{-124, 0}, {10, 0x1C}, {'q', 0}, {13, 0}}, "q"},
        // UTF-8 text is edited by whole characters.
        {"d\xC3\xA9j\xC3\xA0", {{0, SCAN_LEFT}, {8, 0x0E}, {13, 0}}, "d\xC3\xA9\xC3\xA0"},
    };
    for (const Case& c : cases) {
        std::string text = c.initial;
        EXPECT_EQ(edit_with_keys(text, 72, c.keys), 0) << c.initial;
        EXPECT_EQ(text, c.expected) << c.initial;
    }
}

TEST_F(Dialogs, FieldLimitIgnoresTypingButAllowsShortening) {
    std::string text = "abcdef"; // longer than the maximum of 4
    EXPECT_EQ(edit_with_keys(text, 4,
                             {{0, SCAN_END},
                              {'x', 0},
                              {8, 0x0E},
                              {8, 0x0E},
                              {8, 0x0E},
                              {'y', 0},
                              {'z', 0},
                              {13, 0}}),
              0);
    EXPECT_EQ(text, "abcy");
}

TEST_F(Dialogs, FieldShowsTextAndClearsDeletedCell) {
    std::string text = "abc";
    keyboard_queue_key(0, SCAN_END);
    keyboard_queue_key(8, 0x0E);
    keyboard_queue_key(13, 0x1C);
    Window* box = window_create(3, 6, 76, 8, 2, 112, 112);
    window_open(box);
    ASSERT_EQ(edit_field(text, 1, 2, 72, box), 0);
    // Interior (1, 2) is screen (4, 8): the field shows "ab" and a blank in attribute 48.
    EXPECT_EQ(row_text(8, 4, 6), "ab ");
    EXPECT_EQ(cell_at(4, 8).attr, 48);
    EXPECT_EQ(cell_at(4 + 71, 8).attr, 48);
    EXPECT_EQ(cell_at(4 + 72, 8).attr, 112);
    window_close(box);
    window_delete(box);
}

TEST_F(Dialogs, FieldCursorStaysInsideTheWindowBehindALongText) {
    std::string text(90, 'p'); // a deep path, wider than the box
    keyboard_queue_key(13, 0x1C);
    Window* box = window_create(3, 6, 76, 8, 2, 112, 112);
    window_open(box);
    ASSERT_EQ(edit_field(text, 1, 2, 72, box), 0);
    int col = 0;
    int row = 0;
    screen_get_cursor_pos(&col, &row);
    EXPECT_EQ(col, 76); // the box's last interior column, on the field's row
    EXPECT_EQ(row, 8);
    window_close(box);
    window_delete(box);
}

// Edits text with a typed UTF-8 text (and then the keys given) in a field box.
int edit_typing(std::string& text, int max_length, const std::string& typed,
                std::initializer_list<std::pair<int, int>> keys = {{13, 0x1C}}) {
    keyboard_queue_text(typed);
    return edit_with_keys(text, max_length, keys);
}

TEST_F(Dialogs, FieldTakesEveryPrintableCharacterWhole) {
    struct Case {
        const char* what;
        const char* initial;
        std::string typed;
        int max_length;
        std::string expected;
    };
    const Case cases[] = {
        {"Cyrillic and an emoji", "",
         "\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x8f "
         "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0 \xe2\x9c\xa8",
         255,
         "\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x8f \xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0 "
         "\xe2\x9c\xa8"},
        {"a first UTF-8 key replaces the pre-filled text", "C:\\WORK", "h\xc3\xa9", 72,
         "h\xc3\xa9"},
        {"the limit counts bytes", "", "\xc3\xa9\xc3\xa9x", 4, "\xc3\xa9\xc3\xa9"},
        {"a character that would pass the limit is left out whole", "", "ab\xe6\x97\xa5", 4, "ab"},
        {"and fits when there is room for all its bytes", "", "ab\xe6\x97\xa5", 5,
         "ab\xe6\x97\xa5"},
        {"far more than the box shows", "", std::string(300, 'n'), 4096, std::string(300, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.initial;
        EXPECT_EQ(edit_typing(text, c.max_length, c.typed), 0);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(Dialogs, FieldLimitTakesAWholeNameOf255Bytes) {
    std::string text;
    EXPECT_EQ(edit_typing(text, 255, std::string(300, 'n')), 0);
    EXPECT_EQ(text, std::string(255, 'n'));
}

// Interior (1, 2) of the box is screen (4, 8); the field has 72 cells, to column 75, and
// the cursor may stand on column 76 behind a text that fills it.
struct ScrollCase {
    const char* what;
    std::string text;
    std::initializer_list<std::pair<int, int>> keys; // before Enter
    std::string shown;                               // the 72 cells from column 4
    int cursor_column;
};

TEST_F(Dialogs, FieldScrollsSidewaysToKeepTheCursorInside) {
    std::string digits;
    for (int i = 0; i < 100; i++)
        digits += static_cast<char>('0' + i % 10);
    std::string wide;
    for (int i = 0; i < 40; i++)
        wide += "\xe6\x97\xa5"; // 80 cells
    auto repeat = [](const std::string& unit, int count) {
        std::string text;
        for (int i = 0; i < count; i++)
            text += unit;
        return text;
    };
    const ScrollCase cases[] = {
        {"a short text stands from the field's start", "abc", {}, "abc" + std::string(69, ' '), 7},
        {"at the end the last 72 characters show", digits, {}, digits.substr(28), 76},
        {"Home shows the beginning", digits, {{0, SCAN_HOME}}, digits.substr(0, 72), 4},
        {"moving left past the first shown character scrolls back",
         digits,
         {{0, SCAN_HOME}, {0, SCAN_END}, {0, SCAN_LEFT}},
         digits.substr(28),
         75},
        {"deleting at the end lets the text fill the field from further left",
         digits,
         {{8, 0x0E}, {8, 0x0E}},
         digits.substr(26, 72),
         76},
        {"wide characters scroll by whole characters", wide, {}, repeat("\xe6\x97\xa5", 36), 76},
        {"a wide character cut by the right edge shows a blank",
         "a" + wide,
         {{0, SCAN_HOME}},
         "a" + repeat("\xe6\x97\xa5", 35) + " ",
         4},
    };
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.text;
        // The keys, then a look at the screen before Enter ends the edit.
        for (auto [ch, scan] : c.keys)
            keyboard_queue_key(ch, scan);
        keyboard_queue_key(13, 0x1C);
        Window* box = window_create(3, 6, 76, 8, 2, 112, 112);
        window_open(box);
        ASSERT_EQ(edit_field(text, 1, 2, 4096, box), 0);
        EXPECT_EQ(row_text(8, 4, 75), c.shown);
        int col = 0;
        int row = 0;
        screen_get_cursor_pos(&col, &row);
        EXPECT_EQ(col, c.cursor_column);
        EXPECT_EQ(row, 8);
        EXPECT_EQ(cell_at(76, 8).attr, 112); // the field never grows over the margin
        window_close(box);
        window_delete(box);
    }
}

TEST(Message, FailingReadsAreReportedThenEndTheProgram) {
    int reports[2];
    ASSERT_EQ(pipe(reports), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Every read of a directory fails with an error that is not the terminal going away.
        int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dup2(directory, STDIN_FILENO);
        window_init_detached(20, 80, 25);
        int scan = 0;
        int ch = message_read_key(&scan);
        std::string output = screen_pending_output();
        int boxes = 0;
        for (size_t at = output.find("Error reading keyboard"); at != std::string::npos;
             at = output.find("Error reading keyboard", at + 1))
            boxes++;
        std::string line = std::to_string(ch) + " " + std::to_string(scan) + " " +
                           std::to_string(keyboard_shutdown_requested()) + " " +
                           std::to_string(boxes) + "\n";
        [[maybe_unused]] ssize_t written = write(reports[1], line.data(), line.size());
        _exit(0);
    }
    close(reports[1]);
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = read(reports[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    close(reports[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Esc with the shutdown flag, after two boxes inside each other (the second covers
    // the first exactly, so the screen sends its text once).
    EXPECT_EQ(got, "27 1 1 1\n");
}

} // namespace
