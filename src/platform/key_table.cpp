// The PC key tables: terminal sequence numbers and finals to keys, and keys with their
// modifiers to the character and scan codes of the PC keyboard (US layout).
#include "platform/key_table.h"

#include <cstdint>

#include "platform/keys.h"

namespace {

// PC codes of a special key without and with Shift, Ctrl and Alt (character, scan).
struct PcCodes {
    // Holds a KeySpecial value, kept as int because the F11 row is written as the sum
    // KEY_SPECIAL_F1 + 10. F1 to F10 have no row here: key_table_codes works them out by
    // arithmetic.
    int key;
    // A character of 0 marks an extended key, which the scan code alone identifies. Where Shift or
    // Alt makes no difference on a key, its plain codes are repeated, because a lookup never falls
    // back to another column.
    uint8_t plain_ch, plain_scan, shift_ch, shift_scan, ctrl_ch, ctrl_scan, alt_ch, alt_scan;
};

// Searched from the top by key_table_codes, so each key needs just one row and the order of rows
// carries no meaning.
constexpr PcCodes PC_TABLE[] = {
    {KEY_SPECIAL_UP, 0, KEY_SCAN_UP, 0, KEY_SCAN_UP, 0, KEY_SCAN_CTRL_UP, 0, KEY_SCAN_ALT_UP},
    {KEY_SPECIAL_DOWN, 0, KEY_SCAN_DOWN, 0, KEY_SCAN_DOWN, 0, KEY_SCAN_CTRL_DOWN, 0,
     KEY_SCAN_ALT_DOWN},
    {KEY_SPECIAL_LEFT, 0, KEY_SCAN_LEFT, 0, KEY_SCAN_LEFT, 0, KEY_SCAN_CTRL_LEFT, 0,
     KEY_SCAN_ALT_LEFT},
    {KEY_SPECIAL_RIGHT, 0, KEY_SCAN_RIGHT, 0, KEY_SCAN_RIGHT, 0, KEY_SCAN_CTRL_RIGHT, 0,
     KEY_SCAN_ALT_RIGHT},
    {KEY_SPECIAL_HOME, 0, KEY_SCAN_HOME, 0, KEY_SCAN_HOME, 0, KEY_SCAN_CTRL_HOME, 0,
     KEY_SCAN_ALT_HOME},
    {KEY_SPECIAL_END, 0, KEY_SCAN_END, 0, KEY_SCAN_END, 0, KEY_SCAN_CTRL_END, 0, KEY_SCAN_ALT_END},
    {KEY_SPECIAL_PGUP, 0, KEY_SCAN_PGUP, 0, KEY_SCAN_PGUP, 0, KEY_SCAN_CTRL_PGUP, 0,
     KEY_SCAN_ALT_PGUP},
    {KEY_SPECIAL_PGDN, 0, KEY_SCAN_PGDN, 0, KEY_SCAN_PGDN, 0, KEY_SCAN_CTRL_PGDN, 0,
     KEY_SCAN_ALT_PGDN},
    {KEY_SPECIAL_INS, 0, KEY_SCAN_INS, 0, KEY_SCAN_INS, 0, KEY_SCAN_CTRL_INS, 0, KEY_SCAN_ALT_INS},
    {KEY_SPECIAL_DEL, 0, KEY_SCAN_DEL, 0, KEY_SCAN_DEL, 0, KEY_SCAN_CTRL_DEL, 0, KEY_SCAN_ALT_DEL},
    {KEY_SPECIAL_CENTER, 0, KEY_SCAN_CENTER, 0, KEY_SCAN_CENTER, 0, KEY_SCAN_CTRL_CENTER, 0,
     KEY_SCAN_CENTER},
    {KEY_SPECIAL_F1 + 10, 0, KEY_SCAN_F11, 0, KEY_SCAN_SHIFT_F11, 0, KEY_SCAN_CTRL_F11, 0,
     KEY_SCAN_ALT_F11},
    {KEY_SPECIAL_F12, 0, KEY_SCAN_F12, 0, KEY_SCAN_SHIFT_F12, 0, KEY_SCAN_CTRL_F12, 0,
     KEY_SCAN_ALT_F12},
    {KEY_SPECIAL_ENTER, KEY_CHAR_ENTER, KEY_SCAN_ENTER, KEY_CHAR_ENTER, KEY_SCAN_ENTER,
     KEY_CHAR_CTRL_ENTER, KEY_SCAN_ENTER, 0, KEY_SCAN_ENTER},
    {KEY_SPECIAL_KP_ENTER, KEY_CHAR_ENTER, KEY_SCAN_KEYPAD_ENTER, KEY_CHAR_ENTER,
     KEY_SCAN_KEYPAD_ENTER, KEY_CHAR_CTRL_ENTER, KEY_SCAN_KEYPAD_ENTER, 0,
     KEY_SCAN_ALT_KEYPAD_ENTER},
    {KEY_SPECIAL_TAB, KEY_CHAR_TAB, KEY_SCAN_TAB, 0, KEY_SCAN_TAB, 0, KEY_SCAN_CTRL_TAB, 0,
     KEY_SCAN_ALT_TAB},
    {KEY_SPECIAL_BACKSPACE, KEY_CHAR_BACKSPACE, KEY_SCAN_BACKSPACE, KEY_CHAR_BACKSPACE,
     KEY_SCAN_BACKSPACE, KEY_CHAR_CTRL_BACKSPACE, KEY_SCAN_BACKSPACE, 0, KEY_SCAN_BACKSPACE},
    {KEY_SPECIAL_ESCAPE, KEY_CHAR_ESC, KEY_SCAN_ESC, KEY_CHAR_ESC, KEY_SCAN_ESC, KEY_CHAR_ESC,
     KEY_SCAN_ESC, 0, KEY_SCAN_ESC},
    {KEY_SPECIAL_KP_PLUS, '+', KEY_SCAN_GRAY_PLUS, '+', KEY_SCAN_GRAY_PLUS, 0,
     KEY_SCAN_CTRL_GRAY_PLUS, 0, KEY_SCAN_GRAY_PLUS},
    {KEY_SPECIAL_KP_MINUS, '-', KEY_SCAN_GRAY_MINUS, '-', KEY_SCAN_GRAY_MINUS, 0,
     KEY_SCAN_CTRL_GRAY_MINUS, 0, KEY_SCAN_GRAY_MINUS},
    {KEY_SPECIAL_KP_STAR, '*', KEY_SCAN_KEYPAD_STAR, '*', KEY_SCAN_KEYPAD_STAR, 0,
     KEY_SCAN_CTRL_KEYPAD_STAR, 0, KEY_SCAN_KEYPAD_STAR},
    {KEY_SPECIAL_KP_SLASH, '/', KEY_SCAN_KEYPAD_SLASH, '/', KEY_SCAN_KEYPAD_SLASH, 0,
     KEY_SCAN_CTRL_KEYPAD_SLASH, 0, KEY_SCAN_ALT_KEYPAD_SLASH},
};

// Unshifted and shifted characters of the other US keys, with their scan code.
struct CharKey {
    // Both characters of a pair come from one physical key and so share its scan code. Space
    // appears twice because Shift does not change it.
    char plain, shifted;
    uint8_t scan;
};
// Together with the letters, which take their scan codes from KEY_SCAN_OF_LETTER, these rows cover
// all of printable ASCII.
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
    // The character typed, with the scan code of the navigation key that shares the keycap: '7'
    // goes with KEY_SCAN_HOME.
    char ch;
    uint8_t scan;
};
// The first ten rows must stay in the order '0' to '9', because key_table_kitty_keypad indexes
// them by digit. The rows after them are found only by their final and may move.
constexpr KeypadKey KEYPAD_KEYS[] = {
    {'p', '0', KEY_SCAN_INS},         {'q', '1', KEY_SCAN_END},
    {'r', '2', KEY_SCAN_DOWN},        {'s', '3', KEY_SCAN_PGDN},
    {'t', '4', KEY_SCAN_LEFT},        {'u', '5', KEY_SCAN_CENTER},
    {'v', '6', KEY_SCAN_RIGHT},       {'w', '7', KEY_SCAN_HOME},
    {'x', '8', KEY_SCAN_UP},          {'y', '9', KEY_SCAN_PGUP},
    {'n', '.', KEY_SCAN_DEL},         {'X', '=', 0x00},
    {'j', '*', KEY_SCAN_KEYPAD_STAR}, {'o', '/', KEY_SCAN_KEYPAD_SLASH},
    {'k', '+', KEY_SCAN_GRAY_PLUS},   {'m', '-', KEY_SCAN_GRAY_MINUS},
};

