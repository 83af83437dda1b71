// The emulator copy of child output: relayed bytes are fed to libvterm, loaded with the
// screen model beforehand, and the model is read back from it afterwards; cells in
// colours or styles no attribute can say keep a child pen.
#include "textwin/emulator.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>
#include <vterm.h>

#include "textwin/feed_scan.h"
#include "textwin/screen_state.h"
#include "textwin/text.h"

namespace {

// The emulator and the scanner of relayed bytes.
struct Emulator {
    VTerm* vterm = nullptr;
    VTermScreen* vterm_screen = nullptr;
    bool vterm_cursor_visible = true;
    FeedScan feed_scan; // where the emulator's reading of the bytes fed to it stands
    bool escape_held = false; // an ESC inside a string, not yet written (emulator_input)
    std::string input;        // scratch: one write to the emulator
    std::string repeated;     // scratch: the text that stands for a REP
    // Since the passthrough began, nothing fed could have changed the emulator's modes
    // (scroll region, charsets, alternate screen...): the condition for skipping.
    bool relay_modes_untouched = true;
    int relay_scan_state = 0; // RelayScan state carried from one feed to the next
    std::string relay_pen;    // scratch: the SGR sequences of a skipped stretch
    // The start of a UTF-8 character that the last feed cut off; the emulator gets it
    // whole with the next feed, as it reads a character split between writes wrongly.
    std::string relay_carry;
};

Emulator emulator;

int vterm_set_term_prop(VTermProp prop, VTermValue* value, void*) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
        emulator.vterm_cursor_visible = value->boolean != 0;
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
    int state = emulator.relay_scan_state;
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
                    if (i < cut && sequence_start <= i) {
                        // An SGR that begins with a reset makes the pen anew: what came
                        // before it no longer counts.
                        size_t digit = sequence_start + 2;
                        while (digit < i && bytes[digit] == '0')
                            ++digit;
                        if (sequence_start + 2 <= i &&
                            (bytes[digit] == ';' || bytes[digit] == ':' || digit == i))
                            pen->clear();
                        pen->append(bytes + sequence_start, i + 1 - sequence_start);
                    }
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
    emulator.relay_scan_state = state;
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

// The scanner and the emulator's parser start anew on ground: a CAN ends whatever
// sequence or string was open.
void restart_scan() {
    emulator.feed_scan = FeedScan{};
    emulator.escape_held = false;
    vterm_input_write(emulator.vterm, "\x18", 1);
}

// Puts the emulator's cursor back on its screen where it stands off it: a CSI that
// changes nothing else (DA with an argument of 1, which asks for no answer) ends with the
// emulator bounding the cursor by the screen or the scroll region.
void keep_cursor_on_screen() {
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(emulator.vterm), &cursor);
    if (cursor.row >= 0 && cursor.row < screen.rows && cursor.col >= 0 && cursor.col < screen.cols)
        return;
    vterm_input_write(emulator.vterm, "\x1b[1c", 4);
}

// Writes bytes to the emulator, after an ESC held back from inside a string, written
// together with the first of them. The emulator then gets the string's end in a write of
// its own and forgets what the string said; we take nothing from a string (titles,
// status requests), so only the end matters. Every write ends in a NUL, which the
// emulator skips wherever it comes: its reader of text makes room for one character a
// byte up to the end of the write, but writes two for one byte where a character cut off
// by a control was left unfinished before it (U+FFFD, then the byte's own); the NUL is
// the room for that one more.
void emulator_input(const char* bytes, size_t length) {
    if (length == 0)
        return;
    std::string& input = emulator.input;
    input.clear();
    if (emulator.escape_held) {
        emulator.escape_held = false;
        input += '\x1b';
    }
    input.append(bytes, length);
    input += '\0';
    vterm_input_write(emulator.vterm, input.data(), input.size());
}

