// The program's keyboard on a terminal: our terminal modes taken and left around child
// programs, read_key decoding the terminal's bytes into PC keys and mouse events,
// bracketed paste, the Linux console's shift state and lock lights, and the locale's date
// order.
#include "textwin/keyboard.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <time.h>
#include <unistd.h>

#include "platform/key_decode.h"
#include "platform/key_table.h"
#include "platform/keys.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "textwin/resize.h"
#include "textwin/screen.h"
#include "textwin/text.h"

int date_format = 0;

namespace {

constexpr int DEFAULT_ESC_DELAY_MS = 25;
// A paste that has been silent this long has ended, its end marker lost; this is also
// how long an end marker cut in two may take to arrive whole.
constexpr long long PASTE_SILENCE_MS = 1000;
constexpr size_t INPUT_CAPACITY = 4096;
// How long the rest of a mouse report begun may take to arrive.
constexpr int MOUSE_REPORT_WAIT_MS = 500;

// Terminal modes of our run. What the user had is asked first, in the same write as the
// first screen; the answers arrive among the keys and nothing waits for them. Where no
// answer comes, what the terminal saved (XTSAVE) is given back, and what no terminal
// keeps is set to its usual default.
constexpr const char* SAVE_MODES = "\033[?66;1000;1006;2004s"; // XTSAVE: keypad, mouse, paste
constexpr const char* RESTORE_MODES = "\033[?66;2004r";        // XTRESTORE
constexpr const char* MODE_QUERIES = "\033[?66$p"              // DECRQM: the keypad (DECNKM)
                                     "\033[?1000$p"            // mouse button reports
                                     "\033[?1006$p"            // in the SGR form
                                     "\033[?1035$p"            // Num Lock overrides the keypad
                                     "\033[?1036$p"            // Alt sends Esc
                                     "\033[?2004$p";           // bracketed paste
constexpr const char* MODIFY_KEYS_QUERY = "\033[?4m";          // XTQMODKEYS: modifyOtherKeys
constexpr const char* KITTY_QUERY = "\033[?u";                 // kitty keyboard flags?
constexpr const char* ATTRIBUTES_QUERY = "\033[c";             // DA1, answered by every terminal
constexpr const char* KITTY_PUSH = "\033[>1u";                 // kitty: disambiguate escape codes
constexpr const char* KITTY_POP = "\033[<u";
// Presses and releases of the buttons (no motion: nothing is dragged), in the SGR form,
// which names any cell; a terminal without it sends the X10 form, decoded too.
constexpr const char* MOUSE_ON = "\033[?1000h\033[?1006h";
constexpr const char* MOUSE_RESTORE = "\033[?1000;1006r"; // XTRESTORE
// The private modes asked with DECRQM.
constexpr int MODE_KEYPAD = 66;
constexpr int MODE_MOUSE = 1000;
constexpr int MODE_MOUSE_SGR = 1006;
constexpr int MODE_NUM_LOCK = 1035;
constexpr int MODE_ALT_ESCAPE = 1036;
constexpr int MODE_PASTE = 2004;
// Written from the crash and exit paths after the settings are back: our modes left, the
// cursor shown and the colours reset, whatever the screen layer managed.
constexpr const char* EXIT_EXTRA = "\033[0m\033[?25h";

struct QueuedKey {
    int ch;
    int scan;
    char32_t codepoint; // the character typed, 0 for none
    MouseEvent mouse;   // a mouse event instead of a key where its button is not none
};

// What the terminal reported of one of its modes before we changed it.
enum UserMode { USER_MODE_UNKNOWN, USER_MODE_SET, USER_MODE_RESET };

struct KeyboardState {
    bool raw_done = false;
    bool modes_on = false;
    bool modes_asked = false;
    UserMode keypad = USER_MODE_UNKNOWN;     // application keypad
    UserMode num_lock = USER_MODE_UNKNOWN;   // Num Lock overrides the keypad (1035)
    UserMode alt_escape = USER_MODE_UNKNOWN; // Alt sends Esc (1036)
    UserMode paste = USER_MODE_UNKNOWN;      // bracketed paste
    UserMode mouse = USER_MODE_UNKNOWN;      // mouse button reports (1000)
    UserMode mouse_sgr = USER_MODE_UNKNOWN;  // their SGR form (1006)
    bool use_mouse = false;                  // the shell asked for mouse reports
    bool mouse_unknown = false;              // the terminal said it has no mode 1000
    int modify_other_keys = -1;              // the user's modifyOtherKeys, -1 unknown
    bool kitty_known = false;                // the terminal answered CSI ?u
    bool kitty_pushed = false;               // CSI >1u sent and not popped yet
    bool in_paste = false;
    bool last_pasted = false;
    bool stop_at_paste_end = false; // read_key returns no key (0) once the paste ends
    int last_ch = 0;                // the character code of the last key handed out
    char32_t last_codepoint = 0;    // and the character it stands for, 0 for none
    bool shutdown = false;
    bool console = false; // the Linux console answers TIOCLINUX shift state
    int esc_delay_ms = DEFAULT_ESC_DELAY_MS;
    long long read_at_ms = 0;        // when the last bytes came from the terminal
    long long escape_at_ms = -1;     // the key handed out last was an Esc, at this time
    long long escape_prefix_ms = -1; // that Esc was taken as a prefix for F1 and F2
    bool read_failed = false;        // a read failed and no caller has taken the failure yet
    bool resize_ends_wait = false;   // read_key_or_resize waits: a resize followed ends it
    bool keep_numlock = false; // the shell asked for Num Lock on whenever the keyboard is taken
    KeyDecodeOptions options;
    std::deque<QueuedKey> queued;
    char input[INPUT_CAPACITY];
    size_t length = 0;
};

KeyboardState keyboard;

long long monotonic_ms() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What sets our modes. Alt sending Esc and Num Lock leaving the keypad alone are only
// changed once the terminal said how the user had them, as only then can they be given
// back; the keypad, modifyOtherKeys and bracketed paste are needed from the first key.
std::string take_modes_sequence() {
    std::string text = "\033="; // DECKPAM: keypad + and - distinct
    if (keyboard.alt_escape == USER_MODE_RESET)
        text += "\033[?1036h"; // Alt sends Esc (xterm metaSendsEscape)
    if (keyboard.num_lock == USER_MODE_SET)
        text += "\033[?1035l"; // xterm: Num Lock does not override the keypad
    text += "\033[>4;1m";      // modifyOtherKeys 1: Ctrl-Enter distinct
    text += "\033[?2004h";     // bracketed paste
    if (keyboard.use_mouse)
        text += MOUSE_ON;
    return text;
}

// One mode back as the user had it, where the terminal told; DECSET or DECRST.
void append_user_mode(std::string& text, int mode, UserMode user) {
    if (user != USER_MODE_UNKNOWN)
        text += "\033[?" + std::to_string(mode) + (user == USER_MODE_SET ? "h" : "l");
}

// The mouse modes back: off where no answer came, then what the terminal saved, then
// what it reported.
std::string leave_mouse_sequence() {
    std::string text;
    if (keyboard.mouse_sgr == USER_MODE_UNKNOWN)
        text += "\033[?1006l";
    if (keyboard.mouse == USER_MODE_UNKNOWN)
        text += "\033[?1000l";
    text += MOUSE_RESTORE;
    append_user_mode(text, MODE_MOUSE, keyboard.mouse);
    append_user_mode(text, MODE_MOUSE_SGR, keyboard.mouse_sgr);
    return text;
}

// What gives the terminal back the modes the user had: first what an answer-less terminal
// usually has, then what the terminal saved at our start (where it keeps such a thing),
// then what it reported.
std::string leave_modes_sequence() {
    std::string text;
    if (keyboard.paste == USER_MODE_UNKNOWN)
        text += "\033[?2004l";
    if (keyboard.keypad == USER_MODE_UNKNOWN)
        text += "\033>"; // DECKPNM: numeric keypad
    text += RESTORE_MODES;
    if (keyboard.paste != USER_MODE_UNKNOWN)
        text += keyboard.paste == USER_MODE_SET ? "\033[?2004h" : "\033[?2004l";
    if (keyboard.modify_other_keys >= 0)
        text += "\033[>4;" + std::to_string(keyboard.modify_other_keys) + "m";
    else
        text += "\033[>4m"; // modifyOtherKeys back to the terminal's configured value
    if (keyboard.num_lock == USER_MODE_SET)
        text += "\033[?1035h";
    if (keyboard.alt_escape == USER_MODE_RESET)
        text += "\033[?1036l";
    if (keyboard.keypad != USER_MODE_UNKNOWN)
        text += keyboard.keypad == USER_MODE_SET ? "\033=" : "\033>";
    if (keyboard.use_mouse)
        text += leave_mouse_sequence();
    return text;
}

// Tells the crash and exit paths what to write to leave our modes.
void update_exit_string() {
    std::string text;
    if (keyboard.kitty_pushed)
        text += KITTY_POP;
    text += leave_modes_sequence();
    text += EXIT_EXTRA;
    terminal_set_exit_string(text.data(), text.size());
}

// The Esc wait: ESCDELAY in milliseconds when set and sane, else 25 ms.
int esc_delay_from_environment() {
    const char* text = getenv("ESCDELAY");
    if (text == nullptr || *text == '\0')
        return DEFAULT_ESC_DELAY_MS;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 10000)
        return DEFAULT_ESC_DELAY_MS;
    return static_cast<int>(value);
}