// kitty's first keypad code: the digits 0 to 9 follow in the order of KEYPAD_KEYS.
constexpr int KITTY_KEYPAD_0 = 57399;

// Matches either character of a key, so '1' and '!' give the same row. Letters and control
// characters give nullptr. The pointer leads into the constant table and stays valid. '+', '-',
// '*' and '/' find the main block's keys here, not the keypad's.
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
    // U+00E9 is byte 0xE9, which as a signed byte is -23. The result is negative only from 0x80
    // up, which the caller has checked.
    if (c <= 0xFF)
        return static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(c)));
    // Keeps the low seven bits and sets the top one: U+20AC gives 0x2C, then 0xAC, that is -84.
    // Many characters share one code this way, so only the codepoint field tells them apart.
    return static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(0x80 | (c & 0x7F))));
}

// The PC scan code that Alt gives with a key of the main block: the digit row has codes of
// its own (Alt-1 to Alt-=), every other key keeps its scan code.
int alt_scan_of(int scan) {
    // The offset within the digit row carries over: the key two places after 1 gives
    // KEY_SCAN_ALT_1 + 2. This needs both ranges of codes to run without gaps in the same order.
    return scan >= KEY_SCAN_1 && scan <= KEY_SCAN_EQUALS ? scan - KEY_SCAN_1 + KEY_SCAN_ALT_1
                                                         : scan;
}

