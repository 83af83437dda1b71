// The screen model and the output queue: cell writes change the model and queue only the
// escape sequences for cells that changed; bytes from outside pass through libvterm so
// that the model keeps matching the terminal.
#include "textwin/screen.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include <vterm.h>

#include "platform/system.h"
#include "platform/terminal.h"
#include "textwin/text.h"

namespace {

// DECSCUSR parameters: the terminal's own shape, a steady block, a steady underline.
enum CursorShape { SHAPE_TERMINAL = 0, SHAPE_BLOCK = 2, SHAPE_UNDERLINE = 4 };

constexpr Cell BLANK = {U' ', 7};

// What the terminal is known to show of cursor and colours; -1 where not known. The
// colours are an IBM attribute (0 to 255) or a child pen (PEN_CODE_BASE + its index).
struct TerminalState {
    int col = -1;
    int row = -1;
    int attr = -1;
    int visible = -1;
    int shape = -1;
};

// A child pen, as the emulator reported it, packed into one key: the foreground colour in
// bits 0 to 25, the background in bits 26 to 51, the styles above. A colour is 0 for the
// terminal's default, PEN_INDEXED | index (the 16 colours and the 256 palette) or
// PEN_RGB | 0xRRGGBB.
constexpr uint64_t PEN_INDEXED = uint64_t{1} << 24;
constexpr uint64_t PEN_RGB = uint64_t{2} << 24;
constexpr int PEN_BG_SHIFT = 26;
constexpr int PEN_STYLE_SHIFT = 52;
constexpr uint64_t PEN_COLOUR_MASK = (uint64_t{1} << PEN_BG_SHIFT) - 1;
constexpr uint64_t STYLE_BOLD = 1;
constexpr uint64_t STYLE_ITALIC = 2;
constexpr uint64_t STYLE_BLINK = 4;
constexpr uint64_t STYLE_REVERSE = 8;
constexpr uint64_t STYLE_STRIKE = 16;
constexpr int STYLE_UNDERLINE_SHIFT = 5; // 2 bits: single, double, curly
constexpr int STYLE_FONT_SHIFT = 7;      // 4 bits: the alternative font 1 to 9
// The terminal state's colours for a cell in child pen i.
constexpr int PEN_CODE_BASE = 256;
// The pens a model may hold at once; cells past them take their nearest attribute.
constexpr size_t PEN_LIMIT = 0xFFFF;
// A table that has grown this large starts over when the model is next read back from
// the emulator (every cell of the model is then looked up anew).
constexpr size_t PEN_COMPACT_AT = 4096;

// The child pens in use: pen i is keys[i]; keys[0] stands for the attribute's own pen.
struct PenTable {
    std::vector<uint64_t> keys = {0};
    std::unordered_map<uint64_t, uint16_t> index;
};

struct Screen {
    int cols = 80;
    int rows = 25;
    std::vector<Cell> model;
    std::vector<uint8_t> changed; // scratch: one flag per column of the row being written
    int cursor_col = 0;
    int cursor_row = 0;
    bool cursor_visible = true;
    unsigned shape_start = SCREEN_TERMINAL_SHAPE_START;
    unsigned shape_end = SCREEN_TERMINAL_SHAPE_END;
    uint8_t fill_attr = 7;
    std::string out;
    bool detached = true;
    TerminalState term;
    PenTable pens;
    VTerm* vterm = nullptr;
    VTermScreen* vterm_screen = nullptr;
    bool vterm_cursor_visible = true;
    bool in_passthrough = false;
    // Since the passthrough began, nothing fed could have changed the emulator's modes
    // (scroll region, charsets, alternate screen...): the condition for skipping.
    bool relay_modes_untouched = true;
    int relay_scan_state = 0; // RelayScan state carried from one feed to the next
    std::string relay_pen;    // scratch: the SGR sequences of a skipped stretch
    // The start of a UTF-8 character that the last feed cut off; the emulator gets it
    // whole with the next feed, as it reads a character split between writes wrongly.
    std::string relay_carry;
};

Screen screen;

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

// The attribute of a blank console: light grey on black.
constexpr int DEFAULT_ATTR = 7;

// IBM colour index (0-7) to ANSI colour index: bits 0 and 2 exchanged.
int ansi_index(int ibm) {
    return ((ibm & 1) << 2) | (ibm & 2) | ((ibm & 4) >> 2);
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
    if (style & STYLE_STRIKE)
        out += ";9";
    const int font = static_cast<int>((style >> STYLE_FONT_SHIFT) & 0x0F);
    if (font > 0 && font <= 9) {
        out += ";";
        append_number(out, 10 + font);
    }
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

// Queues the changed cells of one row between lo and hi and clears their flags.
void emit_changed(int row, int lo, int hi) {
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
    if (hi >= lo)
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

// Writes all of data to fd 1, through interrupted and partial writes.
void write_all(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            system_retry([&] { return write(1, data.data() + done, data.size() - done); });
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p = {1, POLLOUT, 0};
            system_retry([&] { return poll(&p, 1, -1); });
        } else {
            return; // the terminal is gone; nothing more can be shown
        }
    }
}

int vterm_set_term_prop(VTermProp prop, VTermValue* value, void*) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
        screen.vterm_cursor_visible = value->boolean != 0;
    return 1;
}

