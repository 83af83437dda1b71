// The PC key tables: which key a terminal's sequence number, final byte or keypad code
// stands for, and the character and scan codes the PC keyboard gives each key with its
// modifiers. The key decoder reads a sequence and looks its key up here.
#pragma once

// The modifiers a PC key can be given with.
enum KeyModifier { KEY_MOD_SHIFT = 1, KEY_MOD_ALT = 2, KEY_MOD_CTRL = 4 };

// Keys that are not characters, as terminals name them before the PC codes are chosen.
enum KeySpecial {
    KEY_SPECIAL_NONE,
    KEY_SPECIAL_UP,
    KEY_SPECIAL_DOWN,
    KEY_SPECIAL_LEFT,
    KEY_SPECIAL_RIGHT,
    KEY_SPECIAL_HOME,
    KEY_SPECIAL_END,
    KEY_SPECIAL_PGUP,
    KEY_SPECIAL_PGDN,
    KEY_SPECIAL_INS,
    KEY_SPECIAL_DEL,
    KEY_SPECIAL_CENTER, // keypad 5 without Num Lock
    KEY_SPECIAL_F1,     // KEY_SPECIAL_F1 + n - 1 is Fn, up to F12
    KEY_SPECIAL_F12 = KEY_SPECIAL_F1 + 11,
    KEY_SPECIAL_ENTER,
    KEY_SPECIAL_KP_ENTER,
    KEY_SPECIAL_TAB,
    KEY_SPECIAL_BACKSPACE,
    KEY_SPECIAL_ESCAPE,
    KEY_SPECIAL_KP_PLUS,
    KEY_SPECIAL_KP_MINUS,
    KEY_SPECIAL_KP_STAR,
    KEY_SPECIAL_KP_SLASH,
};

// One key as a sequence names it: a special key or a character, with modifiers.
struct KeyPress {
    int special = KEY_SPECIAL_NONE;
    char32_t codepoint = 0; // when special is KEY_SPECIAL_NONE
    bool keypad = false;    // a keypad digit or point (scan from the keypad)
    int keypad_scan = 0;
    int mods = 0; // KEY_MOD_* bits
};

// The codes the PC keyboard gives for a key.
struct KeyCodes {
    int ch = 0;             // character code as read_key gives it, 0 for an extended key
    int scan = 0;           // scan code
    char32_t codepoint = 0; // the character typed, for printable keys
};

// Chooses the PC codes of a key. Returns false when the PC keyboard has no such key (a
// control character, a modifier a character cannot take).
bool key_table_codes(const KeyPress& key, KeyCodes* codes);

// The key of CSI number ~ (Home, Ins, Del, End, PgUp, PgDn, F1 to F12), or
// KEY_SPECIAL_NONE.
KeySpecial key_table_of_tilde(int number);
// F13 to F20 (CSI 25~ to 34~) stand for Shift with a lower function key: Shift-F1 upwards
// on the Linux console's Debian keymap, Shift-F3 upwards on urxvt (whose Shift-F1 is F11).
// Returns that lower key (the caller adds Shift), or KEY_SPECIAL_NONE.
int key_table_shifted_of_tilde(int number, bool linux_console);
// The key of a final byte in CSI or SS3 (A to D arrows, H, F, E, G, P to S), or
// KEY_SPECIAL_NONE.
KeySpecial key_table_of_final(char final);
// The keypad key of an SS3 final in application keypad mode (p to y digits, n point,
// X equals, j k m o operators): sets its character and keypad scan code in *key.
// Returns false when the final is no keypad key.
bool key_table_keypad_of_final(char final, KeyPress* key);
// kitty's keypad codes 57399 to 57427: sets the key in *key (its modifiers untouched).
// Returns false for a code of that range that stands for no PC key.
bool key_table_kitty_keypad(int code, KeyPress* key);

// The PC scan code of a printable ASCII character on the US keyboard, 0 when none.
int key_table_scan_of_char(int ch);