// Always returns true, so that callers can fill the codes and report success in one statement.
// Leaving out codepoint stores 0, which clears an old value and marks a key that types no
// character.
bool give(KeyCodes* codes, int ch, int scan, char32_t codepoint = 0) {
    codes->ch = ch;
    codes->scan = scan;
    codes->codepoint = codepoint;
    return true;
}

} // namespace

// Special keys are settled first, then keypad characters, then the rest by codepoint. Where
// several modifiers are held, Alt wins over Ctrl and Ctrl over Shift, so Ctrl-Alt-F1 gives the
// codes of Alt-F1. On false, *codes is left as it was.
bool key_table_codes(const KeyPress& key, KeyCodes* codes) {
    int mods = key.mods;
    if (key.special != KEY_SPECIAL_NONE) {
        if (key.special >= KEY_SPECIAL_F1 && key.special <= KEY_SPECIAL_F1 + 9) {
            // F3 gives n = 2 and, with Shift, KEY_SCAN_SHIFT_F1 + 2. Each of the four scan ranges
            // must therefore hold ten consecutive codes. F11 and F12 lie outside them and come
            // from PC_TABLE.
            int n = key.special - KEY_SPECIAL_F1;
            if (mods & KEY_MOD_ALT)
                return give(codes, 0, KEY_SCAN_ALT_F1 + n);
            if (mods & KEY_MOD_CTRL)
                return give(codes, 0, KEY_SCAN_CTRL_F1 + n);
            if (mods & KEY_MOD_SHIFT)
                return give(codes, 0, KEY_SCAN_SHIFT_F1 + n);
            return give(codes, 0, KEY_SCAN_F1 + n);
        }
        for (const PcCodes& row : PC_TABLE) {
            if (row.key != key.special)
                continue;
            if (mods & KEY_MOD_ALT)
                return give(codes, row.alt_ch, row.alt_scan);
            if (mods & KEY_MOD_CTRL)
                return give(codes, row.ctrl_ch, row.ctrl_scan);
            if (mods & KEY_MOD_SHIFT)
                return give(codes, row.shift_ch, row.shift_scan);
            return give(codes, row.plain_ch, row.plain_scan);
        }
        // A special key without a row has no PC codes. It must not fall through to the character
        // code below, which would read a codepoint that was not meant.
        return false;
    }
    char32_t c = key.codepoint;
    // Modifiers are ignored for a keypad character, and the scan code stored with it is used,
    // since a lookup by character would find the main block's key instead.
    if (key.keypad)
        return give(codes, static_cast<int>(c), key.keypad_scan, c);
    if (c >= 0x80) {
        // No PC key is a modified character above ASCII.
        if (mods & (KEY_MOD_ALT | KEY_MOD_CTRL))
            return false;
        // Shift needs no work here because the codepoint is already the character typed. Scan 0
        // says that no key of the US layout stands for it.
        return give(codes, high_char_code(c), 0, c);
    }
    // Control codes and DEL are refused as codepoints; Enter, Tab, Backspace and Esc have to
    // arrive as special keys.
    if (c < 0x20 || c == 0x7F)
        return false;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Setting bit 0x20 folds upper case to lower: 'C' is 0x43, becomes 0x63 and gives index 2.
    int letter_index = letter ? static_cast<int>((c | 0x20) - 'a') : -1;
    const CharKey* other = letter ? nullptr : find_char_key(c);
    int scan = letter ? KEY_SCAN_OF_LETTER[letter_index] : (other ? other->scan : 0);
    if (mods & KEY_MOD_ALT) {
        // Space is the one character that keeps its code with Alt. Other keys give character 0, so
        // only their scan code identifies them.
        if (c == ' ')
            return give(codes, ' ', KEY_SCAN_SPACE, c);
        if (scan == 0)
            return false;
        return give(codes, 0, alt_scan_of(scan));
    }
    if (mods & KEY_MOD_CTRL) {
        // Ctrl-A to Ctrl-Z are 1 to 26, whatever the case of the letter: 'c' has index 2 and gives
        // 3.
        if (letter)
            return give(codes, letter_index + 1, scan);
        // Both characters of a key are listed, since a terminal may report either one with Ctrl.
        // Keys not listed have no Ctrl code and are refused.
        switch (c) {
        case ' ':
            return give(codes, ' ', KEY_SCAN_SPACE, c);
        case '2':
        case '@':
            // The character is 0 as for an extended key, so the scan code is what tells Ctrl-2
            // from the others.
            return give(codes, 0, KEY_SCAN_2);
        case '[':
        case '{':
            return give(codes, key_ctrl_char('['), KEY_SCAN_LEFT_BRACKET);
        case '\\':
        case '|':
            return give(codes, key_ctrl_char('\\'), KEY_SCAN_BACKSLASH);
        case ']':
        case '}':
            return give(codes, key_ctrl_char(']'), KEY_SCAN_RIGHT_BRACKET);
        case '6':
        case '^':
            return give(codes, key_ctrl_char('^'), KEY_SCAN_6);
        case '-':
        case '_':
            return give(codes, key_ctrl_char('_'), KEY_SCAN_MINUS);
        default:
            return false;
        }
    }
    // Only an unshifted character is changed: '1' becomes '!', while a '!' that arrives already
    // shifted stays. The scan code found earlier still holds, because both characters belong to
    // the same key.
    if (mods & KEY_MOD_SHIFT) {
        if (c >= 'a' && c <= 'z')
            c -= 0x20;
        else if (other && static_cast<char32_t>(other->plain) == c)
            c = static_cast<char32_t>(other->shifted);
    }
    return give(codes, static_cast<int>(c), scan, c);
}

