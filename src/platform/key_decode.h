// Decoding the bytes a terminal sends into the character and scan codes that the PC
// keyboard reports for the same key, and into the other events that arrive among keys.
#pragma once

#include <cstddef>

enum KeyDecodeStatus {
    KEY_DECODE_MATCHED,   // *event is filled and *consumed bytes (> 0) were used
    KEY_DECODE_NEED_MORE, // the bytes begin a sequence that is not complete yet
    KEY_DECODE_NO_MATCH,  // the first *consumed bytes are no key at all (broken UTF-8)
};

enum KeyEventType {
    KEY_EVENT_KEY,         // ch and scan as the PC keyboard gives them
    KEY_EVENT_PASTE_BEGIN, // bracketed paste starts
    KEY_EVENT_PASTE_END,   // bracketed paste ends
    KEY_EVENT_REPLY,       // an answer of the terminal to a query
    KEY_EVENT_MOUSE,       // a mouse report (SGR or X10): mouse holds it
    KEY_EVENT_IGNORED,     // a complete sequence that no key stands for, consumed whole
};

enum KeyReplyType {
    KEY_REPLY_NONE,
    KEY_REPLY_KITTY_FLAGS,       // CSI ? flags u: the terminal knows the kitty protocol
    KEY_REPLY_DEVICE_ATTRIBUTES, // CSI ? ... c (primary device attributes)
    KEY_REPLY_PRIVATE_MODE,      // CSI ? mode ; state $ y (DECRPM, the answer to DECRQM)
    KEY_REPLY_MODIFY_KEYS,       // CSI > resource ; value m (the answer to XTQMODKEYS)
    KEY_REPLY_OTHER,             // any other report (DA2, DCS, OSC, ...)
};

// The button of a mouse report.
enum MouseButton {
    MOUSE_BUTTON_NONE, // a release that does not say which button (the X10 form)
    MOUSE_BUTTON_LEFT,
    MOUSE_BUTTON_MIDDLE,
    MOUSE_BUTTON_RIGHT,
    MOUSE_WHEEL_UP,     // one notch away from the user
    MOUSE_WHEEL_DOWN,   // one notch towards the user
    MOUSE_BUTTON_OTHER, // the wheel tilted sideways, buttons 8 to 11
};

enum MouseAction { MOUSE_PRESS, MOUSE_RELEASE, MOUSE_MOTION };

// One mouse report as the terminal sent it.
struct MouseReport {
    MouseAction action = MOUSE_PRESS;
    MouseButton button = MOUSE_BUTTON_NONE;
    int x = -1; // the cell, columns and rows from 0; -1 where the report names none
    int y = -1;
    int mods = 0; // KEY_MOD_* bits (platform/key_table.h) held with it
};

struct KeyEvent {
    KeyEventType type = KEY_EVENT_IGNORED;
    // Character code as read_key returns it: -128 to 255 style, widened; 0 for an
    // extended key. A character above U+007F gives a negative code.
    int ch = 0;
    int scan = 0;           // PC scan code 0 to 255
    char32_t codepoint = 0; // the character typed, for printable and UTF-8 keys
    KeyReplyType reply = KEY_REPLY_NONE;
    // The flags of a kitty reply; the mode of a DECRPM; the resource of an XTQMODKEYS answer.
    int reply_value = 0;
    // The mode's state of a DECRPM (0 unknown mode, 1 set, 2 reset, 3 always set, 4 always
    // reset); the value of an XTQMODKEYS answer.
    int reply_state = 0;
    MouseReport mouse; // of a KEY_EVENT_MOUSE
};

struct KeyDecodeOptions {
    bool linux_console = false; // TERM=linux: SS3 l, S, R, Q are keypad + - * /
    bool no_more_bytes = false; // the wait is over: decide with what is there
};

// Longest escape sequence or terminal report kept whole; longer ones are dropped.
constexpr size_t KEY_DECODE_MAX_SEQUENCE = 1024;

// Decodes one event from the start of bytes. With no_more_bytes a lone Esc, an Esc
// prefix or a cut sequence is decided at once instead of asking for more.
KeyDecodeStatus key_decode(const char* bytes, size_t length, const KeyDecodeOptions& options,
                           KeyEvent* event, size_t* consumed);

// True when bytes begin the way a mouse report does (CSI < or CSI M). No one types that
// by hand: where the decoder needs more bytes, the rest is worth a longer wait than an
// Esc's, so that a report cut by a slow line is never taken apart into typed keys.
bool key_decode_mouse_begun(const char* bytes, size_t length);

// The Linux console sends Ctrl with Enter, PgUp, PgDn, Home and End as the plain key's
// bytes; given such a key and Ctrl held (read from the console's shift state), turns it
// into the Ctrl key. Returns true when the key was one of them.
bool key_decode_console_ctrl(int* ch, int* scan);

// How long after an Esc F1 and F2 still count as Alt-F1 and Alt-F2 ("Esc then F1"), in ms.
constexpr long long KEY_ESCAPE_PREFIX_MS = 1000;

// "Esc then F1 / F2 / F7" for terminals that keep Alt-F1, Alt-F2 and Alt-F7 (the Linux
// console): F1, F2 or F7 arriving at key_ms, at most KEY_ESCAPE_PREFIX_MS after an Esc taken
// as a prefix at escape_ms, becomes Alt-F1, Alt-F2 or Alt-F7 (a key read with the Esc counts
// as within). Returns
// true when *scan was changed.
bool key_decode_after_escape(long long escape_ms, long long key_ms, int* ch, int* scan);
