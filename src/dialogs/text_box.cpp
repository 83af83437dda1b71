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

// The cells a box's text rows have: a blank at each side.
int text_cells(const Window* box) {
    return box->width - 2;
}

// Rows of text wrapped from the row `line` (holding `used` cells), whose words go on from
// column `first` and on the next rows from column `next`, none wider than width. The last
// row is left in line, unfinished.
void wrap_words(std::string_view text, int first, int next, int width, std::string* line, int* used,
                std::vector<std::string>* rows) {
    auto pad_to = [&](int column) {
        if (*used < column) {
            line->append(static_cast<size_t>(column - *used), ' ');
            *used = column;
        }
    };
    auto new_row = [&] {
        rows->push_back(*line);
        line->clear();
        *used = 0;
        pad_to(next);
    };
    pad_to(first);
    bool words_on_row = false;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            pos++;
            continue;
        }
        size_t end = text.find(' ', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        pos = end;
        const int cells = text_width(word);
        const int blank = words_on_row ? 1 : 0;
        if (cells + blank > width - *used && words_on_row) {
            new_row();
            words_on_row = false;
        }
        if (words_on_row) {
            line->push_back(' ');
            *used += 1;
        }
        // A word wider than a whole row is cut where the row ends.
        while (!word.empty() && text_width(word) > width - *used) {
            size_t cut = text_fit(word, width - *used);
            if (cut == 0)
                cut = text_next(word, 0);
            line->append(word.substr(0, cut));
            word.remove_prefix(cut);
            new_row();
            words_on_row = false;
        }
        if (!word.empty()) {
            line->append(word);
            *used += text_width(word);
            words_on_row = true;
        }
    }
}

} // namespace

std::vector<std::string> text_box_wrap(const std::vector<TextBoxParagraph>& paragraphs, int width) {
    width = std::max(width, 2);
    std::vector<std::string> rows;
    for (const TextBoxParagraph& paragraph : paragraphs) {
        const int indent = std::clamp(paragraph.indent, 0, width - 1);
        int hang = std::clamp(paragraph.hang, 0, width - 1);
        std::string line;
        int used = 0;
        if (!paragraph.term.empty()) {
            // Too little room beside the term: the text goes under it.
            if (width - hang < TEXT_BOX_MIN_BESIDE)
                hang = std::min(indent + 4, width - 1);
            wrap_words(paragraph.term, indent, indent, width, &line, &used, &rows);
            if (used + 2 > hang) {
                rows.push_back(line);
                line.clear();
                used = 0;
            }
            wrap_words(paragraph.text, hang, hang, width, &line, &used, &rows);
        } else {
            wrap_words(paragraph.text, indent, hang, width, &line, &used, &rows);
        }
        // Blanks that only led to nothing are not kept.
        if (paragraph.text.empty() && paragraph.term.empty())
            line.clear();
        rows.push_back(line);
    }
    return rows;
}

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

namespace {

// The box, until a key closes it: the lines given, or (paragraphs not null) the paragraphs
// wrapped to the box's width, again after each resize.
void run_text_box(const std::string& title, std::vector<std::string> lines,
                  const std::vector<TextBoxParagraph>* paragraphs) {
    Window* box = window_create_placed({LAYOUT_PLACE_TEXT_BOX}, 2, COLOR_BOX, COLOR_BOX);
    if (box == nullptr)
        return;
    window_set_wrap(box, 0);
    int first = 0;
    if (paragraphs != nullptr)
        lines = text_box_wrap(*paragraphs, text_cells(box));
    int count = static_cast<int>(lines.size());
    draw_box(box, title, lines, first);
    window_open(box);
    for (;;) {
        int scan = 0;
        int ch = message_read_key(&scan, true);
        if (ch == 0 && scan == KEYBOARD_SCAN_RESIZED) {
            // The box took the screen's new size: its rows are drawn for it.
            if (paragraphs != nullptr) {
                lines = text_box_wrap(*paragraphs, text_cells(box));
                count = static_cast<int>(lines.size());
            }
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

} // namespace

void show_text_box(const std::string& title, const std::vector<std::string>& lines) {
    run_text_box(title, lines, nullptr);
}

void show_text_box_wrapped(const std::string& title,
                           const std::vector<TextBoxParagraph>& paragraphs) {
    run_text_box(title, {}, &paragraphs);
}
