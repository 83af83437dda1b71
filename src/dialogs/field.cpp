// The line input field: edits a text in place inside an open window, Enter keeps it,
// Esc gives back the text it started with.
#include "dialogs/field.h"

#include <string_view>

#include "shell/keyboard.h"
#include "textwin/text.h"

namespace {
constexpr int FIELD_ATTR = 48; // black on cyan
constexpr int SCAN_LEFT = 0x4B;
constexpr int SCAN_RIGHT = 0x4D;
constexpr int SCAN_HOME = 0x47;
constexpr int SCAN_END = 0x4F;
constexpr int SCAN_DEL = 0x53;

bool is_printable(int ch) { return ch >= 32 && ch <= 126; }

// Writes count blanks from (column, row) without moving the text cursor.
void blank_cells(Window* window, int column, int row, int count) {
    if (count > 0)
        window_puts_at(window, column, row, std::string(static_cast<size_t>(count), ' ').c_str());
}
} // namespace

int edit_field(std::string& text, int column, int row, int max_length, Window* window) {
    window_put_attr(window, column, row, FIELD_ATTR, max_length);

    const std::string initial = text;
    size_t cursor = text.size(); // byte index, always on a character boundary
    bool first_key = true;
    int erase_cells = 0; // cells behind the text that still show deleted characters

    window_cursor(window);
    window_cursor_shape(window, 12, 13);
    window_cursor_visible(window, 1);
    window_set_attr(window, FIELD_ATTR);

    for (;;) {
        window_puts_at(window, column, row, text.c_str());
        int text_cells = text_width(text);
        if (erase_cells > 0) {
            blank_cells(window, column + text_cells, row, erase_cells);
            erase_cells = 0;
        }
        // A pre-filled text wider than the window runs past its edge; the cursor then
        // waits on the last column rather than being left wherever it stood before.
        int cursor_column = column + text_width(std::string_view(text).substr(0, cursor));
        if (window != nullptr && cursor_column >= window->width)
            cursor_column = window->width - 1;
        window_goto(window, cursor_column, row);

        int scan = 0;
        int ch = read_key(&scan);

        if (first_key && is_printable(ch)) {
            blank_cells(window, column, row, text_cells);
            text.clear();
            cursor = 0;
        }
        first_key = false;

        if (is_printable(ch)) {
            if (static_cast<int>(text_length(text)) < max_length) {
                text.insert(cursor, 1, static_cast<char>(ch));
                cursor++;
            }
        } else if (ch == 8) {
            if (cursor > 0) {
                size_t previous = text_prev(text, cursor);
                erase_cells +=
                    text_width(std::string_view(text).substr(previous, cursor - previous));
                text.erase(previous, cursor - previous);
                cursor = previous;
            }
        } else if (ch == 13) {
            return 0;
        } else if (ch == 27) {
            text = initial;
            return -1;
        } else if (ch == 0) {
            if (scan == SCAN_LEFT) {
                cursor = text_prev(text, cursor);
            } else if (scan == SCAN_RIGHT) {
                cursor = text_next(text, cursor);
            } else if (scan == SCAN_HOME) {
                cursor = 0;
            } else if (scan == SCAN_END) {
                cursor = text.size();
            } else if (scan == SCAN_DEL && cursor < text.size()) {
                size_t next = text_next(text, cursor);
                erase_cells += text_width(std::string_view(text).substr(cursor, next - cursor));
                text.erase(cursor, next - cursor);
            }
        }
    }
}
