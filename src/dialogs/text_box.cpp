// The scrolling text box: a double-framed window, the title on its first row, the keys
// that move it on its last, and the text between them.
#include "dialogs/text_box.h"

#include <algorithm>
#include <string_view>

#include "dialogs/message.h"
#include "platform/keys.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"
#include "textwin/text.h"
#include "textwin/window.h"

namespace {

constexpr const char* KEY_HINT = "Up Down PgUp PgDn Home End: scroll   Esc: close";

// The rows of text between the title and the keys.
int text_rows(const Window* box) {
    return box->height - 2;
}

// The text rows from line first on, each cut to the box's width and blanked behind.
void draw_text(Window* box, const std::vector<std::string>& lines, int first) {
    int width = box->width;
    window_set_update(box, 0);
    for (int row = 0; row < text_rows(box); row++) {
        size_t index = static_cast<size_t>(first + row);
        std::string text;
        if (index < lines.size()) {
            std::string_view line = lines[index];
            text.assign(line.substr(0, text_fit(line, width - 1)));
        }
        window_puts_at(box, 1, row + 1, text.c_str());
        window_clear_eol(box, 1 + text_width(text), row + 1);
    }
    window_set_update(box, 1);
}

// The whole box: the title, the text from line first on and the keys' hint.
void draw_box(Window* box, const std::string& title, const std::vector<std::string>& lines,
              int first) {
    const int width = box->width;
    window_set_attr(box, COLOR_BOX);
    window_clear(box);
    window_set_attr(box, COLOR_BOX_TITLE);
    std::string shown_title = title.substr(0, text_fit(title, width));
    window_puts_at(box, (width - text_width(shown_title)) / 2, 0, shown_title.c_str());
    window_set_attr(box, COLOR_BOX);
    window_puts_at(box, (width - text_width(KEY_HINT)) / 2, box->height - 1, KEY_HINT);
    draw_text(box, lines, first);
}

} // namespace

int text_box_scroll(int first, int count, int page_rows, int ch, int scan, bool* close) {
    *close = false;
    int last_first = std::max(0, count - page_rows);
    if (ch == KEY_CHAR_ESC || (ch == 0 && (scan == KEY_SCAN_F1 || scan == KEY_SCAN_F10))) {
        *close = true;
        return first;
    }
    if (ch != 0)
        return first;
    switch (scan) {
    case KEY_SCAN_UP:
        first -= 1;
        break;
    case KEY_SCAN_DOWN:
        first += 1;
        break;
    case KEY_SCAN_PGUP:
        first -= page_rows;
        break;
    case KEY_SCAN_PGDN:
        first += page_rows;
        break;
    case KEY_SCAN_HOME:
    case KEY_SCAN_CTRL_HOME:
        first = 0;
        break;
    case KEY_SCAN_END:
    case KEY_SCAN_CTRL_END:
        first = last_first;
        break;
    default:
        break;
    }
    return std::clamp(first, 0, last_first);
}

void show_text_box(const std::string& title, const std::vector<std::string>& lines) {
    Window* box = window_create_placed({LAYOUT_PLACE_TEXT_BOX}, 2, COLOR_BOX, COLOR_BOX);
    if (box == nullptr)
        return;
    window_set_wrap(box, 0);
    int first = 0;
    const int count = static_cast<int>(lines.size());
    draw_box(box, title, lines, first);
    window_open(box);
    for (;;) {
        int scan = 0;
        int ch = message_read_key(&scan, true);
        if (ch == 0 && scan == KEYBOARD_SCAN_RESIZED) {
            // The box took the screen's new size: its rows are drawn for it.
            first = std::clamp(first, 0, std::max(0, count - text_rows(box)));
            draw_box(box, title, lines, first);
            continue;
        }
        bool close = false;
        int next = text_box_scroll(first, count, text_rows(box), ch, scan, &close);
        if (close || keyboard_shutdown_requested())
            break;
        if (next != first) {
            first = next;
            draw_text(box, lines, first);
        }
    }
    window_close(box);
    window_delete(box);
}
