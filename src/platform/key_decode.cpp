// Terminal bytes to PC keys: every escape sequence form that the terminals in use send
// (xterm, VTE, kitty, urxvt, tmux, screen, the Linux console) decodes to the character
// and scan code the PC keyboard gives for the same key; mouse reports, terminal answers
// and paste markers are read whole as events of their own. The sequences are read here; which
// key they name and that key's PC codes come from the tables in key_table.
#include "platform/key_decode.h"

#include <cstdint>

#include "platform/key_table.h"
#include "platform/keys.h"

namespace {

// The outcome of decoding one item inside the decoder.
struct Outcome {
    KeyDecodeStatus status;
    size_t consumed;
    KeyEvent event;
    bool has_key = false; // key holds a key whose PC codes are chosen last (after Alt)
    KeyPress key = {};
};

Outcome need_more() {
    return {KEY_DECODE_NEED_MORE, 0, {}};
}

Outcome ignored(size_t consumed) {
    KeyEvent event;
    event.type = KEY_EVENT_IGNORED;
    return {KEY_DECODE_MATCHED, consumed, event};
}

Outcome no_match(size_t consumed) {
    return {KEY_DECODE_NO_MATCH, consumed, {}};
}

Outcome typed(int ch, int scan, size_t consumed, char32_t codepoint = 0) {
    KeyEvent event;
    event.type = KEY_EVENT_KEY;
    event.ch = ch;
    event.scan = scan;
    event.codepoint = codepoint;
    return {KEY_DECODE_MATCHED, consumed, event};
}

Outcome reply(KeyReplyType type, int value, size_t consumed, int state = 0) {
    KeyEvent event;
    event.type = KEY_EVENT_REPLY;
    event.reply = type;
    event.reply_value = value;
    event.reply_state = state;
    return {KEY_DECODE_MATCHED, consumed, event};
}

// A decoded key whose PC codes wait until an Esc prefix has added Alt.
Outcome keyed(const KeyPress& key, size_t consumed) {
    Outcome outcome{KEY_DECODE_MATCHED, consumed, {}};
    outcome.has_key = true;
    outcome.key = key;
    return outcome;
}

Outcome marker(KeyEventType type, size_t consumed) {
    KeyEvent event;
    event.type = type;
    return {KEY_DECODE_MATCHED, consumed, event};
}

// Chooses the PC codes of a decoded key.
Outcome to_pc(const KeyPress& key, size_t consumed) {
    KeyCodes codes;
    if (!key_table_codes(key, &codes))
        return ignored(consumed);
    return typed(codes.ch, codes.scan, consumed, codes.codepoint);
}

// A single byte below 0x80 typed on its own (control characters included).
Outcome plain_byte(unsigned char byte, size_t consumed) {
    KeyPress key;
    switch (byte) {
    case 0x00:
        return typed(' ', KEY_SCAN_SPACE, consumed); // Ctrl-Space
    case 0x08:
    case 0x7F:
        key.special = KEY_SPECIAL_BACKSPACE;
        return to_pc(key, consumed);
    case 0x09:
        key.special = KEY_SPECIAL_TAB;
        return to_pc(key, consumed);
    case 0x0A:
        return typed(KEY_CHAR_CTRL_ENTER, KEY_SCAN_J,
                     consumed); // Ctrl-J (also what the key map calls Ctrl-Enter)
    case 0x0D:
        key.special = KEY_SPECIAL_ENTER;
        return to_pc(key, consumed);
    case 0x1B:
        key.special = KEY_SPECIAL_ESCAPE;
        return to_pc(key, consumed);
    case 0x1C:
        return typed(key_ctrl_char('\\'), KEY_SCAN_BACKSLASH, consumed);
    case 0x1D:
        return typed(key_ctrl_char(']'), KEY_SCAN_RIGHT_BRACKET, consumed);
    case 0x1E:
        return typed(key_ctrl_char('^'), KEY_SCAN_6, consumed);
    case 0x1F:
        return typed(key_ctrl_char('_'), KEY_SCAN_MINUS, consumed);
    default:
        break;
    }
    if (byte < 0x20)
        return typed(byte, KEY_SCAN_OF_LETTER[byte - 1], consumed);
    key.codepoint = byte;
    return to_pc(key, consumed);
}

// A byte typed with Alt (Esc prefix): control characters keep their key's meaning.
Outcome alt_byte(unsigned char byte, size_t consumed) {
    KeyPress key;
    key.mods = KEY_MOD_ALT;
    switch (byte) {
    case 0x08:
    case 0x7F:
        key.special = KEY_SPECIAL_BACKSPACE;
        return to_pc(key, consumed);
    case 0x09:
        // The Linux console (Debian keymap) sends Shift-Tab as Esc Tab.
        return typed(0, KEY_SCAN_TAB, consumed);
    case 0x0D:
        key.special = KEY_SPECIAL_ENTER;
        return to_pc(key, consumed);
    case 0x00:
        return typed(' ', KEY_SCAN_SPACE, consumed);
    default:
        break;
    }
    if (byte < 0x20) {
        if (byte >= 1 && byte <= 26)
            return typed(0, KEY_SCAN_OF_LETTER[byte - 1], consumed);
        return ignored(consumed);
    }
    key.codepoint = byte;
    return to_pc(key, consumed);
}

// Decodes UTF-8 from the start: a character above U+007F as one key.
Outcome utf8_char(const unsigned char* bytes, size_t length, bool no_more) {
    unsigned char lead = bytes[0];
    size_t needed;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 4;
        c = lead & 0x07;
    } else {
        return no_match(1);
    }
    for (size_t i = 1; i < needed; i++) {
        if (i >= length)
            return no_more ? no_match(i) : need_more();
        if ((bytes[i] & 0xC0) != 0x80)
            return no_match(i);
        c = (c << 6) | (bytes[i] & 0x3F);
    }
    bool overlong = (needed == 3 && c < 0x800) || (needed == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return no_match(needed);
    KeyPress key;
    key.codepoint = c;
    return to_pc(key, needed);
}

// The parsed parts of a control sequence: CSI, private marker, parameters, final.
struct ControlSequence {
    char marker = 0;        // '?', '>', '<' or '=' before the parameters, or 0
    int params[16][4] = {}; // parameters, each with up to 4 ':' sub-parameters
    bool present[16] = {};  // whether the parameter was given
    int count = 0;          // number of parameters (';'-separated)
    char intermediate = 0;  // the last intermediate byte, or 0
    char final = 0;
    bool overflow = false; // too many parameters, or a number too large
};

int param(const ControlSequence& seq, int index, int fallback) {
    if (index >= seq.count || !seq.present[index])
        return fallback;
    return seq.params[index][0];
}

int sub_param(const ControlSequence& seq, int index, int sub, int fallback) {
    if (index >= seq.count)
        return fallback;
    int value = seq.params[index][sub];
    return value > 0 ? value : fallback;
}

// Turns an xterm modifier parameter (1 + Shift 1 + Alt 2 + Ctrl 4, kitty adds Super 8,
// Hyper 16, Meta 32, Caps Lock 64, Num Lock 128) into our modifier bits; -1 when a
// modifier no PC key has is held.
int modifiers_of(int parameter) {
    if (parameter < 1)
        return 0;
    int bits = (parameter - 1) & ~(64 | 128);
    if (bits & ~7)
        return -1;
    return bits;
}

// A key given by its Unicode code and modifiers (kitty's CSI code;mods u and xterm's
// CSI 27;mods;code ~), mapped back to the key it stands for.
Outcome coded_key(int code, int mods, size_t consumed) {
    if (mods < 0 || code < 0)
        return ignored(consumed);
    KeyPress key;
    key.mods = mods;
    switch (code) {
    case 13:
        key.special = KEY_SPECIAL_ENTER;
        return keyed(key, consumed);
    case 9:
        key.special = KEY_SPECIAL_TAB;
        return keyed(key, consumed);
    case 8:
    case 127:
        key.special = KEY_SPECIAL_BACKSPACE;
        return keyed(key, consumed);
    case 27:
        key.special = KEY_SPECIAL_ESCAPE;
        return keyed(key, consumed);
    default:
        break;
    }
    if (code >= 57399 && code <= 57427) {
        // kitty's keypad keys.
        if (!key_table_kitty_keypad(code, &key))
            return ignored(consumed);
        return keyed(key, consumed);
    }
    if (code < 32 || code > 0x10FFFF || (code >= 0xE000 && code <= 0xF8FF) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return ignored(consumed); // kitty's other private codes: modifier keys, F13 up
    key.codepoint = static_cast<char32_t>(code);
    return keyed(key, consumed);
}

// Reads the parameters and intermediates of a control sequence from start; returns the
// index of its final byte, or length when it is not complete, or a negative value when
// a byte that no control sequence holds turns up (its index as -(index + 1)).
long parse_control(const unsigned char* bytes, size_t length, size_t start, ControlSequence* seq) {
    size_t i = start;
    if (i < length && bytes[i] >= 0x3C && bytes[i] <= 0x3F) {
        seq->marker = static_cast<char>(bytes[i]);
        i++;
    }
    bool in_param = false;
    int sub = 0;
    for (; i < length; i++) {
        unsigned char b = bytes[i];
        if (i - start > KEY_DECODE_MAX_SEQUENCE)
            return -static_cast<long>(i) - 1;
        if (b >= '0' && b <= '9') {
            if (seq->intermediate)
                return -static_cast<long>(i) - 1;
            if (!in_param) {
                if (seq->count >= 16) {
                    seq->overflow = true;
                } else {
                    seq->count++;
                }
                in_param = true;
                sub = 0;
            }
            if (!seq->overflow) {
                int& value = seq->params[seq->count - 1][sub];
                seq->present[seq->count - 1] = true;
                if (value > 1000000)
                    seq->overflow = true;
                else
                    value = value * 10 + (b - '0');
            }
        } else if (b == ';') {
            if (seq->intermediate)
                return -static_cast<long>(i) - 1;
            if (!in_param) {
                if (seq->count >= 16)
                    seq->overflow = true;
                else
                    seq->count++;
            }
            in_param = false;
        } else if (b == ':') {
            if (!in_param) {
                if (seq->count >= 16)
                    seq->overflow = true;
                else
                    seq->count++;
                in_param = true;
                sub = 0;
            }
            if (sub < 3)
                sub++;
            else
                seq->overflow = true;
        } else if (b >= 0x3C && b <= 0x3F) {
            return -static_cast<long>(i) - 1;
        } else if (b >= 0x20 && b <= 0x2F) {
            seq->intermediate = static_cast<char>(b);
        } else if (b >= 0x40 && b <= 0x7E) {
            seq->final = static_cast<char>(b);
            return static_cast<long>(i);
        } else {
            return -static_cast<long>(i) - 1;
        }
    }
    return static_cast<long>(length);
}

// A mouse report's button code (Cb, without X10's offset of 32): the button in the low two
// bits, Shift 4, Alt 8, Ctrl 16, motion 32, the wheel 64, buttons 8 to 11 at 128.
MouseReport mouse_of_code(int code, bool released) {
    MouseReport report;
    if (code & 4)
        report.mods |= KEY_MOD_SHIFT;
    if (code & 8)
        report.mods |= KEY_MOD_ALT;
    if (code & 16)
        report.mods |= KEY_MOD_CTRL;
    const int low = code & 3;
    switch (code & (64 | 128)) {
    case 0:
        report.button = low == 0   ? MOUSE_BUTTON_LEFT
                        : low == 1 ? MOUSE_BUTTON_MIDDLE
                        : low == 2 ? MOUSE_BUTTON_RIGHT
                                   : MOUSE_BUTTON_NONE;
        break;
    case 64:
        report.button = low == 0   ? MOUSE_WHEEL_UP
                        : low == 1 ? MOUSE_WHEEL_DOWN
                                   : MOUSE_BUTTON_OTHER;
        break;
    default:
        report.button = MOUSE_BUTTON_OTHER;
        break;
    }
    if (code & 32)
        report.action = MOUSE_MOTION;
    else if (released || report.button == MOUSE_BUTTON_NONE)
        report.action = MOUSE_RELEASE; // X10 says only "released" (low bits 3)
    return report;
}

Outcome mouse(const MouseReport& report, size_t consumed) {
    KeyEvent event;
    event.type = KEY_EVENT_MOUSE;
    event.mouse = report;
    return {KEY_DECODE_MATCHED, consumed, event};
}

// ESC [ M b x y: the X10 form, each of the three a byte offset by 32, cells counted from 1
// (so a byte of 0x21 is the first). A cell too far to be told in a byte comes as a byte
// below 0x21 from some terminals: no cell then.
Outcome x10_mouse(const unsigned char* bytes, size_t length, const KeyDecodeOptions& options,
                  size_t start) {
    const size_t end = start + 4;
    if (length < end)
        return options.no_more_bytes ? ignored(length) : need_more();
    MouseReport report = mouse_of_code((bytes[start + 1] - 32) & 0xFF, false);
    report.x = bytes[start + 2] > 0x20 ? bytes[start + 2] - 0x21 : -1;
    report.y = bytes[start + 3] > 0x20 ? bytes[start + 3] - 0x21 : -1;
    if (report.x < 0 || report.y < 0)
        report.x = report.y = -1;
    return mouse(report, end);
}

// ESC [ ...: keys with their modifiers, paste markers and terminal reports.
Outcome csi_sequence(const unsigned char* bytes, size_t length, const KeyDecodeOptions& options,
                     size_t start) {
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (start < length && bytes[start] == '[') {
        if (start + 1 >= length)
            return options.no_more_bytes ? ignored(length) : need_more();
        unsigned char f = bytes[start + 1];
        if (f >= 'A' && f <= 'E') {
            KeyPress key;
            key.special = KEY_SPECIAL_F1 + (f - 'A');
            return keyed(key, start + 2);
        }
        // Another final is a key no row knows; anything else begins the next input.
        return ignored(f >= 0x40 && f <= 0x7E ? start + 2 : start + 1);
    }
    if (start < length && bytes[start] == 'M')
        return x10_mouse(bytes, length, options, start);
    ControlSequence seq;
    long end = parse_control(bytes, length, start, &seq);
    if (end < 0) {
        size_t bad = static_cast<size_t>(-end - 1);
        if (bad == start)
            return alt_byte('[', start); // ESC [ then something else: Alt-[
        return ignored(bad);
    }
    // urxvt's Shift forms end in '$' (CSI 7$ Shift-Home): a '$' after at most one
    // number and no marker (reports have two) is the final itself.
    if (static_cast<size_t>(end) >= length && seq.intermediate == '$' && seq.marker == 0 &&
        seq.count <= 1 && length > start && bytes[length - 1] == '$') {
        KeyPress key;
        key.special = key_table_of_tilde(param(seq, 0, 0));
        key.mods = KEY_MOD_SHIFT;
        return key.special == KEY_SPECIAL_NONE ? ignored(length) : keyed(key, length);
    }
    if (static_cast<size_t>(end) >= length) {
        if (!options.no_more_bytes)
            return need_more();
        if (length == start)
            return alt_byte('[', start);
        return ignored(length);
    }
    size_t consumed = static_cast<size_t>(end) + 1;
    if (seq.intermediate == '$' && seq.marker == 0 && seq.count <= 1 && seq.final != 'y') {
        // CSI n $ followed by another byte that happened to be a final: take the '$'.
        size_t dollar = static_cast<size_t>(end);
        while (dollar > start && bytes[dollar] != '$')
            dollar--;
        KeyPress key;
        key.special = key_table_of_tilde(param(seq, 0, 0));
        key.mods = KEY_MOD_SHIFT;
        return key.special == KEY_SPECIAL_NONE ? ignored(dollar + 1) : keyed(key, dollar + 1);
    }
    if (seq.overflow)
        return ignored(consumed);
    char final = seq.final;
    if (seq.marker == '<' && (final == 'M' || final == 'm') && seq.intermediate == 0 &&
        seq.count == 3) {
        // CSI < b ; x ; y M (pressed, moved) or m (released): the SGR form, cells from 1.
        MouseReport report = mouse_of_code(param(seq, 0, 0), final == 'm');
        report.x = param(seq, 1, 0) - 1;
        report.y = param(seq, 2, 0) - 1;
        if (report.x < 0 || report.y < 0)
            report.x = report.y = -1;
        return mouse(report, consumed);
    }
    if (seq.marker != 0 || seq.intermediate != 0) {
        if (seq.marker == '?' && final == 'u' && seq.intermediate == 0)
            return reply(KEY_REPLY_KITTY_FLAGS, param(seq, 0, 0), consumed);
        if (seq.marker == '?' && final == 'c' && seq.intermediate == 0)
            return reply(KEY_REPLY_DEVICE_ATTRIBUTES, param(seq, 0, 0), consumed);
        if (seq.marker == '?' && final == 'y' && seq.intermediate == '$' && seq.count == 2)
            return reply(KEY_REPLY_PRIVATE_MODE, param(seq, 0, 0), consumed, param(seq, 1, 0));
        if (seq.marker == '>' && final == 'm' && seq.intermediate == 0)
            return reply(KEY_REPLY_MODIFY_KEYS, param(seq, 0, 0), consumed, param(seq, 1, 0));
        if (seq.marker == 0 && seq.intermediate == ' ')
            return ignored(consumed);
        return reply(KEY_REPLY_OTHER, 0, consumed);
    }
    KeyPress key;
    switch (final) {
    case '~': {
        int number = param(seq, 0, 0);
        if (number == 200)
            return marker(KEY_EVENT_PASTE_BEGIN, consumed);
        if (number == 201)
            return marker(KEY_EVENT_PASTE_END, consumed);
        if (number == 27 && seq.count >= 3)
            return coded_key(param(seq, 2, -1), modifiers_of(param(seq, 1, 1)), consumed);
        key.mods = modifiers_of(param(seq, 1, 1));
        key.special = key_table_of_tilde(number);
        if (key.special == KEY_SPECIAL_NONE) {
            key.special = key_table_shifted_of_tilde(number, options.linux_console);
            if (key.mods >= 0)
                key.mods |= KEY_MOD_SHIFT;
        }
        if (key.special == KEY_SPECIAL_NONE || key.mods < 0)
            return ignored(consumed);
        return keyed(key, consumed);
    }
    case '^':
    case '@':
        // urxvt: Ctrl (^) and Ctrl-Shift (@) forms of the ~ keys.
        key.special = key_table_of_tilde(param(seq, 0, 0));
        key.mods = KEY_MOD_CTRL | (final == '@' ? KEY_MOD_SHIFT : 0);
        if (key.special == KEY_SPECIAL_NONE)
            return ignored(consumed);
        return keyed(key, consumed);
    case 'u':
        if (sub_param(seq, 1, 1, 1) == 3)
            return ignored(consumed); // a key release (kitty reports them only when asked)
        return coded_key(param(seq, 0, -1), modifiers_of(param(seq, 1, 1)), consumed);
    case 'Z':
        return typed(0, KEY_SCAN_TAB, consumed); // Shift-Tab
    case 'a':
    case 'b':
    case 'c':
    case 'd':
        // urxvt's Shift-arrows.
        key.special = key_table_of_final(static_cast<char>(final - 0x20));
        key.mods = KEY_MOD_SHIFT;
        return keyed(key, consumed);
    case 'R':
        // Ctrl-F3 and the like (CSI 1;5R); a cursor report with another row is a reply.
        if (seq.count >= 2 && param(seq, 0, 1) != 1)
            return reply(KEY_REPLY_OTHER, 0, consumed);
        [[fallthrough]];
    default:
        key.special = key_table_of_final(final);
        if (key.special == KEY_SPECIAL_NONE)
            return ignored(consumed);
        key.mods = modifiers_of(param(seq, 1, 1));
        if (seq.count == 1 && param(seq, 0, 1) > 1)
            key.mods = modifiers_of(param(seq, 0, 1)); // old form CSI 5A
        if (key.mods < 0)
            return ignored(consumed);
        return keyed(key, consumed);
    }
}

// ESC O x: cursor keys in application mode, F1 to F4, the keypad in application mode,
// urxvt's Ctrl-arrows; an optional number before x is a modifier.
Outcome ss3_sequence(const unsigned char* bytes, size_t length, const KeyDecodeOptions& options,
                     size_t start) {
    size_t i = start;
    int modifier = 1;
    bool have_digits = false;
    while (i < length && bytes[i] >= '0' && bytes[i] <= '9' && i - start < 3) {
        modifier = (have_digits ? modifier * 10 : 0) + (bytes[i] - '0');
        have_digits = true;
        i++;
    }
    if (i >= length) {
        if (!options.no_more_bytes)
            return need_more();
        if (i == start)
            return alt_byte('O', start);
        return ignored(length);
    }
    unsigned char f = bytes[i];
    size_t consumed = i + 1;
    if (f < 0x40 || f > 0x7E) {
        if (i == start)
            return alt_byte('O', start);
        return ignored(i);
    }
    KeyPress key;
    key.mods = modifiers_of(modifier);
    if (key.mods < 0)
        return ignored(consumed);
    if (options.linux_console) {
        switch (f) {
        case 'l':
            key.special = KEY_SPECIAL_KP_PLUS;
            return keyed(key, consumed);
        case 'S':
            key.special = KEY_SPECIAL_KP_MINUS;
            return keyed(key, consumed);
        case 'R':
            key.special = KEY_SPECIAL_KP_STAR;
            return keyed(key, consumed);
        case 'Q':
            key.special = KEY_SPECIAL_KP_SLASH;
            return keyed(key, consumed);
        default:
            break;
        }
    }
    switch (f) {
    case 'M':
        key.special = KEY_SPECIAL_KP_ENTER;
        return keyed(key, consumed);
    case 'k':
        key.special = KEY_SPECIAL_KP_PLUS;
        return keyed(key, consumed);
    case 'm':
        key.special = KEY_SPECIAL_KP_MINUS;
        return keyed(key, consumed);
    case 'j':
        key.special = KEY_SPECIAL_KP_STAR;
        return keyed(key, consumed);
    case 'o':
        key.special = KEY_SPECIAL_KP_SLASH;
        return keyed(key, consumed);
    case 'l':
        return typed(',', KEY_SCAN_COMMA, consumed, ','); // keypad separator on xterm
    case 'a':
    case 'b':
    case 'c':
    case 'd':
        key.special = key_table_of_final(static_cast<char>(f - 0x20));
        key.mods |= KEY_MOD_CTRL;
        return keyed(key, consumed);
    default:
        break;
    }
    if (key_table_keypad_of_final(static_cast<char>(f), &key)) {
        key.mods = 0;
        return keyed(key, consumed);
    }
    key.special = key_table_of_final(static_cast<char>(f));
    if (key.special == KEY_SPECIAL_NONE)
        return ignored(consumed);
    return keyed(key, consumed);
}

// ESC P, ESC ] and ESC _: a terminal report running to ST (ESC \) or BEL.
Outcome string_sequence(const unsigned char* bytes, size_t length, const KeyDecodeOptions& options,
                        size_t start) {
    for (size_t i = start; i < length; i++) {
        if (i - start > KEY_DECODE_MAX_SEQUENCE)
            return ignored(i);
        if (bytes[i] == 0x07)
            return reply(KEY_REPLY_OTHER, 0, i + 1);
        if (bytes[i] == 0x1B) {
            if (i + 1 >= length)
                break;
            if (bytes[i + 1] == '\\')
                return reply(KEY_REPLY_OTHER, 0, i + 2);
        }
    }
    if (!options.no_more_bytes)
        return need_more();
    // Never finished: it was Alt with the introducer's key.
    return alt_byte(bytes[start - 1], start);
}

// Decodes one item; with alt_allowed an Esc may prefix another key as Alt.
Outcome decode(const unsigned char* bytes, size_t length, const KeyDecodeOptions& options,
               bool alt_allowed) {
    if (length == 0)
        return need_more();
    unsigned char first = bytes[0];
    if (first >= 0x80)
        return utf8_char(bytes, length, options.no_more_bytes);
    if (first != 0x1B)
        return plain_byte(first, 1);
    if (length == 1)
        return options.no_more_bytes ? plain_byte(0x1B, 1) : need_more();
    unsigned char second = bytes[1];
    switch (second) {
    case '[':
        return csi_sequence(bytes, length, options, 2);
    case 'O':
        return ss3_sequence(bytes, length, options, 2);
    case 'P':
    case ']':
    case '_':
        return string_sequence(bytes, length, options, 2);
    default:
        break;
    }
    if (!alt_allowed)
        return plain_byte(0x1B, 1);
    if (second == 0x1B) {
        // Esc Esc: Alt with a sequence (urxvt's Alt-F1 is ESC ESC [11~), or Alt-Esc.
        Outcome inner = decode(bytes + 1, length - 1, options, false);
        if (inner.status == KEY_DECODE_NEED_MORE)
            return inner;
        if (inner.status == KEY_DECODE_NO_MATCH ||
            (!inner.has_key && inner.event.type != KEY_EVENT_KEY)) {
            if (inner.event.type == KEY_EVENT_IGNORED && inner.status == KEY_DECODE_MATCHED)
                return ignored(inner.consumed + 1);
            return plain_byte(0x1B, 1); // an Esc, then a report or a paste
        }
        if (inner.consumed == 1)
            return typed(0, KEY_SCAN_ESC, 2); // Alt-Esc
        inner.consumed += 1;
        inner.key.mods |= KEY_MOD_ALT;
        return inner;
    }
    if (second >= 0x80) {
        Outcome inner = utf8_char(bytes + 1, length - 1, options.no_more_bytes);
        if (inner.status == KEY_DECODE_NEED_MORE)
            return inner;
        if (inner.status == KEY_DECODE_NO_MATCH)
            return plain_byte(0x1B, 1);
        return ignored(inner.consumed + 1);
    }
    return alt_byte(second, 2);
}

} // namespace

KeyDecodeStatus key_decode(const char* bytes, size_t length, const KeyDecodeOptions& options,
                           KeyEvent* event, size_t* consumed) {
    Outcome outcome = decode(reinterpret_cast<const unsigned char*>(bytes), length, options, true);
    if (outcome.status == KEY_DECODE_MATCHED && outcome.has_key)
        outcome = to_pc(outcome.key, outcome.consumed);
    *event = outcome.event;
    *consumed = outcome.status == KEY_DECODE_NEED_MORE ? 0 : outcome.consumed;
    return outcome.status;
}

bool key_decode_mouse_begun(const char* bytes, size_t length) {
    return length >= 3 && bytes[0] == '\033' && bytes[1] == '[' &&
           (bytes[2] == '<' || bytes[2] == 'M');
}

bool key_decode_console_ctrl(int* ch, int* scan) {
    if (*ch == KEY_CHAR_ENTER && *scan == KEY_SCAN_ENTER) {
        *ch = KEY_CHAR_CTRL_ENTER;
        return true;
    }
    if (*ch != 0)
        return false;
    switch (*scan) {
    case KEY_SCAN_PGUP:
        *scan = KEY_SCAN_CTRL_PGUP;
        return true;
    case KEY_SCAN_PGDN:
        *scan = KEY_SCAN_CTRL_PGDN;
        return true;
    case KEY_SCAN_HOME:
        *scan = KEY_SCAN_CTRL_HOME;
        return true;
    case KEY_SCAN_END:
        *scan = KEY_SCAN_CTRL_END;
        return true;
    default:
        return false;
    }
}

bool key_decode_after_escape(long long escape_ms, long long key_ms, int* ch, int* scan) {
    if (*ch != 0 || (*scan != KEY_SCAN_F1 && *scan != KEY_SCAN_F2 && *scan != KEY_SCAN_F7))
        return false;
    if (key_ms - escape_ms > KEY_ESCAPE_PREFIX_MS)
        return false;
    *scan += KEY_SCAN_ALT_F1 - KEY_SCAN_F1; // F1, F2, F7 to Alt-F1, Alt-F2, Alt-F7
    return true;
}
