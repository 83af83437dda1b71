// The screen model and the output queue: cell writes change the model and queue only the
// escape sequences for cells that changed; bytes from outside pass through the emulator
// (textwin/emulator.h) so that the model keeps matching the terminal.
#include "textwin/screen.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>
#include <vterm.h>

#include "platform/system.h"
#include "platform/terminal.h"
#include "textwin/emulator.h"
#include "textwin/screen_state.h"
#include "textwin/text.h"

Screen screen;

namespace {

// DECSCUSR parameters: the terminal's own shape, a steady block, a steady underline.
enum CursorShape { SHAPE_TERMINAL = 0, SHAPE_BLOCK = 2, SHAPE_UNDERLINE = 4 };

int width_of(const Cell& cell) {
    if (cell.ch == CELL_WIDE_TAIL)
        return 0;
    return text_char_width(cell.ch);
}

// Appends a non-negative number in decimal.
void append_number(std::string& out, int value) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && length < 11);
    while (length > 0)
        out.push_back(digits[--length]);
}

// The terminal state's colours that a cell asks for.
int colours_of(const Cell& cell) {
    return cell.pen != 0 ? PEN_CODE_BASE + cell.pen : cell.attr;
}

// Appends the SGR parameters of one colour of a child pen (nothing for the default, which
// the SGR 0 before it set). base is 30 for the foreground, 40 for the background. (Text
// is appended as strings here: push_back stays inlined on the program's own path.)
void append_pen_colour(std::string& out, uint64_t colour, int base) {
    if (colour & PEN_RGB) {
        out += ";";
        append_number(out, base + 8);
        out += ";2;";
        append_number(out, static_cast<int>((colour >> 16) & 0xFF));
        out += ";";
        append_number(out, static_cast<int>((colour >> 8) & 0xFF));
        out += ";";
        append_number(out, static_cast<int>(colour & 0xFF));
    } else if (colour & PEN_INDEXED) {
        const int index = static_cast<int>(colour & 0xFF);
        out += ";";
        if (index < 8) {
            append_number(out, base + index);
        } else if (index < 16) {
            append_number(out, base + 60 + index - 8);
        } else {
            append_number(out, base + 8);
            out += ";5;";
            append_number(out, index);
        }
    }
}

// Queues the SGR of a child pen: everything reset, then its styles and colours. Kept out
// of line: the program's own cells never come here, and their path stays as short.
[[gnu::noinline]] void emit_pen(std::string& out, TerminalState& t, uint16_t pen) {
    const int code = PEN_CODE_BASE + pen;
    if (t.attr == code)
        return;
    const uint64_t key = pen < screen.pens.keys.size() ? screen.pens.keys[pen] : 0;
    const uint64_t style = key >> PEN_STYLE_SHIFT;
    out += "\x1b[0";
    if (style & STYLE_BOLD)
        out += ";1";
    if (style & STYLE_DIM)
        out += ";2";
    if (style & STYLE_ITALIC)
        out += ";3";
    switch ((style >> STYLE_UNDERLINE_SHIFT) & 3) {
    case VTERM_UNDERLINE_SINGLE:
        out += ";4";
        break;
    case VTERM_UNDERLINE_DOUBLE:
        out += ";4:2";
        break;
    case VTERM_UNDERLINE_CURLY:
        out += ";4:3";
        break;
    default:
        break;
    }
    if (style & STYLE_BLINK)
        out += ";5";
    if (style & STYLE_REVERSE)
        out += ";7";
    if (style & STYLE_INVISIBLE)
        out += ";8";
    if (style & STYLE_STRIKE)
        out += ";9";
    append_pen_colour(out, key & PEN_COLOUR_MASK, 30);
    append_pen_colour(out, (key >> PEN_BG_SHIFT) & PEN_COLOUR_MASK, 40);
    out += "m";
    t.attr = code;
}

