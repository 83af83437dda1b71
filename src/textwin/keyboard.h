// The program's keyboard on a terminal: raw mode, our terminal modes, and read_key,
// which decodes the terminal's byte sequences into the character and scan codes of the
// PC keyboard.
#pragma once

#include <string>
#include <string_view>

#include "platform/key_decode.h"

// The country's date order for the panels: 0 month-day-year, 1 day-month-year,
// 2 year-month-day.
extern int date_format;

// Waits for one key. Returns its character code as a signed 8-bit value widened to int
// (codes 128 to 255 as -128 to -1; a typed character above U+007F also comes out
// negative, and keyboard_last_key_text() gives the character itself), or 0 for an
// extended key. Stores the PC scan
// code in *scan when scan is not null. While the screen waits, the screen layer's queue
// is flushed first. When the terminal has gone away or a SIGTERM, SIGINT or SIGHUP
// arrived, returns Esc (27, scan 0x01) at once and keyboard_shutdown_requested() is true.
// When a read from the terminal fails otherwise, returns no key (0, scan 0) and
// keyboard_take_read_failure() is true: reporting it is the caller's.
int read_key(int* scan = nullptr);

// A mouse button pressed, or the wheel turned one notch, on a cell of the screen.
struct MouseEvent {
    MouseButton button = MOUSE_BUTTON_NONE; // none: no mouse event
    int x = 0;                              // the cell, columns and rows from 0
    int y = 0;
    int mods = 0;        // KEY_MOD_* bits held (never Shift: see read_key_or_mouse)
    long long at_ms = 0; // when its bytes arrived, on the monotonic clock
};

// As read_key; where mouse is not null, a mouse event ends the wait too: it is stored in
// *mouse and 0 returned with scan 0 (after a key, mouse->button is none). Only presses and
// wheel notches on the screen's cells are handed out, and only while keyboard_use_mouse is
// on; with Shift held the mouse is the terminal's (its own selection). Every other report,
// and any report where mouse is null (read_key), is read whole and dropped.
int read_key_or_mouse(int* scan, MouseEvent* mouse);
// The scan code, with character 0, that read_key_or_resize gives for a resize; no key has it.
constexpr int KEYBOARD_SCAN_RESIZED = 0x100;
// As read_key_or_mouse, but a resize of the terminal ends the wait too, once the screen
// has been laid out again for it: 0 is returned with scan KEYBOARD_SCAN_RESIZED (and no
// mouse event), so that an editor can draw again what depends on its window's size; and
// KEY_WORK_EVENT as read_key_or_event gives it, where event_fd is not -1.
int read_key_or_resize(int* scan, MouseEvent* mouse = nullptr, int event_fd = -1);
// As read_key_or_mouse, watching event_fd too while no key is under way: returns
// KEY_WORK_EVENT (scan 0) when it is readable before a key or a mouse event arrives. The
// main loop waits so for the results of work that runs off its thread.
int read_key_or_event(int* scan, MouseEvent* mouse, int event_fd);
// True once after read_key (or keyboard_read_paste_rest) met a failed read.
bool keyboard_take_read_failure();

// True when a key is there to be read (queued, its bytes read and not yet decoded, or
// waiting on the terminal), waiting up to timeout_ms for one; the wait also ends, false,
// when event_fd (-1: none) becomes readable. Work that follows each key skips what the
// next key would undo.
bool keyboard_key_waiting(int timeout_ms = 0, int event_fd = -1);
// What keyboard_poll_key gives when no key has been typed.
constexpr int KEYBOARD_NO_KEY = -1000;
// The key typed, as read_key gives it, or KEYBOARD_NO_KEY at once when none was: long work
// looks for keys with this between its steps. Waits only for the rest of a key begun (the
// Esc delay). Follows a resize or a continue as read_key does; gives Esc when the program
// is to end. Mouse reports are read and dropped; keys queued with keyboard_queue_key are
// not looked at.
int keyboard_poll_key(int* scan = nullptr);
// Takes the terminal: raw mode for the whole run, our modes (keypad, Alt as Esc,
// modified Enter, bracketed paste, kitty flags where answered), then take_keyboard().
void open_keyboard();
// Num Lock on when keyboard_keep_numlock asked for it.
void take_keyboard();
// Whether taking the keyboard (and running a child) switches Num Lock on: the numlock
// setting, given by the shell once it has read it.
void keyboard_keep_numlock(bool keep);
// The value last given to keyboard_keep_numlock (false before).
bool keyboard_keeps_numlock();
// Whether the terminal is asked for mouse reports (modes 1000 and 1006) whenever our
// modes are on: the mouse setting, given by the shell once it has read it. Off (the
// default), the modes are never changed and reports that come anyway are dropped.
void keyboard_use_mouse(bool use);
// True while mouse reports are asked for and the terminal did not say it has none.
bool keyboard_mouse_on();
// Leaves our terminal modes (for a child or at shut-down); the terminal stays raw until
// keyboard_restore_terminal().
void release_keyboard();
// Num Lock on, Caps Lock and Scroll Lock off, where the terminal allows it (Linux console).
void set_numlock();
// Reads the date order from the locale into date_format.
void query_date_format();

// The Esc that read_key just returned did nothing else: F1 or F2 read within a second
// after it come out as Alt-F1 and Alt-F2 (the way to them where the terminal keeps those
// keys). An Esc that closed a box or cleared a line is not passed on as a prefix.
void keyboard_allow_escape_prefix();
// True when the last key read_key returned came from a bracketed paste.
bool keyboard_last_key_pasted();
// The printable character of the last key read_key returned, as UTF-8 (any character
// from the blank on, UTF-8 included, controls excepted), or "" for every other key.
std::string keyboard_last_key_text();
// After read_key returned the first key of a bracketed paste: reads the rest of that
// paste, up to its end, and returns its printable characters as UTF-8 ("" when the last
// key was not pasted); a failed read ends it early, left for keyboard_take_read_failure. Editors
// insert a paste whole this way, or refuse it whole.
std::string keyboard_read_paste_rest();
// True once the terminal went away or a signal asked the program to end.
bool keyboard_shutdown_requested();
// Puts the terminal settings back as they were before the program started.
void keyboard_restore_terminal();

// Gives back bytes read from the terminal that were not taken (what a child's relay read
// after the key that ended it): they are decoded before anything read later.
void keyboard_unread(std::string_view bytes);

// Keys queued here are returned by read_key before anything is read from the terminal
// (tests of the dialogs and the main loop without a terminal).
void keyboard_queue_key(int ch, int scan);
// Queues a mouse event, handed out as read_key_or_mouse hands out one from the terminal.
void keyboard_queue_mouse(const MouseEvent& mouse);
// Queues a text as typed keys, one per character, UTF-8 included.
void keyboard_queue_text(std::string_view text);