// On the Linux console Ctrl with PgUp, PgDn, Home, End and Enter sends the plain key's
// bytes: the shift state read right after the key tells them apart.
void apply_console_ctrl(int* ch, int* scan) {
    if (!keyboard.console)
        return;
    int probe_ch = *ch;
    int probe_scan = *scan;
    if (!key_decode_console_ctrl(&probe_ch, &probe_scan))
        return;
    int shift = terminal_console_shift_state();
    if (shift < 0 || !(shift & TERMINAL_SHIFT_CTRL))
        return;
    *ch = probe_ch;
    *scan = probe_scan;
}

// A DECRPM answer: how the user had one of our modes. A mode that waited for it is set
// now when our modes are on.
void note_private_mode(int mode, int state) {
    // 1 and 3 set, 2 and 4 reset; 0 is a mode the terminal does not know by that number.
    const UserMode user = (state == 1 || state == 3)   ? USER_MODE_SET
                          : (state == 2 || state == 4) ? USER_MODE_RESET
                                                       : USER_MODE_UNKNOWN;
    if (mode == MODE_MOUSE && state == 0)
        keyboard.mouse_unknown = true;
    if (user == USER_MODE_UNKNOWN)
        return;
    switch (mode) {
    case MODE_MOUSE:
        keyboard.mouse = user;
        break;
    case MODE_MOUSE_SGR:
        keyboard.mouse_sgr = user;
        break;
    case MODE_KEYPAD:
        keyboard.keypad = user;
        break;
    case MODE_PASTE:
        keyboard.paste = user;
        break;
    case MODE_NUM_LOCK:
        if (keyboard.num_lock != USER_MODE_UNKNOWN)
            return;
        keyboard.num_lock = user;
        if (keyboard.modes_on && user == USER_MODE_SET)
            screen_queue_control("\033[?1035l");
        break;
    case MODE_ALT_ESCAPE:
        if (keyboard.alt_escape != USER_MODE_UNKNOWN)
            return;
        keyboard.alt_escape = user;
        if (keyboard.modes_on && user == USER_MODE_RESET)
            screen_queue_control("\033[?1036h");
        break;
    default:
        return;
    }
    update_exit_string();
}