// Feeds the emulator, mending its limits on the way, where the scanner stops:
// - It keeps no dim and no invisible in its cells, but it keeps a font number that no
//   terminal of ours shows: after each SGR that changes either, or selects a font, the
//   font is set to carry them (SGR 10 + dim + 2 * invisible), so that they move with their
//   cells through scrolling, erasing and the cursor's saved pen.
// - A CSI with more than sixteen arguments would make it write past its own array (and
//   crash): it gets the first sixteen, as it means to keep.
// - It reads the ESC \ that ends a string past the bytes it was given unless it gets the
//   two bytes in one write: an ESC inside a string is held back until the byte after it,
//   and a control between the two is left out.
// - Text that it would read as a C1 control printed one column to the left (even before
//   the first column) is left out.
// - Its REP is written as the repeated text.
// - A cursor that ESC 8 puts off a screen made smaller since ESC 7 is put back on it.
// - On a screen one column wide, text from 0x80 on is left out: it wrote a wide character
//   past the row.
void emulator_write(const char* bytes, size_t length) {
    VTermState* state = vterm_obtain_state(emulator.vterm);
    emulator.feed_scan.narrow = screen.cols < 2;
    while (length > 0) {
        const FeedScanResult found = feed_scan_next(&emulator.feed_scan, bytes, length);
        const size_t at = found.offset;
        if (found.stop == FEED_SCAN_END) {
            emulator_input(bytes, length);
            return;
        }
        emulator_input(bytes, at);
        if (found.stop == FEED_SCAN_STRING_ESCAPE) {
            emulator.escape_held = true;
        } else if (found.stop == FEED_SCAN_RESTORE) {
            emulator_input(bytes + at, 1);
            keep_cursor_on_screen();
        } else if (found.stop == FEED_SCAN_REPEAT) {
            // The REP's CSI is cancelled (CAN) and its character written as text, no
            // more times than the screen has cells.
            emulator_input("\x18", 1);
            const FeedScan& scan = emulator.feed_scan;
            std::string& text = emulator.repeated;
            text.clear();
            const int cells = screen.rows * screen.cols;
            const int times = scan.last_size > 0 ? std::min(feed_scan_repeat(&scan), cells) : 0;
            for (int i = 0; i < times; ++i)
                text.append(scan.last, static_cast<size_t>(scan.last_size));
            if (!text.empty())
                emulator_write(text.data(), text.size()); // scanned as text of its own
        } else if (found.stop == FEED_SCAN_STYLES) {
            // The SGR's last byte was held back until the styles before it were read.
            VTermValue font;
            vterm_state_get_penattr(state, VTERM_ATTR_FONT, &font);
            const int before = font.number >= 0 && font.number <= 3 ? font.number : 0;
            emulator_input(bytes + at, 1);
            const int styles = feed_scan_styles(&emulator.feed_scan, before);
            vterm_state_get_penattr(state, VTERM_ATTR_FONT, &font);
            if (font.number != styles) {
                const char select[] = {'\x1b', '[', '1', static_cast<char>('0' + styles), 'm'};
                vterm_input_write(emulator.vterm, select, sizeof select); // SGR 10 to 13
            }
        }
        bytes += at + 1;
        length -= at + 1;
    }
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
    std::string& carry = emulator.relay_carry;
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
        emulator_write(carry.data(), carry.size());
        carry.clear();
        from = join;
    }
    const size_t hold = utf8_incomplete_tail(bytes + from, length - from);
    if (from < length - hold)
        emulator_write(bytes + from, length - hold - from);
    carry.assign(bytes + length - hold, hold);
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
    vterm_screen_convert_color_to_rgb(emulator.vterm_screen, &colour);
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
    // The font number carries what the emulator itself does not keep (see emulator_write).
    style |= (a.font & FEED_EXTRA_DIM ? STYLE_DIM : 0) |
             (a.font & FEED_EXTRA_INVISIBLE ? STYLE_INVISIBLE : 0);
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
    VTermState* state = vterm_obtain_state(emulator.vterm);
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
            if (!vterm_screen_get_cell(emulator.vterm_screen, VTermPos{row, col}, &source)) {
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
    screen.cursor_visible = emulator.vterm_cursor_visible;
}

} // namespace

// Creates the emulator on first use and sizes it to the model.
void emulator_ensure() {
    if (!emulator.vterm) {
        emulator.vterm = vterm_new(screen.rows, screen.cols);
        vterm_set_utf8(emulator.vterm, 1);
        vterm_output_set_callback(emulator.vterm, vterm_drop_output, nullptr);
        emulator.vterm_screen = vterm_obtain_screen(emulator.vterm);
        vterm_screen_set_callbacks(emulator.vterm_screen, &VTERM_CALLBACKS, nullptr);
        vterm_screen_enable_altscreen(emulator.vterm_screen, 1);
        vterm_screen_reset(emulator.vterm_screen, 1);
        return;
    }
    int rows = 0;
    int cols = 0;
    vterm_get_size(emulator.vterm, &rows, &cols);
    if (rows == screen.rows && cols == screen.cols)
        return;
    vterm_set_size(emulator.vterm, screen.rows, screen.cols);
    // Made smaller with rows written below the cursor, the emulator moves the cursor up by
    // the rows it pushes off the top, also to before the first row, where it would lose
    // what follows and read before its own arrays: the cursor is put back on the screen
    // then (a sequence cut off by the resize is dropped with it: CAN).
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(emulator.vterm), &cursor);
    if (cursor.row < 0) {
        restart_scan();
        keep_cursor_on_screen();
    }
}

// Loads the emulator by feeding it the full repaint of the model.
void emulator_begin(const std::string& load) {
    vterm_screen_reset(emulator.vterm_screen, 1);
    restart_scan(); // the last child may have left a sequence or a string open
    emulator_write(load.data(), load.size());
    emulator.relay_modes_untouched = true;
    emulator.relay_scan_state = RELAY_GROUND;
    emulator.relay_carry.clear();
}

void emulator_feed(const char* bytes, size_t length) {
    if (emulator.relay_modes_untouched) {
        // Plain output that scrolls the whole screen away twice (a long listing, a
        // build log) leaves a screen that only its last lines make: the emulator skips
        // the stretch before them, keeping only its colour changes, so that relaying
        // costs little more than the terminal's own work.
        const bool from_ground = emulator.relay_scan_state == RELAY_GROUND;
        const size_t cut = relay_cut(bytes, length);
        emulator.relay_pen.clear();
        const RelayScan scan = relay_scan(bytes, length, cut, &emulator.relay_pen);
        if (scan.modes_touched) {
            emulator.relay_modes_untouched = false;
        } else if (scan.plain && from_ground && cut > 0) {
            emulator.relay_pen += '\r';
            emulator.relay_carry.clear(); // its character lies in the skipped stretch
            emulator_write(emulator.relay_pen.data(), emulator.relay_pen.size());
            relay_to_emulator(bytes, cut, length);
            return;
        }
    }
    relay_to_emulator(bytes, 0, length);
}

// Feeds a character still held back and takes the model back from the emulator.
void emulator_end() {
    if (!emulator.relay_carry.empty()) {
        emulator_write(emulator.relay_carry.data(), emulator.relay_carry.size());
        emulator.relay_carry.clear();
    }
    vterm_read_back();
}
