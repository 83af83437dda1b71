// The line input field: edits a text in place inside an open window, Enter keeps it,
// Esc gives back the text it started with. The text scrolls sideways inside the field.
#include "dialogs/field.h"

#include <string>
#include <string_view>

#include "dialogs/message.h"
#include "platform/keys.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/text.h"

namespace {

int width_between(std::string_view text, size_t from, size_t to) {
    return text_width(text.substr(from, to - from));
}

// Chooses the first byte shown so that the cursor stands inside the field (at most one
// cell behind the shown text) and the field shows as much of the text as it can.
size_t scroll_offset(std::string_view text, size_t cursor, size_t offset, int cells) {
    if (offset > cursor)
        offset = cursor;
    while (offset < cursor && width_between(text, offset, cursor) > cells)
        offset = text_next(text, offset);
    // After a deletion the text may fit again from further left.
    while (offset > 0) {
        size_t previous = text_prev(text, offset);
        if (width_between(text, previous, text.size()) > cells)
            break;
        offset = previous;
    }
    return offset;
}

// The field's cells: from its column to one cell short of the window's right edge (the
// cursor may stand on that last cell, behind a text that fills the field).
int field_cells(const Window* window, int column) {
    int cells = window != nullptr ? window->width - column - 1 : 1;
    return cells > 1 ? cells : 1;
}
} // namespace

int edit_field(std::string& text, int column, int row, int max_length, Window* window,
               const std::function<void(int scan)>& other_key, bool moves) {
    int cells = field_cells(window, column);
    size_t limit = max_length > 0 ? static_cast<size_t>(max_length) : 0;
    window_put_attr(window, column, row, COLOR_FIELD, cells);

    const std::string initial = text;
    size_t cursor = text.size(); // byte index, always on a character boundary
    size_t offset = 0;           // first byte shown
    bool first_key = true;

    window_cursor(window);
    window_cursor_shape(window, 12, 13);
    window_cursor_visible(window, 1);
    // The window keeps its own colour between the writes: cells a resize adds take it.
    const int window_attr = window != nullptr ? window->text_attr : COLOR_FIELD;

    for (;;) {
        offset = scroll_offset(text, cursor, offset, cells);
        std::string shown(text, offset, std::string::npos);
        shown.resize(text_fit(shown, cells));
        int shown_cells = text_width(shown);
        shown.append(static_cast<size_t>(cells - shown_cells), ' ');
        window_set_attr(window, COLOR_FIELD);
        window_puts_at(window, column, row, shown.c_str());
        window_set_attr(window, window_attr);
        window_goto(window, column + width_between(text, offset, cursor), row);

        int scan = 0;
        int ch = message_read_key(&scan, true);
        if (ch == 0 && scan == KEYBOARD_SCAN_RESIZED) {
            // The box took the screen's new size: the field follows its width, the text
            // and the cursor stay.
            cells = field_cells(window, column);
            window_put_attr(window, column, row, COLOR_FIELD, cells);
            continue;
        }
        std::string typed = keyboard_last_key_text();
        bool pasted = !typed.empty() && keyboard_last_key_pasted();
        if (pasted)
            typed += keyboard_read_paste_rest();

        if (!typed.empty()) {
            // The first key typed replaces a pre-filled text. A text that does not fit
            // is refused whole: a paste, or a key at the limit, never goes in cut.
            bool replace = first_key;
            size_t kept = replace ? 0 : text.size();
            if (kept + typed.size() <= limit) {
                if (replace) {
                    text.clear();
                    cursor = 0;
                    offset = 0;
                }
                text.insert(cursor, typed);
                cursor += typed.size();
            } else if (pasted) {
                std::string notice =
                    "Too long: the field holds " + std::to_string(limit) + " bytes";
                show_message(notice.c_str());
            }
        } else if (ch == KEY_CHAR_BACKSPACE) {
            if (cursor > 0) {
                size_t previous = text_prev(text, cursor);
                text.erase(previous, cursor - previous);
                cursor = previous;
            }
        } else if (ch == KEY_CHAR_ENTER) {
            return 0;
        } else if (moves && (ch == KEY_CHAR_TAB || (ch == 0 && scan == KEY_SCAN_DOWN))) {
            return EDIT_FIELD_NEXT;
        } else if (moves && ch == 0 && (scan == KEY_SCAN_TAB || scan == KEY_SCAN_UP)) {
            return EDIT_FIELD_PREVIOUS;
        } else if (ch == KEY_CHAR_ESC) {
            text = initial;
            return -1;
        } else if (ch == 0) {
            if (scan == KEY_SCAN_LEFT) {
                cursor = text_prev(text, cursor);
            } else if (scan == KEY_SCAN_RIGHT) {
                cursor = text_next(text, cursor);
            } else if (scan == KEY_SCAN_HOME) {
                cursor = 0;
            } else if (scan == KEY_SCAN_END) {
                cursor = text.size();
            } else if (scan == KEY_SCAN_DEL && cursor < text.size()) {
                text.erase(cursor, text_next(text, cursor) - cursor);
            } else if (other_key) {
                other_key(scan);
                continue; // the text stays as typed: the next key goes on with it
            }
        }
        first_key = false;
    }
}