// Queues the SGR that switches the terminal from t.attr to attr.
void emit_sgr(std::string& out, TerminalState& t, uint8_t attr) {
    if (t.attr == attr)
        return;
    // Light grey on black is the console's own colour: it is sent as the terminal's
    // default colours, so that the blanks under the windows, the command line and what
    // commands print look as the terminal's theme makes them, also after the program ends.
    if (attr == DEFAULT_ATTR) {
        out += "\x1b[0m"; // SGR 0
        t.attr = attr;
        return;
    }
    const int fg = attr & 0x0F;
    const int bg = attr >> 4;
    // After an unknown state or a child pen, SGR 0 first: bold or underline must go.
    const bool unknown = t.attr < 0 || t.attr >= PEN_CODE_BASE;
    const bool fresh = unknown || t.attr == DEFAULT_ATTR;
    out += "\x1b[";
    if (unknown)
        out += "0;";
    bool first = true;
    if (fresh || (t.attr & 0x0F) != fg) {
        append_number(out, (fg < 8 ? 30 : 90) + ansi_index(fg & 7));
        first = false;
    }
    if (fresh || (t.attr >> 4) != bg) {
        if (!first)
            out.push_back(';');
        append_number(out, (bg < 8 ? 40 : 100) + ansi_index(bg & 7));
    }
    out.push_back('m');
    t.attr = attr;
}

// Queues CUP to (col, row), 0-based.
void emit_cup(std::string& out, TerminalState& t, int col, int row) {
    out += "\x1b[";
    if (row > 0 || col > 0)
        append_number(out, row + 1);
    if (col > 0) {
        out.push_back(';');
        append_number(out, col + 1);
    }
    out.push_back('H');
    t.col = col;
    t.row = row;
}

// Brings the terminal cursor to (col, row) of the given model row, by the cheapest of
// re-sending a few cells, CUF or CUP.
void emit_move(std::string& out, TerminalState& t, const Cell* line, int col, int row) {
    if (t.row == row && t.col == col)
        return;
    if (t.row == row && t.col >= 0 && col > t.col) {
        const int gap = col - t.col;
        bool resend = gap <= 3;
        for (int c = t.col; resend && c < col; ++c)
            resend = colours_of(line[c]) == t.attr && line[c].ch < 0x80 && line[c].ch >= 0x20;
        if (resend) {
            for (int c = t.col; c < col; ++c)
                out.push_back(static_cast<char>(line[c].ch));
        } else {
            out += "\x1b["; // CUF: cursor forward
            if (gap > 1)
                append_number(out, gap);
            out.push_back('C');
        }
        t.col = col;
        return;
    }
    emit_cup(out, t, col, row);
}

// Characters whose width terminals and our tables may not agree on: emoji and wide
// characters outside the long-settled East Asian blocks.
bool width_may_differ(char32_t ch) {
    if (ch < 0x1100)
        return false;
    if (ch >= 0x1F000)
        return ch < 0x20000 || ch > 0x3FFFD;
    const bool settled_wide = (ch >= 0x1100 && ch <= 0x115F) || (ch >= 0x2E80 && ch <= 0xA4CF) ||
                              (ch >= 0xAC00 && ch <= 0xD7A3) || (ch >= 0xF900 && ch <= 0xFAFF) ||
                              (ch >= 0xFE30 && ch <= 0xFE4F) || (ch >= 0xFF00 && ch <= 0xFF60) ||
                              (ch >= 0xFFE0 && ch <= 0xFFE6);
    return !settled_wide && text_char_width(ch) == 2;
}

// Queues the cell at (col, row) of the model; returns the cells it covered.
int emit_cell(std::string& out, TerminalState& t, int cols, const Cell* line, int col, int row) {
    const Cell& cell = line[col];
    const int width =
        (cell.ch != CELL_WIDE_TAIL && col + 1 < cols && line[col + 1].ch == CELL_WIDE_TAIL) ? 2 : 1;
    emit_move(out, t, line, col, row);
    if (cell.pen != 0)
        emit_pen(out, t, cell.pen);
    else
        emit_sgr(out, t, cell.attr);
    if (cell.ch == CELL_WIDE_TAIL)
        out.push_back(' '); // never happens with a sound model; keeps the count right
    else if (cell.ch < 0x80)
        out.push_back(static_cast<char>(cell.ch));
    else
        text_append_utf8(cell.ch, out);
    t.col += width;
    if (t.col >= cols)
        t.col = -1; // the terminal waits to wrap: its column is not to be trusted
    else if (width_may_differ(cell.ch))
        t.col = -1; // the terminal may count this one otherwise: place the next cell anew
    return width;
}

