// A terminal of our own for the tests: libvterm fed with the bytes the screen layer
// queued, read back as text and colours, so that checks do not trust the layer's model.
#pragma once

#include <string>
#include <vterm.h>

#include "textwin/screen.h"
#include "textwin/text.h"

struct TerminalView {
    VTerm* vt;
    VTermScreen* vts;
    int cols;
    int rows;

    TerminalView(int c, int r) : cols(c), rows(r) {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        vts = vterm_obtain_screen(vt);
        vterm_screen_reset(vts, 1);
    }
    ~TerminalView() { vterm_free(vt); }
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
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
    // The pen of a cell as text: both colours (default, idxN or rgbR,G,B) and each style.
    std::string pen(int col, int row) const { return pen_text(cell(col, row)); }
    static std::string pen_text(const VTermScreenCell& c) {
        const auto colour = [](const VTermColor& k, bool is_default) {
            if (is_default)
                return std::string("default");
            if (VTERM_COLOR_IS_INDEXED(&k))
                return "idx" + std::to_string(k.indexed.idx);
            return "rgb" + std::to_string(k.rgb.red) + "," + std::to_string(k.rgb.green) + "," +
                   std::to_string(k.rgb.blue);
        };
        std::string text = "fg=" + colour(c.fg, VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) +
                           " bg=" + colour(c.bg, VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
        if (c.attrs.bold)
            text += " bold";
        if (c.attrs.italic)
            text += " italic";
        if (c.attrs.underline)
            text += " underline" + std::to_string(c.attrs.underline);
        if (c.attrs.blink)
            text += " blink";
        if (c.attrs.reverse)
            text += " reverse";
        if (c.attrs.strike)
            text += " strike";
        if (c.attrs.font)
            text += " font" + std::to_string(c.attrs.font);
        return text;
    }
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
