// A terminal of our own for the tests: libvterm fed with the bytes the screen layer
// queued, read back as text and colours, so that checks do not trust the layer's model.
#pragma once

#include <string>
#include <vterm.h>

#include "support/terminal_pen.h"
#include "textwin/screen.h"
#include "textwin/text.h"

struct TerminalView {
    VTerm* vt;
    VTermScreen* vts;
    int cols;
    int rows;
    int styles = 0; // dim and invisible, as terminal_pen.h follows them

    TerminalView(int c, int r) : cols(c), rows(r) {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        vts = vterm_obtain_screen(vt);
        vterm_screen_reset(vts, 1);
    }
    ~TerminalView() { vterm_free(vt); }
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // Feeds bytes, putting dim and invisible into the font number after each SGR.
    void feed(const std::string& bytes) {
        size_t fed = 0;
        for (size_t i = 0; i + 1 < bytes.size(); ++i) {
            if (bytes[i] != '\x1b' || bytes[i + 1] != '[')
                continue;
            size_t end = i + 2;
            while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') ||
                                          bytes[end] == ';' || bytes[end] == ':'))
                ++end;
            if (end == bytes.size() || bytes[end] != 'm')
                continue;
            vterm_input_write(vt, bytes.data() + fed, end + 1 - fed);
            fed = end + 1;
            styles = terminal_pen_styles_after(styles, bytes.substr(i + 2, end - i - 2));
            const std::string select = terminal_pen_select(styles);
            vterm_input_write(vt, select.data(), select.size());
            i = end;
        }
        vterm_input_write(vt, bytes.data() + fed, bytes.size() - fed);
    }
    // Feeds what the layer queued and empties the queue.
    void take_output() {
        feed(screen_pending_output());
        screen_discard_output();
    }
    VTermScreenCell cell(int col, int row) const {
        VTermScreenCell c;
        vterm_screen_get_cell(vts, VTermPos{row, col}, &c);
        return c;
    }
    // The row as UTF-8, one character per cell (wide characters once).
    std::string text(int row, int col = 0, int count = -1) const {
        std::string out;
        if (count < 0)
            count = cols - col;
        for (int x = col; x < col + count && x < cols; ++x) {
            const VTermScreenCell c = cell(x, row);
            if (c.chars[0] == 0xFFFFFFFFu)
                continue; // second half of a wide character
            char32_t ch = c.chars[0] ? c.chars[0] : U' ';
            if (c.chars[1] != 0 && text_compose(ch, c.chars[1]) != 0)
                ch = text_compose(ch, c.chars[1]);
            text_append_utf8(ch, out);
        }
        return out;
    }
    // The IBM attribute of a cell, from indexed colours; default colours count as 7 on 0.
    int attr(int col, int row) const {
        const VTermScreenCell c = cell(col, row);
        const auto ibm = [](const VTermColor& colour, int fallback, bool is_default) {
            if (is_default || !VTERM_COLOR_IS_INDEXED(&colour))
                return fallback;
            const int i = colour.indexed.idx;
            return (((i & 1) << 2) | (i & 2) | ((i & 4) >> 2)) | (i & 8);
        };
        const int fg = ibm(c.fg, 7, VTERM_COLOR_IS_DEFAULT_FG(&c.fg));
        const int bg = ibm(c.bg, 0, VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
        return (bg << 4) | fg;
    }
    // The pen of a cell as text, as terminal_pen_text gives it.
    std::string pen(int col, int row) const { return terminal_pen_text(cell(col, row)); }
    VTermPos cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
        return pos;
    }
};

// The screen model's row as UTF-8 (wide characters once).
inline std::string model_text(int row, int col = 0, int count = -1) {
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    if (count < 0)
        count = cols - col;
    std::string out;
    for (int x = col; x < col + count && x < cols; ++x) {
        Cell c;
        screen_read_cells(&c, x, row, 1);
        if (c.ch != CELL_WIDE_TAIL)
            text_append_utf8(c.ch, out);
    }
    return out;
}

inline int model_attr(int col, int row) {
    Cell c;
    screen_read_cells(&c, col, row, 1);
    return c.attr;
}