// Queues the changed cells of one row between lo and hi and clears their flags. Every cell
// the program draws comes through here, and its whole path (move, colours, the byte) is
// inlined into this loop: left to itself, the compiler inlines the one-byte appends or not
// depending on what else the file holds.
[[gnu::flatten]] void emit_changed(int row, int lo, int hi) {
    Cell* line = &screen.model[static_cast<size_t>(row) * screen.cols];
    int col = lo;
    while (col <= hi) {
        if (!screen.changed[col]) {
            ++col;
            continue;
        }
        int at = col;
        if (line[at].ch == CELL_WIDE_TAIL && at > 0)
            at -= 1; // a tail is drawn by sending its head
        col = at + emit_cell(screen.out, screen.term, screen.cols, line, at, row);
    }
    for (int c = lo; c <= hi; ++c)
        screen.changed[c] = 0;
}

// Writes a run of cells into the model (only where mask allows, when given) and queues
// what changed. Keeps wide characters whole: a half without its other half is a blank,
// and overwriting one half of a wide character blanks the other.
void write_run(const Cell* cells, const uint8_t* mask, int col, int row, int count) {
    if (row < 0 || row >= screen.rows || count < 1)
        return;
    int first = 0;
    if (col < 0) {
        first = -col;
        if (first >= count)
            return;
    }
    const int end = col + count < screen.cols ? col + count : screen.cols;
    Cell* line = &screen.model[static_cast<size_t>(row) * screen.cols];
    int lo = screen.cols;
    int hi = -1;
    const auto mark = [&](int c) {
        screen.changed[c] = 1;
        lo = c < lo ? c : lo;
        hi = c > hi ? c : hi;
    };
    for (int i = first; col + i < end; ++i) {
        if (mask && !mask[i])
            continue;
        const int c = col + i;
        const bool next_written = c + 1 < end && (!mask || mask[i + 1]);
        // The cell is copied whole and its character replaced: colours and pen go along.
        Cell cell = cells[i];
        if (cell.ch == CELL_WIDE_TAIL) {
            if (c > 0 && width_of(line[c - 1]) == 2) {
                cell = line[c - 1];
                cell.ch = CELL_WIDE_TAIL;
            } else {
                cell.ch = U' ';
            }
        } else {
            char32_t ch = text_display_char(cell.ch);
            int width = text_char_width(ch);
            if (width == 0)
                ch = U' ';
            if (width == 2) {
                const bool whole =
                    c + 1 < screen.cols && (next_written ? cells[i + 1].ch == CELL_WIDE_TAIL
                                                         : line[c + 1].ch == CELL_WIDE_TAIL);
                if (!whole)
                    ch = U' ';
            }
            cell.ch = ch;
        }
        const Cell old = line[c];
        if (cell.ch != CELL_WIDE_TAIL && old.ch == CELL_WIDE_TAIL && c > 0 &&
            width_of(line[c - 1]) == 2) {
            line[c - 1].ch = U' ';
            mark(c - 1);
        }
        if (width_of(old) == 2 && width_of(cell) != 2 && !next_written && c + 1 < screen.cols &&
            line[c + 1].ch == CELL_WIDE_TAIL) {
            line[c + 1].ch = U' ';
            mark(c + 1);
        }
        if (!(old == cell)) {
            line[c] = cell;
            mark(c);
        }
    }
    if (hi < lo)
        return;
    if (screen.repaint_owed) {
        for (int c = lo; c <= hi; ++c)
            screen.changed[c] = 0;
        return;
    }
    emit_changed(row, lo, hi);
}