// A terminal answer: the modes the user had; kitty's flags mean it knows its keyboard
// protocol, and we push flag 1 (Ctrl-Enter and Ctrl-J become distinct) while our modes
// are on.
void handle_reply(const KeyEvent& event) {
    if (event.reply == KEY_REPLY_PRIVATE_MODE) {
        note_private_mode(event.reply_value, event.reply_state);
        return;
    }
    if (event.reply == KEY_REPLY_MODIFY_KEYS) {
        if (event.reply_value == 4 && keyboard.modify_other_keys < 0 && event.reply_state >= 0) {
            keyboard.modify_other_keys = event.reply_state;
            update_exit_string();
        }
        return;
    }
    if (event.reply != KEY_REPLY_KITTY_FLAGS)
        return;
    keyboard.kitty_known = true;
    if (keyboard.modes_on && !keyboard.kitty_pushed) {
        screen_queue_control(KITTY_PUSH);
        keyboard.kitty_pushed = true;
        update_exit_string();
    }
}

// A key that stands for a character to insert: ASCII 32 to 126, or (a negative code) a
// character from U+00A0 on.
bool printable_key(int ch, char32_t codepoint) {
    if (ch >= 32 && ch <= 126)
        return true;
    return ch < 0 && codepoint >= 0xA0;
}

