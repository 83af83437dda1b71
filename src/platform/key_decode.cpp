// Terminal bytes to PC keys: every escape sequence form that the terminals in use send
// (xterm, VTE, kitty, urxvt, tmux, screen, the Linux console) decodes to the character
// and scan code the PC keyboard gives for the same key.
#include "platform/key_decode.h"

#include <cstdint>

namespace {

enum Modifier { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4 };

// Keys that are not characters, as the decoder sees them before the PC codes are chosen.
enum SpecialKey {
    SK_NONE,
    SK_UP,
    SK_DOWN,
    SK_LEFT,
    SK_RIGHT,
    SK_HOME,
    SK_END,
    SK_PGUP,
    SK_PGDN,
    SK_INS,
    SK_DEL,
    SK_CENTER, // keypad 5 without Num Lock
    SK_F1,     // SK_F1 + n - 1 is Fn, up to F12
    SK_F12 = SK_F1 + 11,
    SK_ENTER,
    SK_KP_ENTER,
    SK_TAB,
    SK_BACKSPACE,
    SK_ESCAPE,
    SK_KP_PLUS,
    SK_KP_MINUS,
    SK_KP_STAR,
    SK_KP_SLASH,
};

// PC codes of a special key without and with Shift, Ctrl and Alt (character, scan).
struct PcCodes {
    int key;
    uint8_t plain_ch, plain_scan, shift_ch, shift_scan, ctrl_ch, ctrl_scan, alt_ch, alt_scan;
};

constexpr PcCodes PC_TABLE[] = {
    {SK_UP, 0, 0x48, 0, 0x48, 0, 0x8D, 0, 0x98},
    {SK_DOWN, 0, 0x50, 0, 0x50, 0, 0x91, 0, 0xA0},
    {SK_LEFT, 0, 0x4B, 0, 0x4B, 0, 0x73, 0, 0x9B},
    {SK_RIGHT, 0, 0x4D, 0, 0x4D, 0, 0x74, 0, 0x9D},
    {SK_HOME, 0, 0x47, 0, 0x47, 0, 0x77, 0, 0x97},
    {SK_END, 0, 0x4F, 0, 0x4F, 0, 0x75, 0, 0x9F},
    {SK_PGUP, 0, 0x49, 0, 0x49, 0, 0x84, 0, 0x99},
    {SK_PGDN, 0, 0x51, 0, 0x51, 0, 0x76, 0, 0xA1},
    {SK_INS, 0, 0x52, 0, 0x52, 0, 0x92, 0, 0xA2},
    {SK_DEL, 0, 0x53, 0, 0x53, 0, 0x93, 0, 0xA3},
    {SK_CENTER, 0, 0x4C, 0, 0x4C, 0, 0x8F, 0, 0x4C},
    {SK_F1 + 10, 0, 0x85, 0, 0x87, 0, 0x89, 0, 0x8B},
    {SK_F12, 0, 0x86, 0, 0x88, 0, 0x8A, 0, 0x8C},
    {SK_ENTER, 13, 0x1C, 13, 0x1C, 10, 0x1C, 0, 0x1C},
    {SK_KP_ENTER, 13, 0xE0, 13, 0xE0, 10, 0xE0, 0, 0xA6},
    {SK_TAB, 9, 0x0F, 0, 0x0F, 0, 0x94, 0, 0xA5},
    {SK_BACKSPACE, 8, 0x0E, 8, 0x0E, 0x7F, 0x0E, 0, 0x0E},
    {SK_ESCAPE, 27, 0x01, 27, 0x01, 27, 0x01, 0, 0x01},
    {SK_KP_PLUS, '+', 0x4E, '+', 0x4E, 0, 0x90, 0, 0x4E},
    {SK_KP_MINUS, '-', 0x4A, '-', 0x4A, 0, 0x8E, 0, 0x4A},
    {SK_KP_STAR, '*', 0x37, '*', 0x37, 0, 0x96, 0, 0x37},
    {SK_KP_SLASH, '/', 0xE0, '/', 0xE0, 0, 0x95, 0, 0xA4},
};

// Scan codes of the letters a to z on the PC keyboard.
constexpr uint8_t LETTER_SCAN[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Unshifted and shifted characters of the other US keys, with their scan code.
struct CharKey {
    char plain, shifted;
    uint8_t scan;
};
constexpr CharKey CHAR_KEYS[] = {
    {'1', '!', 0x02},  {'2', '@', 0x03}, {'3', '#', 0x04},  {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07},  {'7', '&', 0x08}, {'8', '*', 0x09},  {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C},  {'=', '+', 0x0D}, {'[', '{', 0x1A},  {']', '}', 0x1B}, {';', ':', 0x27},
    {'\'', '"', 0x28}, {'`', '~', 0x29}, {'\\', '|', 0x2B}, {',', '<', 0x33}, {'.', '>', 0x34},
    {'/', '?', 0x35},  {' ', ' ', 0x39},
};

// Keypad keys in application mode (SS3 final) and their characters and scan codes.
struct KeypadKey {
    char final;
    char ch;
    uint8_t scan;
};
constexpr KeypadKey KEYPAD_KEYS[] = {
    {'p', '0', 0x52}, {'q', '1', 0x4F}, {'r', '2', 0x50}, {'s', '3', 0x51},
    {'t', '4', 0x4B}, {'u', '5', 0x4C}, {'v', '6', 0x4D}, {'w', '7', 0x47},
    {'x', '8', 0x48}, {'y', '9', 0x49}, {'n', '.', 0x53}, {'X', '=', 0x00},
    {'j', '*', 0x37}, {'o', '/', 0xE0}, {'k', '+', 0x4E}, {'m', '-', 0x4A},
};

// What one decoded key is before its PC codes are chosen: a special key or a character,
// with modifiers.
struct DecodedKey {
    int special = SK_NONE;
    char32_t codepoint = 0; // when special is SK_NONE
    bool keypad = false;    // a keypad digit or point (scan from the keypad)
    int keypad_scan = 0;
    int mods = 0;
};

// The outcome of decoding one item inside the decoder.
struct Outcome {
    KeyDecodeStatus status;
    size_t consumed;
    KeyEvent event;
    bool has_key = false; // key holds a key whose PC codes are chosen last (after Alt)
    DecodedKey key = {};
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
Outcome keyed(const DecodedKey& key, size_t consumed) {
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

const CharKey* find_char_key(char32_t c) {
    for (const CharKey& key : CHAR_KEYS) {
        if (static_cast<char32_t>(key.plain) == c || static_cast<char32_t>(key.shifted) == c)
            return &key;
    }
    return nullptr;
}

// The code read_key gives for a character above U+007F: always negative, and the
// character's own Latin-1 byte where it has one.
int high_char_code(char32_t c) {
    if (c <= 0xFF)
        return static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(c)));
    return static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(0x80 | (c & 0x7F))));
}