// Which DECSCUSR the recorded shape asks for.
int shape_kind() {
    if (screen.shape_start == SCREEN_TERMINAL_SHAPE_START &&
        screen.shape_end == SCREEN_TERMINAL_SHAPE_END)
        return SHAPE_TERMINAL;
    // A cell has 16 scan lines; a shape starting in its lower half is an underline.
    return screen.shape_start >= 8 ? SHAPE_UNDERLINE : SHAPE_BLOCK;
}

// Queues what brings the terminal's cursor in line with the model: shape, position and
// visibility, each only when it differs. With force_position the position is set even
// for a hidden cursor.
void sync_cursor(bool force_position) {
    std::string& out = screen.out;
    TerminalState& t = screen.term;
    if (!screen.cursor_visible && t.visible != 0) {
        out += "\x1b[?25l"; // DECTCEM: hide
        t.visible = 0;
    }
    if (screen.cursor_visible || force_position) {
        if (t.col != screen.cursor_col || t.row != screen.cursor_row)
            emit_cup(out, t, screen.cursor_col, screen.cursor_row);
    }
    if (screen.cursor_visible) {
        const int kind = shape_kind();
        if (t.shape != kind) {
            out += "\x1b[";
            append_number(out, kind);
            out += " q"; // DECSCUSR
            t.shape = kind;
        }
        if (t.visible != 1) {
            out += "\x1b[?25h"; // DECTCEM: show
            t.visible = 1;
        }
    }
}

// The largest model kept. The size comes from the terminal, and a pseudo-terminal can be
// set to 65535 x 65535: the model, the window manager's copy and the emulator would then
// want hundreds of gigabytes. Cells past these limits are left to the terminal.
constexpr int MAX_COLS = 2048;
constexpr int MAX_ROWS = 1024;

// Takes a new size for the model: what fits is kept, new cells are blank.
void set_size(int cols, int rows) {
    cols = cols > MAX_COLS ? MAX_COLS : cols;
    rows = rows > MAX_ROWS ? MAX_ROWS : rows;
    std::vector<Cell> model(static_cast<size_t>(cols) * rows, BLANK);
    for (int row = 0; row < rows && row < screen.rows; ++row) {
        for (int col = 0; col < cols && col < screen.cols; ++col)
            model[static_cast<size_t>(row) * cols + col] =
                screen.model[static_cast<size_t>(row) * screen.cols + col];
        // A wide character cut by the new right edge loses its head too.
        Cell& last = model[static_cast<size_t>(row) * cols + cols - 1];
        if (width_of(last) == 2)
            last.ch = U' ';
        if (model[static_cast<size_t>(row) * cols].ch == CELL_WIDE_TAIL)
            model[static_cast<size_t>(row) * cols].ch = U' ';
    }
    screen.model.swap(model);
    screen.cols = cols;
    screen.rows = rows;
    screen.changed.assign(static_cast<size_t>(cols) + 1, 0);
    if (screen.cursor_col >= cols)
        screen.cursor_col = cols - 1;
    if (screen.cursor_row >= rows)
        screen.cursor_row = rows - 1;
}

// Starts the layer's state over at the given size.
void reset(int cols, int rows, bool detached) {
    screen.model.clear();
    screen.pens = PenTable{};
    screen.cols = 0;
    screen.rows = 0;
    set_size(cols, rows);
    screen.cursor_col = 0;
    screen.cursor_row = 0;
    screen.cursor_visible = true;
    screen.shape_start = SCREEN_TERMINAL_SHAPE_START;
    screen.shape_end = SCREEN_TERMINAL_SHAPE_END;
    screen.fill_attr = 7;
    screen.out.clear();
    screen.repaint_owed = false;
    screen.detached = detached;
    screen.term = TerminalState{};
    screen.in_passthrough = false;
    emulator_ensure();
}

} // namespace