// True when a paste being read whole has ended (its end marker was read, or it was
// given up): read_key then returns at once instead of waiting for the next key.
bool paste_over() {
    return keyboard.stop_at_paste_end && !keyboard.in_paste;
}

// Drops the first count bytes of the input.
void consume_input(size_t count) {
    if (count >= keyboard.length) {
        keyboard.length = 0;
        return;
    }
    memmove(keyboard.input, keyboard.input + count, keyboard.length - count);
    keyboard.length -= count;
}

// Whether a mouse report is one to hand out: a press or a wheel notch on the screen while
// mouse reports are wanted, without Shift (with it the mouse is the terminal's).
bool mouse_usable(MouseAction action, MouseButton button, int x, int y, int mods) {
    if (!keyboard.use_mouse || action != MOUSE_PRESS || (mods & KEY_MOD_SHIFT) != 0)
        return false;
    if (button != MOUSE_BUTTON_LEFT && button != MOUSE_BUTTON_MIDDLE &&
        button != MOUSE_BUTTON_RIGHT && button != MOUSE_WHEEL_UP && button != MOUSE_WHEEL_DOWN)
        return false;
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    return x >= 0 && y >= 0 && x < cols && y < rows;
}

// Takes one event from the input. Returns true with *ch and *scan when it was a key to
// hand out, or with *mouse filled (where mouse is not null) when it was a mouse event to
// hand out; false when nothing (more) can be decoded now. *need_more tells that the
// input holds the beginning of a sequence.
bool next_key_from_input(bool no_more_bytes, int* ch, int* scan, MouseEvent* mouse,
                         bool* need_more) {
    *need_more = false;
    KeyDecodeOptions options = keyboard.options;
    options.no_more_bytes = no_more_bytes;
    while (keyboard.length > 0) {
        KeyEvent event;
        size_t used = 0;
        KeyDecodeStatus status =
            key_decode(keyboard.input, keyboard.length, options, &event, &used);
        if (status == KEY_DECODE_NEED_MORE) {
            *need_more = true;
            return false;
        }
        consume_input(used > 0 ? used : 1);
        if (status == KEY_DECODE_NO_MATCH)
            continue;
        switch (event.type) {
        case KEY_EVENT_PASTE_BEGIN:
            keyboard.in_paste = true;
            continue;
        case KEY_EVENT_PASTE_END:
            keyboard.in_paste = false;
            if (keyboard.stop_at_paste_end)
                return false;
            continue;
        case KEY_EVENT_REPLY:
            handle_reply(event);
            continue;
        case KEY_EVENT_IGNORED:
            continue;
        case KEY_EVENT_MOUSE: {
            const MouseReport& report = event.mouse;
            if (mouse == nullptr ||
                !mouse_usable(report.action, report.button, report.x, report.y, report.mods))
                continue;
            *mouse = {report.button, report.x, report.y, report.mods, keyboard.read_at_ms};
            *ch = 0;
            *scan = 0;
            return true;
        }
        case KEY_EVENT_KEY:
            break;
        }
        if (keyboard.in_paste) {
            // A paste gives its printable characters only: a line break never presses Enter.
            if (!printable_key(event.ch, event.codepoint))
                continue;
            keyboard.last_pasted = true;
        } else {
            keyboard.last_pasted = false;
            apply_console_ctrl(&event.ch, &event.scan);
        }
        keyboard.last_codepoint = event.codepoint;
        *ch = event.ch;
        *scan = event.scan;
        return true;
    }
    return false;
}

// The terminal changed size: the screen is laid out again for it and sent once.
void follow_resize() {
    resize_follow_terminal();
}