void vterm_drop_output(const char*, size_t, void*) {}

const VTermScreenCallbacks VTERM_CALLBACKS = {
    nullptr, nullptr, nullptr, vterm_set_term_prop, nullptr, nullptr, nullptr, nullptr,
};

// Where the scanner of relayed bytes stands between two bytes.
enum RelayScanState { RELAY_GROUND, RELAY_ESCAPE, RELAY_CSI, RELAY_AFTER_C2 };

// What a scan of relayed bytes found.
struct RelayScan {
    bool plain;         // only text, CR, LF, TAB, BS, BEL and the SGR and EL sequences
    bool modes_touched; // something that may change the emulator's modes went by
};

// Scans relayed bytes from the carried state. Collects into pen the SGR sequences that
// end before byte `cut`. Stops at the first byte that may touch the emulator's modes.
RelayScan relay_scan(const char* bytes, size_t length, size_t cut, std::string* pen) {
    RelayScan result = {true, false};
    int state = screen.relay_scan_state;
    size_t sequence_start = 0;
    bool simple_parameters = true;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        switch (state) {
        case RELAY_AFTER_C2:
            state = RELAY_GROUND;
            if (byte >= 0x80 && byte <= 0x9F) {
                result.modes_touched = true; // a C1 control in UTF-8
                return result;
            }
            [[fallthrough]];
        case RELAY_GROUND:
            if (byte == 0x1B) {
                state = RELAY_ESCAPE;
                sequence_start = i;
            } else if (byte == 0xC2) {
                state = RELAY_AFTER_C2;
            } else if (byte < 0x20 && byte != '\r' && byte != '\n' && byte != '\t' &&
                       byte != '\b' && byte != '\a') {
                result.modes_touched = true; // SO, SI, CAN and the like
                return result;
            }
            break;
        case RELAY_ESCAPE:
            if (byte != '[') {
                result.modes_touched = true;
                return result;
            }
            state = RELAY_CSI;
            simple_parameters = true;
            break;
        case RELAY_CSI:
            if (byte >= 0x40 && byte <= 0x7E) {
                state = RELAY_GROUND;
                if (!simple_parameters) {
                    result.modes_touched = true; // private modes and the like
                    return result;
                }
                if (byte == 'm') {
                    if (i < cut && sequence_start <= i)
                        pen->append(bytes + sequence_start, i + 1 - sequence_start);
                } else if (byte != 'K') {
                    // Cursor movement and erasing leave the modes alone but end plainness.
                    if (!std::strchr("ABCDEFGHJXdf", byte)) {
                        result.modes_touched = true;
                        return result;
                    }
                    result.plain = false;
                }
            } else if ((byte >= '0' && byte <= '9') || byte == ';' || byte == ':') {
                // parameters
            } else {
                simple_parameters = false;
                if (byte < 0x20) {
                    result.modes_touched = true; // a control inside a sequence
                    return result;
                }
            }
            break;
        }
    }
    screen.relay_scan_state = state;
    return result;
}