// Sizes the model from the terminal and queues the scroll that keeps what it showed.
int screen_init() {
    int cols = 80;
    int rows = 25;
    terminal_size_of(STDOUT_FILENO, &cols, &rows);
    reset(cols, rows, false);
    // Push what the terminal shows into its scrollback: line feeds from the last row.
    TerminalState& t = screen.term;
    emit_cup(screen.out, t, 0, rows - 1);
    screen.out.append(static_cast<size_t>(rows), '\n');
    emit_cup(screen.out, t, 0, 0);
    t.shape = SHAPE_TERMINAL;
    return 1;
}

void screen_init_detached(int cols, int rows) {
    reset(cols > 0 ? cols : 80, rows > 0 ? rows : 25, true);
    screen.term.col = 0;
    screen.term.row = 0;
    screen.term.visible = 1;
    screen.term.shape = SHAPE_TERMINAL;
}

void screen_size(int* cols, int* rows) {
    *cols = screen.cols;
    *rows = screen.rows;
}

void screen_get_cursor_shape(int* start, int* end) {
    *start = static_cast<int>(screen.shape_start);
    *end = static_cast<int>(screen.shape_end);
}

void screen_set_cursor_shape(unsigned start, unsigned end) {
    if (start >= 32 || end >= 32)
        return;
    screen.shape_start = start;
    screen.shape_end = end;
    screen.cursor_visible = true;
}

void screen_hide_cursor() {
    screen.cursor_visible = false;
}

void screen_get_cursor_pos(int* col, int* row) {
    *col = screen.cursor_col;
    *row = screen.cursor_row;
}

void screen_set_cursor_pos(unsigned col, unsigned row) {
    if (col >= static_cast<unsigned>(screen.cols) || row >= static_cast<unsigned>(screen.rows))
        return;
    screen.cursor_col = static_cast<int>(col);
    screen.cursor_row = static_cast<int>(row);
}

void screen_read_cells(Cell* cells, int col, int row, int count) {
    for (int i = 0; i < count; ++i) {
        const int c = col + i;
        if (row < 0 || row >= screen.rows || c < 0 || c >= screen.cols)
            cells[i] = BLANK;
        else
            cells[i] = screen.model[static_cast<size_t>(row) * screen.cols + c];
    }
}

void screen_write_cells(const Cell* cells, int col, int row, int count) {
    write_run(cells, nullptr, col, row, count);
}

void screen_write_masked(const Cell* cells, const uint8_t* mask, int col, int row, int count) {
    write_run(cells, mask, col, row, count);
}

void screen_set_fill_attr(uint8_t attr) {
    screen.fill_attr = attr;
}

// Writes count copies of ch from the cursor on, row after row, up to the screen's end.
void screen_fill(char32_t ch, int count) {
    const bool wide = text_char_width(text_display_char(ch)) == 2;
    int col = screen.cursor_col;
    int row = screen.cursor_row;
    std::vector<Cell> run;
    while (count > 0 && row < screen.rows) {
        const int length = count < screen.cols - col ? count : screen.cols - col;
        run.assign(static_cast<size_t>(length), Cell{ch, screen.fill_attr});
        if (wide) {
            for (int i = 1; i < length; i += 2)
                run[i].ch = CELL_WIDE_TAIL;
        }
        write_run(run.data(), nullptr, col, row, length);
        count -= length;
        col = 0;
        ++row;
    }
}

void screen_put_char(char32_t ch, int col, int row, uint8_t attr) {
    if (col < 0 || row < 0 || col >= screen.cols || row >= screen.rows)
        return;
    screen_set_cursor_pos(static_cast<unsigned>(col), static_cast<unsigned>(row));
    screen.fill_attr = attr;
    screen_fill(ch, 1);
}

// Sends the queue with the cursor brought in line, in one write loop.
void screen_flush() {
    // While outside bytes run, the terminal's cursor is theirs: nothing of ours is added.
    if (!screen.in_passthrough) {
        if (screen.repaint_owed)
            screen_repaint();
        sync_cursor(false);
    }
    if (screen.detached)
        return;
    // A terminal that is gone takes nothing more; there is no one to tell.
    system_write_all(1, screen.out.data(), screen.out.size());
    screen.out.clear();
}