// Continued after a stop from outside: raw mode and our modes again, the screen resent.
void follow_continue() {
    terminal_enter_raw();
    if (keyboard.modes_on) {
        screen_queue_control(take_modes_sequence());
        if (keyboard.kitty_pushed)
            screen_queue_control(KITTY_PUSH);
    }
    screen_repaint();
    screen_flush();
}

// How long to wait for the rest of a sequence begun in the input: a mouse report's own
// wait, else the Esc delay.
int rest_of_sequence_ms() {
    return key_decode_mouse_begun(keyboard.input, keyboard.length) ? MOUSE_REPORT_WAIT_MS
                                                                   : keyboard.esc_delay_ms;
}

// A wait for the terminal was woken by a signal: a continue or a resize is followed (and
// *resized set, where given, after a resize). True when the program is to end.
bool follow_wake(bool* resized = nullptr) {
    if (terminal_shutdown_signalled())
        return true;
    if (terminal_take_continue())
        follow_continue();
    if (terminal_take_resize()) {
        follow_resize();
        if (resized != nullptr)
            *resized = true;
    }
    return false;
}

int shutdown_key(int* scan) {
    keyboard.shutdown = true;
    keyboard.last_pasted = false;
    keyboard.escape_at_ms = -1;
    keyboard.escape_prefix_ms = -1;
    keyboard.last_ch = KEY_CHAR_ESC;
    keyboard.last_codepoint = 0;
    if (scan != nullptr)
        *scan = KEY_SCAN_ESC;
    return KEY_CHAR_ESC;
}

// No key: what read_key gives when a paste read whole has ended or a read failed.
int paste_over_key(int* scan) {
    keyboard.last_pasted = false;
    keyboard.last_ch = 0;
    keyboard.last_codepoint = 0;
    if (scan != nullptr)
        *scan = 0;
    return 0;
}

// No key, the screen laid out again: what read_key_or_resize gives after a resize.
int resized_key(int* scan) {
    paste_over_key(scan);
    if (scan != nullptr)
        *scan = KEYBOARD_SCAN_RESIZED;
    return 0;
}

// Hands out a mouse event: no key, no paste, and an Esc before it is no prefix any more.
int hand_out_mouse(int* scan) {
    keyboard.last_pasted = false;
    keyboard.escape_at_ms = -1;
    keyboard.escape_prefix_ms = -1;
    keyboard.last_ch = 0;
    keyboard.last_codepoint = 0;
    if (scan != nullptr)
        *scan = 0;
    return 0;
}

int hand_out(int ch, int key_scan, int* scan) {
    keyboard.last_ch = ch;
    if (scan != nullptr)
        *scan = key_scan;
    return ch;
}

// Hands out a key decoded from the terminal's bytes. F1 or F2 soon after an Esc taken as a
// prefix is Alt-F1 or Alt-F2; an Esc is remembered for keyboard_allow_escape_prefix.
int hand_out_read(int ch, int key_scan, int* scan) {
    if (keyboard.escape_prefix_ms >= 0 && !keyboard.last_pasted)
        key_decode_after_escape(keyboard.escape_prefix_ms, keyboard.read_at_ms, &ch, &key_scan);
    keyboard.escape_prefix_ms = -1;
    bool escape = ch == KEY_CHAR_ESC && key_scan == KEY_SCAN_ESC && !keyboard.last_pasted;
    keyboard.escape_at_ms = escape ? monotonic_ms() : -1;
    return hand_out(ch, key_scan, scan);
}

// Hands out what next_key_from_input took: a mouse event, or a key.
int hand_out_event(int ch, int key_scan, int* scan, const MouseEvent* mouse) {
    if (mouse != nullptr && mouse->button != MOUSE_BUTTON_NONE)
        return hand_out_mouse(scan);
    return hand_out_read(ch, key_scan, scan);
}

// A paste silent for a second has ended without its end marker: the first leftover bytes
// of the input (a sequence of it cut off) are dropped; the keys after it act as keys.
void end_silent_paste(size_t leftover) {
    keyboard.in_paste = false;
    consume_input(leftover);
}

} // namespace

namespace {

// The one way keys are read: with a mouse record, mouse events end the wait too; with an
// event descriptor, that descriptor becoming readable does.
int read_input(int* scan, MouseEvent* mouse, int event_fd);

} // namespace

int read_key(int* scan) {
    return read_input(scan, nullptr, -1);
}

