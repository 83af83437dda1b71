// The PC keyboard's codes by name: the scan codes and character codes that read_key gives
// for each key, as the decoder makes them and the key map, the dialogs and the editors
// compare them.
#pragma once

#include <cstdint>

// Scan codes, in the order of their values. A key with Shift, Ctrl or Alt that has no name
// here keeps its plain key's scan code.
constexpr int KEY_SCAN_ESC = 0x01;
constexpr int KEY_SCAN_1 = 0x02; // the digit row runs 1 to 9, 0, -, = up to 0x0D
constexpr int KEY_SCAN_2 = 0x03;
constexpr int KEY_SCAN_6 = 0x07;
constexpr int KEY_SCAN_MINUS = 0x0C;
constexpr int KEY_SCAN_EQUALS = 0x0D;
constexpr int KEY_SCAN_BACKSPACE = 0x0E;
constexpr int KEY_SCAN_TAB = 0x0F;
constexpr int KEY_SCAN_LEFT_BRACKET = 0x1A;
constexpr int KEY_SCAN_RIGHT_BRACKET = 0x1B;
constexpr int KEY_SCAN_ENTER = 0x1C;
constexpr int KEY_SCAN_J = 0x24;
constexpr int KEY_SCAN_BACKSLASH = 0x2B;
constexpr int KEY_SCAN_COMMA = 0x33;
constexpr int KEY_SCAN_KEYPAD_STAR = 0x37;
constexpr int KEY_SCAN_SPACE = 0x39;
constexpr int KEY_SCAN_F1 = 0x3B; // F1 to F10 run on to 0x44
constexpr int KEY_SCAN_F2 = 0x3C;
constexpr int KEY_SCAN_F3 = 0x3D;
constexpr int KEY_SCAN_F4 = 0x3E;
constexpr int KEY_SCAN_F5 = 0x3F;
constexpr int KEY_SCAN_F6 = 0x40;
constexpr int KEY_SCAN_F7 = 0x41;
constexpr int KEY_SCAN_F8 = 0x42;
constexpr int KEY_SCAN_F9 = 0x43;
constexpr int KEY_SCAN_F10 = 0x44;
constexpr int KEY_SCAN_HOME = 0x47;
constexpr int KEY_SCAN_UP = 0x48;
constexpr int KEY_SCAN_PGUP = 0x49;
constexpr int KEY_SCAN_GRAY_MINUS = 0x4A;
constexpr int KEY_SCAN_LEFT = 0x4B;
constexpr int KEY_SCAN_CENTER = 0x4C; // keypad 5 without Num Lock
constexpr int KEY_SCAN_RIGHT = 0x4D;
constexpr int KEY_SCAN_GRAY_PLUS = 0x4E;
constexpr int KEY_SCAN_END = 0x4F;
constexpr int KEY_SCAN_DOWN = 0x50;
constexpr int KEY_SCAN_PGDN = 0x51;
constexpr int KEY_SCAN_INS = 0x52;
constexpr int KEY_SCAN_DEL = 0x53;
constexpr int KEY_SCAN_SHIFT_F1 = 0x54; // Shift-F1 to Shift-F10
constexpr int KEY_SCAN_CTRL_F1 = 0x5E;  // Ctrl-F1 to Ctrl-F10
constexpr int KEY_SCAN_ALT_F1 = 0x68;   // Alt-F1 to Alt-F10
constexpr int KEY_SCAN_ALT_F2 = 0x69;
constexpr int KEY_SCAN_ALT_F7 = 0x6E;
constexpr int KEY_SCAN_CTRL_LEFT = 0x73;
constexpr int KEY_SCAN_CTRL_RIGHT = 0x74;
constexpr int KEY_SCAN_CTRL_END = 0x75;
constexpr int KEY_SCAN_CTRL_PGDN = 0x76;
constexpr int KEY_SCAN_CTRL_HOME = 0x77;
constexpr int KEY_SCAN_ALT_1 = 0x78; // Alt with the digit row: Alt-1 to Alt-= up to 0x83
constexpr int KEY_SCAN_ALT_9 = 0x80;
constexpr int KEY_SCAN_ALT_0 = 0x81;
constexpr int KEY_SCAN_CTRL_PGUP = 0x84;
constexpr int KEY_SCAN_F11 = 0x85;
constexpr int KEY_SCAN_F12 = 0x86;
constexpr int KEY_SCAN_SHIFT_F11 = 0x87;
constexpr int KEY_SCAN_SHIFT_F12 = 0x88;
constexpr int KEY_SCAN_CTRL_F11 = 0x89;
constexpr int KEY_SCAN_CTRL_F12 = 0x8A;
constexpr int KEY_SCAN_ALT_F11 = 0x8B;
constexpr int KEY_SCAN_ALT_F12 = 0x8C;
constexpr int KEY_SCAN_CTRL_UP = 0x8D;
constexpr int KEY_SCAN_CTRL_GRAY_MINUS = 0x8E;
constexpr int KEY_SCAN_CTRL_CENTER = 0x8F;
constexpr int KEY_SCAN_CTRL_GRAY_PLUS = 0x90;
constexpr int KEY_SCAN_CTRL_DOWN = 0x91;
constexpr int KEY_SCAN_CTRL_INS = 0x92;
constexpr int KEY_SCAN_CTRL_DEL = 0x93;
constexpr int KEY_SCAN_CTRL_TAB = 0x94;
constexpr int KEY_SCAN_CTRL_KEYPAD_SLASH = 0x95;
constexpr int KEY_SCAN_CTRL_KEYPAD_STAR = 0x96;
constexpr int KEY_SCAN_ALT_HOME = 0x97;
constexpr int KEY_SCAN_ALT_UP = 0x98;
constexpr int KEY_SCAN_ALT_PGUP = 0x99;
constexpr int KEY_SCAN_ALT_LEFT = 0x9B;
constexpr int KEY_SCAN_ALT_RIGHT = 0x9D;
constexpr int KEY_SCAN_ALT_END = 0x9F;
constexpr int KEY_SCAN_ALT_DOWN = 0xA0;
constexpr int KEY_SCAN_ALT_PGDN = 0xA1;
constexpr int KEY_SCAN_ALT_INS = 0xA2;
constexpr int KEY_SCAN_ALT_DEL = 0xA3;
constexpr int KEY_SCAN_ALT_KEYPAD_SLASH = 0xA4;
constexpr int KEY_SCAN_ALT_TAB = 0xA5;
constexpr int KEY_SCAN_ALT_KEYPAD_ENTER = 0xA6;
constexpr int KEY_SCAN_KEYPAD_ENTER = 0xE0; // the PC gives keypad Enter and / this code
constexpr int KEY_SCAN_KEYPAD_SLASH = 0xE0;

// Scan codes of the letter keys a to z.
constexpr uint8_t KEY_SCAN_OF_LETTER[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                            0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                            0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Character codes of the keys that are control characters.
constexpr int KEY_CHAR_BACKSPACE = 8;
constexpr int KEY_CHAR_TAB = 9;
constexpr int KEY_CHAR_CTRL_ENTER = 10; // also Ctrl-J
constexpr int KEY_CHAR_ENTER = 13;
constexpr int KEY_CHAR_ESC = 27;
constexpr int KEY_CHAR_CTRL_BACKSPACE = 0x7F;

// The character code of Ctrl with a letter or with one of @ [ \ ] ^ _ (Ctrl-E is 5).
constexpr int key_ctrl_char(char key) {
    return key & 0x1F;
}

// Not a key: what read_key_or_event gives when work done off the main thread has results
// waiting (outside the range of every character code read_key gives).
constexpr int KEY_WORK_EVENT = 0x1000;