const std::string& screen_pending_output() {
    if (screen.repaint_owed && !screen.in_passthrough)
        screen_repaint();
    return screen.out;
}

void screen_discard_output() {
    screen.out.clear();
}

// Takes a new terminal size; the whole model goes to the terminal at the next flush, so
// that whatever is drawn for the new size before then is sent once, with the rest.
void screen_resize(int cols, int rows) {
    if (cols < 1 || rows < 1)
        return;
    set_size(cols, rows);
    emulator_ensure();
    if (screen.in_passthrough)
        return; // a child owns the terminal; the model is read back at the end
    screen.repaint_owed = true;
}

// Queues every cell of the model, from a terminal state taken as unknown (the cursor's
// visibility and shape too: whoever had the terminal may have changed them).
void screen_repaint() {
    screen.repaint_owed = false;
    screen.term.col = -1;
    screen.term.row = -1;
    screen.term.attr = -1;
    screen.term.visible = -1;
    screen.term.shape = -1;
    for (int row = 0; row < screen.rows; ++row) {
        for (int col = 0; col < screen.cols; ++col)
            screen.changed[col] = 1;
        emit_changed(row, 0, screen.cols - 1);
    }
}

// Loads the emulator with the model and hands the terminal to bytes from outside.
void screen_passthrough_begin() {
    if (screen.in_passthrough)
        return;
    // The terminal shows the model before the outside bytes go over it.
    if (screen.repaint_owed)
        screen_repaint();
    emulator_ensure();
    // The outside bytes start where the model's cursor is, in the terminal's own colours.
    sync_cursor(true);
    screen.out += "\x1b[0m"; // SGR 0
    screen.term.attr = -1;

    // Load the emulator with the model by feeding it a full repaint.
    std::string load;
    TerminalState t;
    for (int row = 0; row < screen.rows; ++row) {
        const Cell* line = &screen.model[static_cast<size_t>(row) * screen.cols];
        for (int col = 0; col < screen.cols;)
            col += emit_cell(load, t, screen.cols, line, col, row);
    }
    emit_cup(load, t, screen.cursor_col, screen.cursor_row);
    load += "\x1b[0m";
    load += screen.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
    emulator_begin(load);
    screen.in_passthrough = true;
}

void screen_passthrough_feed(const char* bytes, size_t length) {
    if (length == 0)
        return;
    if (!screen.in_passthrough) {
        screen_passthrough(bytes, length); // a feed on its own is a whole passthrough
        return;
    }
    screen.out.append(bytes, length);
    emulator_feed(bytes, length);
}

// Takes the model back from the emulator; the terminal's state is unknown afterwards.
void screen_passthrough_end() {
    if (!screen.in_passthrough)
        return;
    screen.in_passthrough = false;
    emulator_end();
    // The outside bytes may have left any position, colours and shape behind.
    screen.term.col = -1;
    screen.term.row = -1;
    screen.term.attr = -1;
    screen.term.shape = -1;
    screen.term.visible = screen.cursor_visible ? 1 : 0;
}

void screen_passthrough(const char* bytes, size_t length) {
    screen_passthrough_begin();
    screen_passthrough_feed(bytes, length);
    screen_passthrough_end();
}

void screen_queue_control(const std::string& sequence) {
    screen.out += sequence;
}

// Leaves the terminal with its own colours and cursor, at the model's cursor position.
void screen_release() {
    screen.out += "\x1b[0m"; // SGR 0
    screen.term.attr = -1;
    emit_cup(screen.out, screen.term, screen.cursor_col, screen.cursor_row);
    screen.out += "\x1b[?25h\x1b[0 q"; // DECTCEM show, DECSCUSR 0
    screen.term.visible = 1;
    screen.term.shape = SHAPE_TERMINAL;
    screen.cursor_visible = true;
    screen.shape_start = SCREEN_TERMINAL_SHAPE_START;
    screen.shape_end = SCREEN_TERMINAL_SHAPE_END;
}