// The PC scan code that Alt gives with a key of the main block: the digit row has codes of
// its own (Alt-1 0x78 to Alt-= 0x83), every other key keeps its scan code.
int alt_scan_of(int scan) {
    return scan >= 0x02 && scan <= 0x0D ? scan + 0x76 : scan;
}

// Chooses the PC codes of a decoded key.
Outcome to_pc(const DecodedKey& key, size_t consumed) {
    int mods = key.mods;
    if (key.special != SK_NONE) {
        if (key.special >= SK_F1 && key.special <= SK_F1 + 9) {
            int n = key.special - SK_F1;
            if (mods & MOD_ALT)
                return typed(0, 0x68 + n, consumed);
            if (mods & MOD_CTRL)
                return typed(0, 0x5E + n, consumed);
            if (mods & MOD_SHIFT)
                return typed(0, 0x54 + n, consumed);
            return typed(0, 0x3B + n, consumed);
        }
        for (const PcCodes& row : PC_TABLE) {
            if (row.key != key.special)
                continue;
            if (mods & MOD_ALT)
                return typed(row.alt_ch, row.alt_scan, consumed);
            if (mods & MOD_CTRL)
                return typed(row.ctrl_ch, row.ctrl_scan, consumed);
            if (mods & MOD_SHIFT)
                return typed(row.shift_ch, row.shift_scan, consumed);
            return typed(row.plain_ch, row.plain_scan, consumed);
        }
        return ignored(consumed);
    }
    char32_t c = key.codepoint;
    if (key.keypad)
        return typed(static_cast<int>(c), key.keypad_scan, consumed, c);
    if (c >= 0x80) {
        // No PC key is a modified character above ASCII.
        if (mods & (MOD_ALT | MOD_CTRL))
            return ignored(consumed);
        return typed(high_char_code(c), 0, consumed, c);
    }
    if (c < 0x20 || c == 0x7F)
        return ignored(consumed);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    int letter_index = letter ? static_cast<int>((c | 0x20) - 'a') : -1;
    const CharKey* other = letter ? nullptr : find_char_key(c);
    int scan = letter ? LETTER_SCAN[letter_index] : (other ? other->scan : 0);
    if (mods & MOD_ALT) {
        if (c == ' ')
            return typed(' ', 0x39, consumed, c);
        if (scan == 0)
            return ignored(consumed);
        return typed(0, alt_scan_of(scan), consumed);
    }
    if (mods & MOD_CTRL) {
        if (letter)
            return typed(letter_index + 1, scan, consumed);
        switch (c) {
        case ' ':
            return typed(' ', 0x39, consumed, c);
        case '2':
        case '@':
            return typed(0, 0x03, consumed);
        case '[':
        case '{':
            return typed(0x1B, 0x1A, consumed);
        case '\\':
        case '|':
            return typed(0x1C, 0x2B, consumed);
        case ']':
        case '}':
            return typed(0x1D, 0x1B, consumed);
        case '6':
        case '^':
            return typed(0x1E, 0x07, consumed);
        case '-':
        case '_':
            return typed(0x1F, 0x0C, consumed);
        default:
            return ignored(consumed);
        }
    }
    if (mods & MOD_SHIFT) {
        if (c >= 'a' && c <= 'z')
            c -= 0x20;
        else if (other && static_cast<char32_t>(other->plain) == c)
            c = static_cast<char32_t>(other->shifted);
    }
    return typed(static_cast<int>(c), scan, consumed, c);
}

