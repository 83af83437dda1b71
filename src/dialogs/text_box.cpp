// The scrolling text box: a double-framed window, the title on its first row, the keys
// that move it on its last, and the text between them.
#include "dialogs/text_box.h"

#include <algorithm>
#include <string_view>

#include "dialogs/message.h"
#include "textwin/keyboard.h"
#include "textwin/text.h"
#include "textwin/window.h"

namespace {

constexpr int BOX_ATTR = 112;                                   // black on light grey
constexpr int TITLE_ATTR = 127;                                 // white on light grey
constexpr int BOX_X0 = 3, BOX_Y0 = 2, BOX_X1 = 76, BOX_Y1 = 21; // interior
constexpr int TEXT_ROWS = BOX_Y1 - BOX_Y0 - 1;                  // title and key rows off
constexpr const char* KEY_HINT = "Up Down PgUp PgDn Home End: scroll   Esc: close";

constexpr int SCAN_F1 = 0x3B, SCAN_F10 = 0x44;
constexpr int SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49;
constexpr int SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51;
constexpr int SCAN_CTRL_HOME = 0x77, SCAN_CTRL_END = 0x75;

// The text rows from line first on, each cut to the box's width and blanked behind.
void draw_text(Window* box, const std::vector<std::string>& lines, int first) {
    int width = BOX_X1 - BOX_X0 + 1;
    window_set_update(box, 0);
    for (int row = 0; row < TEXT_ROWS; row++) {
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

} // namespace

int text_box_scroll(int first, int count, int page_rows, int ch, int scan, bool* close) {
    *close = false;
    int last_first = std::max(0, count - page_rows);
    if (ch == 27 || (ch == 0 && (scan == SCAN_F1 || scan == SCAN_F10))) {
        *close = true;
        return first;
    }
    if (ch != 0)
        return first;
    switch (scan) {
    case SCAN_UP:
        first -= 1;
        break;
    case SCAN_DOWN:
        first += 1;
        break;
    case SCAN_PGUP:
        first -= page_rows;
        break;
    case SCAN_PGDN:
        first += page_rows;
        break;
    case SCAN_HOME:
    case SCAN_CTRL_HOME:
        first = 0;
        break;
    case SCAN_END:
    case SCAN_CTRL_END:
        first = last_first;
        break;
    default:
        break;
    }
    return std::clamp(first, 0, last_first);
}

void show_text_box(const std::string& title, const std::vector<std::string>& lines) {
    Window* box = window_create(BOX_X0, BOX_Y0, BOX_X1, BOX_Y1, 2, BOX_ATTR, BOX_ATTR);
    if (box == nullptr)
        return;
    window_set_wrap(box, 0);
    int width = BOX_X1 - BOX_X0 + 1;
    window_set_attr(box, TITLE_ATTR);
    std::string shown_title = title.substr(0, text_fit(title, width));
    window_puts_at(box, (width - text_width(shown_title)) / 2, 0, shown_title.c_str());
    window_set_attr(box, BOX_ATTR);
    window_puts_at(box, (width - text_width(KEY_HINT)) / 2, BOX_Y1 - BOX_Y0, KEY_HINT);
    int first = 0;
    draw_text(box, lines, first);
    window_open(box);
    int count = static_cast<int>(lines.size());
    for (;;) {
        int scan = 0;
        int ch = message_read_key(&scan);
        bool close = false;
        int next = text_box_scroll(first, count, TEXT_ROWS, ch, scan, &close);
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