KeySpecial key_table_of_tilde(int number) {
    switch (number) {
    case 1:
    case 7:
        return KEY_SPECIAL_HOME;
    case 2:
        return KEY_SPECIAL_INS;
    case 3:
        return KEY_SPECIAL_DEL;
    case 4:
    case 8:
        return KEY_SPECIAL_END;
    case 5:
        return KEY_SPECIAL_PGUP;
    case 6:
        return KEY_SPECIAL_PGDN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        // 13 gives KEY_SPECIAL_F1 + 2, which is F3. The numbers have gaps at 16 and 22, so each
        // run of function keys needs a base of its own.
        return static_cast<KeySpecial>(KEY_SPECIAL_F1 + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        // This run starts at F6: 18 gives KEY_SPECIAL_F1 + 6, which is F7.
        return static_cast<KeySpecial>(KEY_SPECIAL_F1 + 5 + number - 17);
    case 23:
        return static_cast<KeySpecial>(KEY_SPECIAL_F1 + 10);
    case 24:
        return KEY_SPECIAL_F12;
    default:
        return KEY_SPECIAL_NONE;
    }
}

int key_table_shifted_of_tilde(int number, bool linux_console) {
    // The position in the list is the offset of the function key, which bridges the gaps at 27 and
    // 30. The loop bound must match the number of entries.
    static constexpr int NUMBERS[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; i++) {
        // 25 means F1 on the Linux console and F3 elsewhere; 34 means F8 or F10. The result names
        // only the function key, and Shift is not part of it.
        if (NUMBERS[i] == number)
            return KEY_SPECIAL_F1 + i + (linux_console ? 0 : 2);
    }
    return KEY_SPECIAL_NONE;
}

KeySpecial key_table_of_final(char final) {
    switch (final) {
    case 'A':
        return KEY_SPECIAL_UP;
    case 'B':
        return KEY_SPECIAL_DOWN;
    case 'C':
        return KEY_SPECIAL_RIGHT;
    case 'D':
        return KEY_SPECIAL_LEFT;
    case 'H':
        return KEY_SPECIAL_HOME;
    case 'F':
        return KEY_SPECIAL_END;
    case 'E':
    case 'G':
        return KEY_SPECIAL_CENTER;
    case 'P':
        return KEY_SPECIAL_F1;
    case 'Q':
        return static_cast<KeySpecial>(KEY_SPECIAL_F1 + 1);
    case 'R':
        return static_cast<KeySpecial>(KEY_SPECIAL_F1 + 2);
    case 'S':
        return static_cast<KeySpecial>(KEY_SPECIAL_F1 + 3);
    default:
        return KEY_SPECIAL_NONE;
    }
}

// Fills only the three keypad fields, and only on a match. key_table_codes looks at special first,
// so that must be KEY_SPECIAL_NONE for them to take effect.
bool key_table_keypad_of_final(char final, KeyPress* key) {
    for (const KeypadKey& pad : KEYPAD_KEYS) {
        if (pad.final == final) {
            key->codepoint = static_cast<char32_t>(pad.ch);
            key->keypad = true;
            key->keypad_scan = pad.scan;
            return true;
        }
    }
    return false;
}

bool key_table_kitty_keypad(int code, KeyPress* key) {
    if (code >= KITTY_KEYPAD_0 && code <= KITTY_KEYPAD_0 + 9) {
        // Code 57406 is 7 past the first and picks the row of '7' with KEY_SCAN_HOME.
        const KeypadKey& pad = KEYPAD_KEYS[code - KITTY_KEYPAD_0];
        key->codepoint = static_cast<char32_t>(pad.ch);
        key->keypad = true;
        key->keypad_scan = pad.scan;
        return true;
    }
    switch (code) {
    case 57409:
        key->codepoint = '.';
        key->keypad = true;
        key->keypad_scan = KEY_SCAN_DEL;
        return true;
    case 57410:
        // The operators and Enter become special keys, not keypad characters, so PC_TABLE can
        // apply Ctrl and Alt to them. The same operators found through key_table_keypad_of_final
        // ignore modifiers.
        key->special = KEY_SPECIAL_KP_SLASH;
        return true;
    case 57411:
        key->special = KEY_SPECIAL_KP_STAR;
        return true;
    case 57412:
        key->special = KEY_SPECIAL_KP_MINUS;
        return true;
    case 57413:
        key->special = KEY_SPECIAL_KP_PLUS;
        return true;
    case 57414:
        key->special = KEY_SPECIAL_KP_ENTER;
        return true;
    case 57417:
        // The keypad's navigation keys share the special values of the separate arrow and editing
        // keys, so both give the same PC codes.
        key->special = KEY_SPECIAL_LEFT;
        return true;
    case 57418:
        key->special = KEY_SPECIAL_RIGHT;
        return true;
    case 57419:
        key->special = KEY_SPECIAL_UP;
        return true;
    case 57420:
        key->special = KEY_SPECIAL_DOWN;
        return true;
    case 57421:
        key->special = KEY_SPECIAL_PGUP;
        return true;
    case 57422:
        key->special = KEY_SPECIAL_PGDN;
        return true;
    case 57423:
        key->special = KEY_SPECIAL_HOME;
        return true;
    case 57424:
        key->special = KEY_SPECIAL_END;
        return true;
    case 57425:
        key->special = KEY_SPECIAL_INS;
        return true;
    case 57426:
        key->special = KEY_SPECIAL_DEL;
        return true;
    case 57427:
        key->special = KEY_SPECIAL_CENTER;
        return true;
    default:
        return false;
    }
}

int key_table_scan_of_char(int ch) {
    if (ch >= 'a' && ch <= 'z')
        return KEY_SCAN_OF_LETTER[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z')
        return KEY_SCAN_OF_LETTER[ch - 'A'];
    // A negative code, as high_char_code makes, turns into a huge unsigned value that matches no
    // row, so the result is 0, as for any character without a key.
    const CharKey* key = find_char_key(static_cast<char32_t>(ch));
    return key ? key->scan : 0;
}