// A single byte below 0x80 typed on its own (control characters included).
Outcome plain_byte(unsigned char byte, size_t consumed) {
    DecodedKey key;
    switch (byte) {
    case 0x00:
        return typed(' ', 0x39, consumed); // Ctrl-Space
    case 0x08:
    case 0x7F:
        key.special = SK_BACKSPACE;
        return to_pc(key, consumed);
    case 0x09:
        key.special = SK_TAB;
        return to_pc(key, consumed);
    case 0x0A:
        return typed(10, 0x24, consumed); // Ctrl-J (also what the key map calls Ctrl-Enter)
    case 0x0D:
        key.special = SK_ENTER;
        return to_pc(key, consumed);
    case 0x1B:
        key.special = SK_ESCAPE;
        return to_pc(key, consumed);
    case 0x1C:
        return typed(0x1C, 0x2B, consumed);
    case 0x1D:
        return typed(0x1D, 0x1B, consumed);
    case 0x1E:
        return typed(0x1E, 0x07, consumed);
    case 0x1F:
        return typed(0x1F, 0x0C, consumed);
    default:
        break;
    }
    if (byte < 0x20)
        return typed(byte, LETTER_SCAN[byte - 1], consumed);
    key.codepoint = byte;
    return to_pc(key, consumed);
}