int read_key_or_mouse(int* scan, MouseEvent* mouse) {
    return read_input(scan, mouse, -1);
}

int read_key_or_event(int* scan, MouseEvent* mouse, int event_fd) {
    return read_input(scan, mouse, event_fd);
}

namespace {

int read_input(int* scan, MouseEvent* mouse, int event_fd) {
    screen_flush();
    if (mouse != nullptr)
        *mouse = MouseEvent{};
    while (!keyboard.queued.empty()) {
        QueuedKey key = keyboard.queued.front();
        keyboard.queued.pop_front();
        if (key.mouse.button != MOUSE_BUTTON_NONE) {
            const MouseEvent& queued = key.mouse;
            if (mouse == nullptr ||
                !mouse_usable(MOUSE_PRESS, queued.button, queued.x, queued.y, queued.mods))
                continue;
            *mouse = queued;
            return hand_out_mouse(scan);
        }
        keyboard.last_pasted = false;
        keyboard.escape_at_ms = -1;
        keyboard.escape_prefix_ms = -1;
        keyboard.last_codepoint = key.codepoint;
        return hand_out(key.ch, key.scan, scan);
    }
    if (keyboard.shutdown || terminal_shutdown_signalled())
        return shutdown_key(scan);
    for (;;) {
        int ch = 0;
        int key_scan = 0;
        bool need_more = false;
        if (paste_over())
            return paste_over_key(scan);
        if (next_key_from_input(false, &ch, &key_scan, mouse, &need_more))
            return hand_out_event(ch, key_scan, scan, mouse);
        if (paste_over())
            return paste_over_key(scan);
        if (need_more && keyboard.length >= INPUT_CAPACITY) {
            if (next_key_from_input(true, &ch, &key_scan, mouse, &need_more))
                return hand_out_event(ch, key_scan, scan, mouse);
            continue;
        }
        // A sequence begun waits the Esc delay for the rest; otherwise wait for a key.
        // Inside a paste the wait is a second: long enough that an end marker cut in two
        // is not taken for text, and a paste silent that long has ended.
        int timeout = need_more ? rest_of_sequence_ms() : -1;
        if (keyboard.in_paste)
            timeout = static_cast<int>(PASTE_SILENCE_MS);
        // Whatever decoding queued (the kitty push after the terminal's answer) goes out
        // before the wait, so the next key already comes in the form it asked for.
        screen_flush();
        long long wait_from = monotonic_ms();
        // Events are waited for beside a new key only, never inside a sequence or a paste.
        long n = terminal_read(keyboard.input + keyboard.length, INPUT_CAPACITY - keyboard.length,
                               timeout, timeout < 0 ? event_fd : -1);
        if (n > 0) {
            keyboard.read_at_ms = monotonic_ms();
            size_t before = keyboard.length;
            keyboard.length += static_cast<size_t>(n);
            // The wait ran out while this process was not running: the silence counts.
            if (keyboard.in_paste && keyboard.read_at_ms - wait_from >= PASTE_SILENCE_MS)
                end_silent_paste(before);
            continue;
        }
        switch (n) {
        case TERMINAL_READ_TIMEOUT:
            if (keyboard.in_paste) {
                end_silent_paste(keyboard.length);
                continue;
            }
            if (next_key_from_input(true, &ch, &key_scan, mouse, &need_more))
                return hand_out_event(ch, key_scan, scan, mouse);
            continue;
        case TERMINAL_READ_WAKE: {
            bool resized = false;
            if (follow_wake(&resized))
                return shutdown_key(scan);
            if (resized && keyboard.resize_ends_wait)
                return resized_key(scan);
            continue;
        }
        case TERMINAL_READ_GONE:
            terminal_request_shutdown();
            return shutdown_key(scan);
        case TERMINAL_READ_EVENT:
            paste_over_key(scan);
            return KEY_WORK_EVENT;
        default:
            break;
        }
        // A failed read that is not the terminal going away: handed to the caller as no
        // key; keyboard_take_read_failure() tells it from one.
        keyboard.read_failed = true;
        return paste_over_key(scan);
    }
}

} // namespace