// Where the emulator may start reading a plain stretch of relayed bytes: just after a
// CR LF that is followed by enough line feeds to scroll every row of the screen off
// twice. Returns 0 when there is no such place.
size_t relay_cut(const char* bytes, size_t length) {
    const int needed = 2 * screen.rows + 2;
    int feeds = 0;
    size_t end = length;
    while (end > 0) {
        const void* found = memrchr(bytes, '\n', end);
        if (!found)
            return 0;
        const size_t at = static_cast<size_t>(static_cast<const char*>(found) - bytes);
        if (feeds >= needed && at > 0 && bytes[at - 1] == '\r')
            return at + 1;
        ++feeds;
        end = at;
    }
    return 0;
}

// Bytes at the end of the relayed bytes that begin a UTF-8 character not yet complete.
size_t utf8_incomplete_tail(const char* bytes, size_t length) {
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char byte = static_cast<unsigned char>(bytes[length - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back ? back : 0;
    }
    return 0;
}

// Feeds the emulator bytes [from, length) of a relayed piece, joining a character cut
// off at the end of the last piece and holding back one cut off at the end of this one.
void relay_to_emulator(const char* bytes, size_t from, size_t length) {
    std::string& carry = screen.relay_carry;
    if (!carry.empty()) {
        // The continuation bytes at the start of this piece complete the character.
        const unsigned char lead = static_cast<unsigned char>(carry[0]);
        const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        size_t join = from;
        while (join < length && carry.size() < needed &&
               (static_cast<unsigned char>(bytes[join]) & 0xC0) == 0x80)
            carry.push_back(bytes[join++]);
        if (carry.size() < needed && join == length)
            return; // still not whole: wait for the next piece
        vterm_input_write(screen.vterm, carry.data(), carry.size());
        carry.clear();
        from = join;
    }
    const size_t hold = utf8_incomplete_tail(bytes + from, length - from);
    if (from < length - hold)
        vterm_input_write(screen.vterm, bytes + from, length - hold - from);
    carry.assign(bytes + length - hold, hold);
}

// Creates the emulator on first use and sizes it to the model.
void vterm_ensure() {
    if (!screen.vterm) {
        screen.vterm = vterm_new(screen.rows, screen.cols);
        vterm_set_utf8(screen.vterm, 1);
        vterm_output_set_callback(screen.vterm, vterm_drop_output, nullptr);
        screen.vterm_screen = vterm_obtain_screen(screen.vterm);
        vterm_screen_set_callbacks(screen.vterm_screen, &VTERM_CALLBACKS, nullptr);
        vterm_screen_enable_altscreen(screen.vterm_screen, 1);
        vterm_screen_reset(screen.vterm_screen, 1);
        return;
    }
    int rows = 0;
    int cols = 0;
    vterm_get_size(screen.vterm, &rows, &cols);
    if (rows != screen.rows || cols != screen.cols)
        vterm_set_size(screen.vterm, screen.rows, screen.cols);
}

// The nearest IBM colour to a colour the emulator holds.
int ibm_colour(const VTermColor& colour_in, bool bold, bool foreground) {
    VTermColor colour = colour_in;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return foreground ? 7 : 0;
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
        const int index = colour.indexed.idx;
        int ibm = ansi_index(index & 7) | (index & 8);
        if (foreground && bold)
            ibm |= 8; // bold with a dark colour shows bright on most terminals
        return ibm;
    }
    vterm_screen_convert_color_to_rgb(screen.vterm_screen, &colour);
    static constexpr uint8_t PALETTE[16][3] = {
        {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
        {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
        {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
        {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
    };
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; ++i) {
        const long dr = colour.rgb.red - PALETTE[i][0];
        const long dg = colour.rgb.green - PALETTE[i][1];
        const long db = colour.rgb.blue - PALETTE[i][2];
        const long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

// One colour of an emulator cell as a child pen holds it.
uint64_t pen_colour(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return 0;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return PEN_INDEXED | colour.indexed.idx;
    return PEN_RGB | (uint64_t{colour.rgb.red} << 16) | (uint64_t{colour.rgb.green} << 8) |
           colour.rgb.blue;
}

// The pen of an emulator cell, packed.
uint64_t pen_key(const VTermScreenCell& source) {
    const VTermScreenCellAttrs& a = source.attrs;
    uint64_t style = (a.bold ? STYLE_BOLD : 0) | (a.italic ? STYLE_ITALIC : 0) |
                     (a.blink ? STYLE_BLINK : 0) | (a.reverse ? STYLE_REVERSE : 0) |
                     (a.strike ? STYLE_STRIKE : 0);
    style |= uint64_t{a.underline} << STYLE_UNDERLINE_SHIFT;
    style |= uint64_t{a.font} << STYLE_FONT_SHIFT;
    return pen_colour(source.fg, true) | (pen_colour(source.bg, false) << PEN_BG_SHIFT) |
           (style << PEN_STYLE_SHIFT);
}

// The IBM attribute that a pen without styles shows exactly as, or -1. Light grey on
// black is sent as the terminal's defaults, so it stands for those, and only for those.
int exact_attr(uint64_t key) {
    if (key == 0)
        return DEFAULT_ATTR;
    const uint64_t fg = key & PEN_COLOUR_MASK;
    const uint64_t bg = (key >> PEN_BG_SHIFT) & PEN_COLOUR_MASK;
    if ((key >> PEN_STYLE_SHIFT) != 0 || !(fg & PEN_INDEXED) || !(bg & PEN_INDEXED))
        return -1;
    const int f = static_cast<int>(fg & 0xFF);
    const int b = static_cast<int>(bg & 0xFF);
    if (f >= 16 || b >= 16)
        return -1;
    const int attr = ((ansi_index(b & 7) | (b & 8)) << 4) | ansi_index(f & 7) | (f & 8);
    return attr == DEFAULT_ATTR ? -1 : attr;
}

// The child pen of a key, added to the table when new; 0 when the table is full.
uint16_t pen_for(uint64_t key) {
    PenTable& table = screen.pens;
    const auto found = table.index.find(key);
    if (found != table.index.end())
        return found->second;
    if (table.keys.size() > PEN_LIMIT - 1)
        return 0;
    const uint16_t pen = static_cast<uint16_t>(table.keys.size());
    table.keys.push_back(key);
    table.index.emplace(key, pen);
    return pen;
}

// Takes every cell, the cursor position and its visibility back from the emulator.
void vterm_read_back() {
    VTermState* state = vterm_obtain_state(screen.vterm);
    // Every cell of the model is looked up anew below: a table grown large starts over.
    if (screen.pens.keys.size() > PEN_COMPACT_AT) {
        screen.pens.keys.assign(1, 0);
        screen.pens.index.clear();
    }
    // Neighbouring cells mostly share their pen: the last one is kept at hand.
    bool have_last = false;
    uint64_t last_key = 0;
    uint8_t last_attr = 0;
    uint16_t last_pen = 0;
    for (int row = 0; row < screen.rows; ++row) {
        Cell* line = &screen.model[static_cast<size_t>(row) * screen.cols];
        for (int col = 0; col < screen.cols; ++col) {
            VTermScreenCell source;
            if (!vterm_screen_get_cell(screen.vterm_screen, VTermPos{row, col}, &source)) {
                line[col] = BLANK;
                continue;
            }
            // A cell nothing was written into (erased, or never touched) shows only the
            // background it was erased in, whatever styles the pen had then.
            const uint64_t key = source.chars[0] != 0
                                     ? pen_key(source)
                                     : pen_colour(source.bg, false) << PEN_BG_SHIFT;
            if (!have_last || key != last_key) {
                have_last = true;
                last_key = key;
                const int exact = exact_attr(key);
                last_pen = exact >= 0 ? 0 : pen_for(key);
                if (exact >= 0) {
                    last_attr = static_cast<uint8_t>(exact);
                } else {
                    // The nearest attribute, for whoever reads the cell's attr.
                    int fg = ibm_colour(source.fg, source.attrs.bold, true);
                    int bg = ibm_colour(source.bg, false, false);
                    if (source.attrs.reverse) {
                        const int swap = fg;
                        fg = bg;
                        bg = swap;
                    }
                    last_attr = static_cast<uint8_t>((bg << 4) | fg);
                }
            }
            const uint8_t attr = last_attr;
            const uint16_t pen = last_pen;
            char32_t ch = source.chars[0];
            if (ch == 0 || ch > 0x10FFFF)
                ch = U' ';
            // Every mark the emulator kept with the character (a Hangul syllable's vowel
            // and final consonant are two) is composed in where NFC composes it.
            for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && source.chars[i] != 0; ++i) {
                if (source.chars[i] > 0x10FFFF)
                    break;
                const char32_t composed = text_compose(ch, source.chars[i]);
                if (composed != 0)
                    ch = composed;
            }
            ch = text_display_char(ch);
            int width = text_char_width(ch);
            if (width == 0) {
                ch = U' ';
                width = 1;
            }
            if (source.width == 2 && col + 1 < screen.cols) {
                line[col] = {.ch = ch, .attr = attr, .pen = pen};
                line[col + 1] = {
                    .ch = width == 2 ? CELL_WIDE_TAIL : U' ', .attr = attr, .pen = pen};
                ++col;
                continue;
            }
            line[col] = {.ch = width == 2 ? U' ' : ch, .attr = attr, .pen = pen};
        }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    screen.cursor_col = pos.col < 0 ? 0 : (pos.col >= screen.cols ? screen.cols - 1 : pos.col);
    screen.cursor_row = pos.row < 0 ? 0 : (pos.row >= screen.rows ? screen.rows - 1 : pos.row);
    screen.cursor_visible = screen.vterm_cursor_visible;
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
    screen.detached = detached;
    screen.term = TerminalState{};
    screen.in_passthrough = false;
    vterm_ensure();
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
    if (!screen.in_passthrough)
        sync_cursor(false);
    if (screen.detached)
        return;
    write_all(screen.out);
    screen.out.clear();
}

const std::string& screen_pending_output() {
    return screen.out;
}

void screen_discard_output() {
    screen.out.clear();
}

// Takes a new terminal size and sends the whole model again.
void screen_resize(int cols, int rows) {
    if (cols < 1 || rows < 1)
        return;
    set_size(cols, rows);
    vterm_ensure();
    if (screen.in_passthrough)
        return; // a child owns the terminal; the model is read back at the end
    screen_repaint();
}

// Queues every cell of the model, from a terminal state taken as unknown (the cursor's
// visibility and shape too: whoever had the terminal may have changed them).
void screen_repaint() {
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
    vterm_ensure();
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
    vterm_screen_reset(screen.vterm_screen, 1);
    vterm_input_write(screen.vterm, load.data(), load.size());
    screen.in_passthrough = true;
    screen.relay_modes_untouched = true;
    screen.relay_scan_state = RELAY_GROUND;
    screen.relay_carry.clear();
}

void screen_passthrough_feed(const char* bytes, size_t length) {
    if (length == 0)
        return;
    if (!screen.in_passthrough) {
        screen_passthrough(bytes, length); // a feed on its own is a whole passthrough
        return;
    }
    screen.out.append(bytes, length);
    if (screen.relay_modes_untouched) {
        // Plain output that scrolls the whole screen away twice (a long listing, a
        // build log) leaves a screen that only its last lines make: the emulator skips
        // the stretch before them, keeping only its colour changes, so that relaying
        // costs little more than the terminal's own work.
        const bool from_ground = screen.relay_scan_state == RELAY_GROUND;
        const size_t cut = relay_cut(bytes, length);
        screen.relay_pen.clear();
        const RelayScan scan = relay_scan(bytes, length, cut, &screen.relay_pen);
        if (scan.modes_touched) {
            screen.relay_modes_untouched = false;
        } else if (scan.plain && from_ground && cut > 0) {
            screen.relay_pen += '\r';
            screen.relay_carry.clear(); // its character lies in the skipped stretch
            vterm_input_write(screen.vterm, screen.relay_pen.data(), screen.relay_pen.size());
            relay_to_emulator(bytes, cut, length);
            return;
        }
    }
    relay_to_emulator(bytes, 0, length);
}

// Takes the model back from the emulator; the terminal's state is unknown afterwards.
void screen_passthrough_end() {
    if (!screen.in_passthrough)
        return;
    screen.in_passthrough = false;
    if (!screen.relay_carry.empty()) {
        vterm_input_write(screen.vterm, screen.relay_carry.data(), screen.relay_carry.size());
        screen.relay_carry.clear();
    }
    vterm_read_back();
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