// A byte typed with Alt (Esc prefix): control characters keep their key's meaning.
Outcome alt_byte(unsigned char byte, size_t consumed) {
    DecodedKey key;
    key.mods = MOD_ALT;
    switch (byte) {
    case 0x08:
    case 0x7F:
        key.special = SK_BACKSPACE;
        return to_pc(key, consumed);
    case 0x09:
        // The Linux console (Debian keymap) sends Shift-Tab as Esc Tab.
        return typed(0, 0x0F, consumed);
    case 0x0D:
        key.special = SK_ENTER;
        return to_pc(key, consumed);
    case 0x00:
        return typed(' ', 0x39, consumed);
    default:
        break;
    }
    if (byte < 0x20) {
        if (byte >= 1 && byte <= 26)
            return typed(0, LETTER_SCAN[byte - 1], consumed);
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
    DecodedKey key;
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

SpecialKey special_of_tilde(int number) {
    switch (number) {
    case 1:
    case 7:
        return SK_HOME;
    case 2:
        return SK_INS;
    case 3:
        return SK_DEL;
    case 4:
    case 8:
        return SK_END;
    case 5:
        return SK_PGUP;
    case 6:
        return SK_PGDN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return static_cast<SpecialKey>(SK_F1 + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return static_cast<SpecialKey>(SK_F1 + 5 + number - 17);
    case 23:
        return static_cast<SpecialKey>(SK_F1 + 10);
    case 24:
        return SK_F12;
    default:
        return SK_NONE;
    }
}

// F13 to F20 (CSI 25~ to 34~) are Shift with a lower key: Shift-F1 upwards on the Linux
// console's Debian keymap, Shift-F3 upwards on urxvt (whose Shift-F1 is F11).
int shifted_function_of_tilde(int number, bool linux_console) {
    static constexpr int NUMBERS[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; i++) {
        if (NUMBERS[i] == number)
            return SK_F1 + i + (linux_console ? 0 : 2);
    }
    return SK_NONE;
}

SpecialKey special_of_letter(char final) {
    switch (final) {
    case 'A':
        return SK_UP;
    case 'B':
        return SK_DOWN;
    case 'C':
        return SK_RIGHT;
    case 'D':
        return SK_LEFT;
    case 'H':
        return SK_HOME;
    case 'F':
        return SK_END;
    case 'E':
    case 'G':
        return SK_CENTER;
    case 'P':
        return SK_F1;
    case 'Q':
        return static_cast<SpecialKey>(SK_F1 + 1);
    case 'R':
        return static_cast<SpecialKey>(SK_F1 + 2);
    case 'S':
        return static_cast<SpecialKey>(SK_F1 + 3);
    default:
        return SK_NONE;
    }
}

// A key given by its Unicode code and modifiers (kitty's CSI code;mods u and xterm's
// CSI 27;mods;code ~), mapped back to the key it stands for.
Outcome coded_key(int code, int mods, size_t consumed) {
    if (mods < 0 || code < 0)
        return ignored(consumed);
    DecodedKey key;
    key.mods = mods;
    switch (code) {
    case 13:
        key.special = SK_ENTER;
        return keyed(key, consumed);
    case 9:
        key.special = SK_TAB;
        return keyed(key, consumed);
    case 8:
    case 127:
        key.special = SK_BACKSPACE;
        return keyed(key, consumed);
    case 27:
        key.special = SK_ESCAPE;
        return keyed(key, consumed);
    default:
        break;
    }
    if (code >= 57399 && code <= 57427) {
        // kitty's keypad keys.
        if (code <= 57408) {
            const KeypadKey& pad = KEYPAD_KEYS[code - 57399];
            key.codepoint = static_cast<char32_t>(pad.ch);
            key.keypad = true;
            key.keypad_scan = pad.scan;
            return keyed(key, consumed);
        }
        switch (code) {
        case 57409:
            key.codepoint = '.';
            key.keypad = true;
            key.keypad_scan = 0x53;
            return keyed(key, consumed);
        case 57410:
            key.special = SK_KP_SLASH;
            break;
        case 57411:
            key.special = SK_KP_STAR;
            break;
        case 57412:
            key.special = SK_KP_MINUS;
            break;
        case 57413:
            key.special = SK_KP_PLUS;
            break;
        case 57414:
            key.special = SK_KP_ENTER;
            break;
        case 57417:
            key.special = SK_LEFT;
            break;
        case 57418:
            key.special = SK_RIGHT;
            break;
        case 57419:
            key.special = SK_UP;
            break;
        case 57420:
            key.special = SK_DOWN;
            break;
        case 57421:
            key.special = SK_PGUP;
            break;
        case 57422:
            key.special = SK_PGDN;
            break;
        case 57423:
            key.special = SK_HOME;
            break;
        case 57424:
            key.special = SK_END;
            break;
        case 57425:
            key.special = SK_INS;
            break;
        case 57426:
            key.special = SK_DEL;
            break;
        case 57427:
            key.special = SK_CENTER;
            break;
        default:
            return ignored(consumed);
        }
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

// ESC [ ...: keys with their modifiers, paste markers and terminal reports.
Outcome csi_sequence(const unsigned char* bytes, size_t length, const KeyDecodeOptions& options,
                     size_t start) {
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (start < length && bytes[start] == '[') {
        if (start + 1 >= length)
            return options.no_more_bytes ? ignored(length) : need_more();
        unsigned char f = bytes[start + 1];
        if (f >= 'A' && f <= 'E') {
            DecodedKey key;
            key.special = SK_F1 + (f - 'A');
            return keyed(key, start + 2);
        }
        // Another final is a key no row knows; anything else begins the next input.
        return ignored(f >= 0x40 && f <= 0x7E ? start + 2 : start + 1);
    }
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
        DecodedKey key;
        key.special = special_of_tilde(param(seq, 0, 0));
        key.mods = MOD_SHIFT;
        return key.special == SK_NONE ? ignored(length) : keyed(key, length);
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
        DecodedKey key;
        key.special = special_of_tilde(param(seq, 0, 0));
        key.mods = MOD_SHIFT;
        return key.special == SK_NONE ? ignored(dollar + 1) : keyed(key, dollar + 1);
    }
    if (seq.overflow)
        return ignored(consumed);
    char final = seq.final;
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
    DecodedKey key;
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
        key.special = special_of_tilde(number);
        if (key.special == SK_NONE) {
            key.special = shifted_function_of_tilde(number, options.linux_console);
            if (key.mods >= 0)
                key.mods |= MOD_SHIFT;
        }
        if (key.special == SK_NONE || key.mods < 0)
            return ignored(consumed);
        return keyed(key, consumed);
    }
    case '^':
    case '@':
        // urxvt: Ctrl (^) and Ctrl-Shift (@) forms of the ~ keys.
        key.special = special_of_tilde(param(seq, 0, 0));
        key.mods = MOD_CTRL | (final == '@' ? MOD_SHIFT : 0);
        if (key.special == SK_NONE)
            return ignored(consumed);
        return keyed(key, consumed);
    case 'u':
        if (sub_param(seq, 1, 1, 1) == 3)
            return ignored(consumed); // a key release (kitty reports them only when asked)
        return coded_key(param(seq, 0, -1), modifiers_of(param(seq, 1, 1)), consumed);
    case 'Z':
        return typed(0, 0x0F, consumed); // Shift-Tab
    case 'a':
    case 'b':
    case 'c':
    case 'd':
        // urxvt's Shift-arrows.
        key.special = special_of_letter(static_cast<char>(final - 0x20));
        key.mods = MOD_SHIFT;
        return keyed(key, consumed);
    case 'R':
        // Ctrl-F3 and the like (CSI 1;5R); a cursor report with another row is a reply.
        if (seq.count >= 2 && param(seq, 0, 1) != 1)
            return reply(KEY_REPLY_OTHER, 0, consumed);
        [[fallthrough]];
    default:
        key.special = special_of_letter(final);
        if (key.special == SK_NONE)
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
    DecodedKey key;
    key.mods = modifiers_of(modifier);
    if (key.mods < 0)
        return ignored(consumed);
    if (options.linux_console) {
        switch (f) {
        case 'l':
            key.special = SK_KP_PLUS;
            return keyed(key, consumed);
        case 'S':
            key.special = SK_KP_MINUS;
            return keyed(key, consumed);
        case 'R':
            key.special = SK_KP_STAR;
            return keyed(key, consumed);
        case 'Q':
            key.special = SK_KP_SLASH;
            return keyed(key, consumed);
        default:
            break;
        }
    }
    switch (f) {
    case 'M':
        key.special = SK_KP_ENTER;
        return keyed(key, consumed);
    case 'k':
        key.special = SK_KP_PLUS;
        return keyed(key, consumed);
    case 'm':
        key.special = SK_KP_MINUS;
        return keyed(key, consumed);
    case 'j':
        key.special = SK_KP_STAR;
        return keyed(key, consumed);
    case 'o':
        key.special = SK_KP_SLASH;
        return keyed(key, consumed);
    case 'l':
        return typed(',', 0x33, consumed, ','); // keypad separator on xterm
    case 'a':
    case 'b':
    case 'c':
    case 'd':
        key.special = special_of_letter(static_cast<char>(f - 0x20));
        key.mods |= MOD_CTRL;
        return keyed(key, consumed);
    default:
        break;
    }
    for (const KeypadKey& pad : KEYPAD_KEYS) {
        if (static_cast<unsigned char>(pad.final) == f) {
            key.codepoint = static_cast<char32_t>(pad.ch);
            key.keypad = true;
            key.keypad_scan = pad.scan;
            key.mods = 0;
            return keyed(key, consumed);
        }
    }
    key.special = special_of_letter(static_cast<char>(f));
    if (key.special == SK_NONE)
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
            return typed(0, 0x01, 2); // Alt-Esc
        inner.consumed += 1;
        inner.key.mods |= MOD_ALT;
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

int key_decode_scan_of_char(int ch) {
    if (ch >= 'a' && ch <= 'z')
        return LETTER_SCAN[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z')
        return LETTER_SCAN[ch - 'A'];
    const CharKey* key = find_char_key(static_cast<char32_t>(ch));
    return key ? key->scan : 0;
}

bool key_decode_console_ctrl(int* ch, int* scan) {
    if (*ch == 13 && *scan == 0x1C) {
        *ch = 10; // Ctrl-Enter
        return true;
    }
    if (*ch != 0)
        return false;
    switch (*scan) {
    case 0x49:
        *scan = 0x84;
        return true;
    case 0x51:
        *scan = 0x76;
        return true;
    case 0x47:
        *scan = 0x77;
        return true;
    case 0x4F:
        *scan = 0x75;
        return true;
    default:
        return false;
    }
}

bool key_decode_after_escape(long long escape_ms, long long key_ms, int* ch, int* scan) {
    if (*ch != 0 || (*scan != 0x3B && *scan != 0x3C))
        return false;
    if (key_ms - escape_ms > KEY_ESCAPE_PREFIX_MS)
        return false;
    *scan += 0x68 - 0x3B; // F1 0x3B, F2 0x3C to Alt-F1 0x68, Alt-F2 0x69
    return true;
}