int read_key_or_resize(int* scan, MouseEvent* mouse, int event_fd) {
    const bool outer = keyboard.resize_ends_wait;
    keyboard.resize_ends_wait = true;
    int key = read_input(scan, mouse, event_fd);
    keyboard.resize_ends_wait = outer;
    return key;
}

bool keyboard_take_read_failure() {
    bool failed = keyboard.read_failed;
    keyboard.read_failed = false;
    return failed;
}

bool keyboard_key_waiting(int timeout_ms, int event_fd) {
    if (!keyboard.queued.empty() || keyboard.length > 0 || keyboard.shutdown ||
        terminal_shutdown_signalled())
        return true;
    // Without a terminal of ours (tests) only the queued keys are keys; the event is waited
    // for all the same.
    struct pollfd fds[2] = {{keyboard.raw_done ? STDIN_FILENO : -1, POLLIN, 0},
                            {event_fd, POLLIN, 0}};
    int rc = system_retry([&] { return poll(fds, 2, timeout_ms); });
    return rc > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int keyboard_poll_key(int* scan) {
    if (keyboard.shutdown || terminal_shutdown_signalled())
        return shutdown_key(scan);
    if (!keyboard.raw_done)
        return KEYBOARD_NO_KEY; // no terminal of ours: nothing is typed
    for (int round = 0; round < 8; round++) {
        int ch = 0;
        int key_scan = 0;
        bool need_more = false;
        if (next_key_from_input(false, &ch, &key_scan, nullptr, &need_more))
            return hand_out_read(ch, key_scan, scan);
        if (need_more && keyboard.length >= INPUT_CAPACITY) {
            if (next_key_from_input(true, &ch, &key_scan, nullptr, &need_more))
                return hand_out_read(ch, key_scan, scan);
            continue;
        }
        // Only a sequence begun waits (the Esc delay, or the rest of a mouse report), so
        // that a lone Esc is told apart. Mouse reports are read and dropped.
        int timeout = need_more ? rest_of_sequence_ms() : 0;
        long n = terminal_read(keyboard.input + keyboard.length, INPUT_CAPACITY - keyboard.length,
                               timeout);
        if (n > 0) {
            keyboard.read_at_ms = monotonic_ms();
            keyboard.length += static_cast<size_t>(n);
            continue;
        }
        switch (n) {
        case TERMINAL_READ_TIMEOUT:
            if (need_more && next_key_from_input(true, &ch, &key_scan, nullptr, &need_more))
                return hand_out_read(ch, key_scan, scan);
            return KEYBOARD_NO_KEY;
        case TERMINAL_READ_WAKE:
            if (follow_wake())
                return shutdown_key(scan);
            continue;
        case TERMINAL_READ_GONE:
            terminal_request_shutdown();
            return shutdown_key(scan);
        default:
            return KEYBOARD_NO_KEY; // a failing read is reported by the next read_key
        }
    }
    return KEYBOARD_NO_KEY;
}

void open_keyboard() {
    if (!keyboard.raw_done) {
        keyboard.raw_done = true;
        terminal_enter_raw();
        keyboard.esc_delay_ms = esc_delay_from_environment();
        const char* term = getenv("TERM");
        keyboard.options.linux_console = term != nullptr && strcmp(term, "linux") == 0;
        keyboard.console = terminal_console_shift_state() >= 0;
    }
    if (!keyboard.modes_on) {
        // The first time, the terminal is asked how the user had the modes before any of
        // them changes (a terminal answers in order), and DA1 last: every terminal answers
        // it, so the answers that come at all come before it.
        const bool ask = !keyboard.modes_asked;
        if (ask) {
            keyboard.modes_asked = true;
            screen_queue_control(SAVE_MODES);
            screen_queue_control(MODE_QUERIES);
            // On the Linux console CSI ? 4 m sets the selection's colours instead.
            if (!keyboard.options.linux_console && !keyboard.console)
                screen_queue_control(MODIFY_KEYS_QUERY);
            screen_queue_control(KITTY_QUERY);
        }
        screen_queue_control(take_modes_sequence());
        if (ask)
            screen_queue_control(ATTRIBUTES_QUERY);
        keyboard.modes_on = true;
        if (!ask && keyboard.kitty_known && !keyboard.kitty_pushed) {
            screen_queue_control(KITTY_PUSH);
            keyboard.kitty_pushed = true;
        }
        update_exit_string();
    }
    take_keyboard();
}

void take_keyboard() {
    if (keyboard.keep_numlock)
        set_numlock();
}

void keyboard_keep_numlock(bool keep) {
    keyboard.keep_numlock = keep;
}

bool keyboard_keeps_numlock() {
    return keyboard.keep_numlock;
}

void keyboard_use_mouse(bool use) {
    if (use == keyboard.use_mouse)
        return;
    if (keyboard.modes_on)
        screen_queue_control(use ? std::string(MOUSE_ON) : leave_mouse_sequence());
    keyboard.use_mouse = use;
    update_exit_string();
}

bool keyboard_mouse_on() {
    return keyboard.use_mouse && !keyboard.mouse_unknown;
}

void release_keyboard() {
    if (!keyboard.modes_on)
        return;
    if (keyboard.kitty_pushed) {
        screen_queue_control(KITTY_POP);
        keyboard.kitty_pushed = false;
    }
    screen_queue_control(leave_modes_sequence());
    keyboard.modes_on = false;
    keyboard.in_paste = false;
    update_exit_string();
}

void set_numlock() {
    terminal_console_numlock();
}

void query_date_format() {
    date_format = terminal_date_order(nl_langinfo(D_FMT));
}

void keyboard_allow_escape_prefix() {
    keyboard.escape_prefix_ms = keyboard.escape_at_ms;
}

bool keyboard_last_key_pasted() {
    return keyboard.last_pasted;
}

bool keyboard_shutdown_requested() {
    return keyboard.shutdown || terminal_shutdown_signalled();
}

void keyboard_restore_terminal() {
    terminal_restore();
}

std::string keyboard_last_key_text() {
    std::string text;
    char32_t codepoint = keyboard.last_codepoint;
    if (keyboard.last_ch >= 32 && keyboard.last_ch <= 126)
        text += static_cast<char>(keyboard.last_ch);
    else if (printable_key(keyboard.last_ch, codepoint))
        text_append_utf8(codepoint, text);
    return text;
}

std::string keyboard_read_paste_rest() {
    std::string text;
    if (!keyboard.last_pasted)
        return text;
    keyboard.stop_at_paste_end = true;
    while (keyboard.in_paste && !keyboard_shutdown_requested()) {
        read_key(nullptr);
        if (!keyboard.last_pasted || keyboard.read_failed)
            break;
        text += keyboard_last_key_text();
    }
    keyboard.stop_at_paste_end = false;
    // The paste's keys are taken; what follows it is typed again.
    keyboard.last_pasted = false;
    return text;
}

void keyboard_queue_key(int ch, int scan) {
    keyboard.queued.push_back(
        {ch, scan, ch >= 32 && ch <= 126 ? static_cast<char32_t>(ch) : 0, MouseEvent{}});
}

void keyboard_queue_mouse(const MouseEvent& mouse) {
    keyboard.queued.push_back({0, 0, 0, mouse});
}

void keyboard_unread(std::string_view bytes) {
    // They were read before anything the input holds, so they go in front of it; where
    // the input is nearly full only their beginning finds room.
    size_t room = INPUT_CAPACITY - keyboard.length;
    size_t count = std::min(room, bytes.size());
    memmove(keyboard.input + count, keyboard.input, keyboard.length);
    memcpy(keyboard.input, bytes.data(), count);
    keyboard.length += count;
}

void keyboard_queue_text(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        TextChar c = text_decode(text, pos);
        unsigned char lead = static_cast<unsigned char>(text[pos]);
        if (c.bytes == 1 && lead < 0x80) {
            keyboard_queue_key(lead, key_table_scan_of_char(lead));
        } else {
            // As read_key gives a character above U+007F: a negative code (its Latin-1
            // byte where it has one) and the character itself.
            char32_t ch = c.ch;
            unsigned char low = ch <= 0xFF ? static_cast<unsigned char>(ch)
                                           : static_cast<unsigned char>(0x80 | (ch & 0x7F));
            keyboard.queued.push_back(
                {static_cast<int>(static_cast<signed char>(low)), 0, ch, MouseEvent{}});
        }
        pos += c.bytes;
    }
}
