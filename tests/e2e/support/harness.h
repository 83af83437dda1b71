// The end-to-end harness: runs a program (qz by default) in a pseudo-terminal of its own,
// types keys as a terminal sends them and reads the screen back through libvterm, which
// shares no code with the program under test. No GoogleTest here, so benchmarks use it too.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

// Every wait gives up after this long unless told otherwise; generous, so that a slow
// sanitizer build on a loaded machine still passes.
constexpr int HARNESS_TIMEOUT_MS = 15000;

// Rows of scrollback kept at least (a flood keeps only its end).
constexpr size_t HARNESS_SCROLLBACK_ROWS = 10000;

// The cursor shapes a terminal shows (DECSCUSR 0 to 2 block, 3 and 4 underline, 5 and 6 bar).
enum HarnessCursorShape {
    HARNESS_CURSOR_BLOCK = 1,
    HARNESS_CURSOR_UNDERLINE = 2,
    HARNESS_CURSOR_BAR = 3,
};

// How the pretend terminal answers the program's queries. It answers nothing by default.
enum HarnessAnswers {
    HARNESS_ANSWER_NONE, // like a terminal that knows none of the queries
    // DA1 as xterm 379, no answer to CSI ?u; CPR; DECRQM for every private mode and
    // XTQMODKEYS; and it keeps XTSAVE / XTRESTORE.
    HARNESS_ANSWER_XTERM,
    HARNESS_ANSWER_KITTY, // DA1 as kitty, CSI ?u with the current flags; CPR
};

struct HarnessOptions {
    std::string program;           // empty: the built qz (QZ_BINARY)
    std::vector<std::string> args; // argv[1] onwards; argv[0] is program
    std::string cwd;               // empty: the test's own working directory
    int cols = 80;
    int rows = 25;
    // Variables set (or replaced) in the child's environment, on top of the test's own.
    // TERM=xterm-256color is set unless given here; so are HOME, XDG_CONFIG_HOME and
    // XDG_STATE_HOME, pointing into a temporary directory that the harness removes
    // afterwards.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> env_unset; // variables removed from the child's environment
    // The paths setting the program starts with where its settings file does not exist:
    // written as "paths=..." into $XDG_CONFIG_HOME/qz/qz.ini when nothing is there (into a
    // configuration directory the test names only where that exists). Drive letters by
    // default, the look the tests of the original screens are written for; a test of the
    // default POSIX paths leaves it empty.
    std::string paths = "drives";
    // The shell setting written beside it the same way: the tests of the original screens run
    // each command line in a shell of its own; the tests of the kept shell say otherwise.
    std::string shell = "fresh";
    // The trash setting written beside them: the tests of the original screens delete for
    // good with F8; a test of the trash leaves it empty.
    std::string trash = "off";
    int escdelay_ms = -1; // >= 0: ESCDELAY for the child; -1: left as it is
    HarnessAnswers answers = HARNESS_ANSWER_NONE;
    // The private modes the terminal has before the start, as the user left them (e.g.
    // {1036, true}: Alt sends Escape), and its modifyOtherKeys.
    std::vector<std::pair<int, bool>> private_modes;
    int modify_other_keys = 0;
    int key_pause_ms = 0; // pause after each key written by harness_press / harness_keys
    // Changes the pty's settings before the start, as a user's own stty would (the default
    // is a fresh pty's settings with IUTF8 on).
    std::function<void(struct termios&)> adjust_termios;
    // Runs the program as a job-control shell runs a job: in a process group of its own,
    // the terminal's foreground, under a session leader that waits for it and passes its
    // exit on. Stop signals then stop it (a session leader's own group is orphaned, and
    // there the kernel drops SIGTSTP, SIGTTIN and SIGTTOU).
    bool as_job = false;
};

// One cell of the screen as the pretend terminal shows it.
struct HarnessCell {
    std::string text;     // the character (with combining marks) as UTF-8; " " blank, "" right half
    char32_t ch = ' ';    // its first code point; 0 on the right half of a wide character
    uint8_t attr = 7;     // IBM attribute: background in the high nibble, foreground low
    bool bold = false;    // SGR 1 (not folded into the colour)
    bool reverse = false; // SGR 7 (already folded into attr: fg and bg swapped)
    bool wide = false;    // the left half of a two-cell character
    bool wide_tail = false; // the right half of a two-cell character
    // The pen as the terminal holds it, unfolded, as terminal_pen_text gives it.
    std::string pen;
};

// A running program in its pseudo-terminal and the pretend terminal that shows it.
// The destructor kills the child (by its pid) if it still runs, and closes everything.
struct Harness {
    pid_t pid = -1;     // the child that is reaped: the program, or the leader of its job
    pid_t program = -1; // the program itself (signals go here)
    int master_fd = -1;
    int slave_fd = -1; // kept open: termios can be read after exit, no output is lost
    int pid_fd = -1;   // readable once the child has ended (-1 where the kernel has none)
    VTerm* vterm = nullptr;
    VTermScreen* screen = nullptr;
    int cols = 80;
    int rows = 25;
    HarnessAnswers answers = HARNESS_ANSWER_NONE;
    int key_pause_ms = 0;
    int escdelay_ms = 25;
    bool exited = false;
    int exit_code = -1;         // exit status, or 128 + signal number
    long max_rss_kb = 0;        // the child's peak resident memory, known once it has ended
    long long exited_at_us = 0; // steady_clock time in microseconds at which its end was seen
    bool cursor_visible = true;
    int cursor_shape = HARNESS_CURSOR_BLOCK;
    bool cursor_blink = true;
    bool cursor_keys_application = false; // DECCKM as the program set it
    bool keypad_application = false;      // DECKPAM / DECKPNM as the program set it
    bool bracketed_paste = false;         // CSI ?2004h / l
    std::vector<int> kitty_flags;         // the stack of CSI > n u pushes
    // Every private mode as the program left it (DECSET / DECRST; DECKPAM and DECKPNM are
    // mode 66), over the modes of HarnessOptions; a mode never set is absent.
    std::map<int, bool> private_modes;
    std::map<int, bool> saved_modes; // what XTSAVE saved (HARNESS_ANSWER_XTERM only)
    int extra_styles = 0;            // dim and invisible, as support/terminal_pen.h follows them
    int modify_other_keys = 0;       // XTMODKEYS 4 as the program set it
    int modify_other_keys_initial = 0;
    std::string output; // every byte the program wrote, in order
    // Rows scrolled off the top, oldest first (UTF-8): at least the last
    // HARNESS_SCROLLBACK_ROWS of them.
    std::vector<std::string> scrollback;
    std::string home_dir;             // the temporary HOME made for the child, if any
    struct termios termios_before {}; // the pty's settings just before the start
    std::string error;                // why harness_start failed
    // The scanner for queries in the output stream (kept across reads).
    std::string pending_sequence;

    Harness() = default;
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
    ~Harness();
};

// Starts options.program in a new pseudo-terminal (its own session, the pty its controlling
// terminal) and a libvterm screen of the same size. Returns false, with h.error set, when
// the pty cannot be made or the program cannot be executed.
bool harness_start(Harness& h, const HarnessOptions& options = {});
// Kills the child if it still runs (SIGKILL by pid), reaps it, frees the pretend terminal,
// closes the pty and removes the temporary HOME. Safe to call twice.
void harness_stop(Harness& h);

// Reads what the program wrote for up to timeout_ms (returns at the first data), feeds it
// to the screen and answers queries. Returns the number of bytes read.
size_t harness_pump(Harness& h, int timeout_ms);

// Writes raw bytes to the program, as a terminal does when keys are typed.
bool harness_send(Harness& h, const std::string& bytes);
// The bytes a terminal sends for a named key in the program's current modes, or "" for a
// name it does not know. Names: Up Down Left Right Home End PgUp PgDn Ins Del F1-F12 Enter
// Esc Tab BTab Backspace Space KP+ KP- KP* KP/ KPEnter, a single character ("a", "+"),
// and any of them after Ctrl-, Alt-, Shift- prefixes ("Ctrl-PgDn" "\x1b[6;5~",
// "Alt-a" "\x1ba", "Alt-F1" "\x1b[1;3P", "Ctrl-Enter" "\x1b[27;5;13~", "Ctrl-J" "\n").
// Playing kitty, once the program pushed flag 1: "Esc" "\x1b[27u", "Ctrl-Enter" "\x1b[13;5u",
// "Alt-a" "\x1b[97;3u", "Ctrl-j" "\x1b[106;5u", "F1" "\x1b[P".
std::string harness_key_bytes(const Harness& h, const std::string& name);
// Sends one named key; false (nothing sent) for an unknown name. A lone Esc is followed by a
// wait until the program has read it and its Esc delay has passed, so that the next key is
// not taken as Alt plus that key.
bool harness_press(Harness& h, const std::string& name);
// Sends named keys one after another, with key_pause_ms between them.
bool harness_keys(Harness& h, const std::vector<std::string>& names);
// Types a text as typed characters (one write per character).
bool harness_type(Harness& h, const std::string& text);
// What a terminal sends when text is pasted: wrapped in CSI 200~ / CSI 201~ while the
// program has bracketed paste on, else the bare text.
std::string harness_paste_bytes(const Harness& h, const std::string& text);
// Pastes text in one write.
bool harness_paste(Harness& h, const std::string& text);
// The bytes a terminal sends for a mouse button pressed and released at a cell (columns
// and rows from 0), or for one notch of the wheel, in the program's current mouse modes:
// the SGR form where mode 1006 is on, else the X10 form. "" while mode 1000 is off (the
// terminal sends nothing then) unless anyway. Buttons: left middle right wheel-up
// wheel-down, after Shift-, Alt-, Ctrl- prefixes.
std::string harness_mouse_bytes(const Harness& h, const std::string& button, int col, int row,
                                bool anyway = false);
// Sends them in one write, as a click; false (nothing sent) when there are none.
bool harness_click(Harness& h, const std::string& button, int col, int row);

// The text of a row as UTF-8, trailing blanks removed.
std::string harness_row_text(const Harness& h, int row);
// The text of count cells from (col, row), blanks kept.
std::string harness_text_at(const Harness& h, int col, int row, int count);
// One cell; a blank default cell outside the screen.
HarnessCell harness_cell(const Harness& h, int col, int row);
// The IBM attribute of a cell (fg: ANSI colour index a is IBM ((a&1)<<2)|(a&2)|((a&4)>>2),
// bright +8; default foreground 7, default background 0).
uint8_t harness_attr(const Harness& h, int col, int row);
// The whole screen, one line per row, trailing blanks removed.
std::string harness_screen_text(const Harness& h);
// The screen with row numbers and the cursor, for failure messages.
std::string harness_screen_dump(const Harness& h);
void harness_cursor(const Harness& h, int* col, int* row);
// The IBM attribute that text written now would get (the terminal's current SGR state):
// 7 after a reset.
uint8_t harness_pen_attr(const Harness& h);
// Finds text on the screen (row -1: any row). Returns false if it is not shown.
bool harness_find_text(const Harness& h, const std::string& text, int row = -1,
                       int* found_col = nullptr, int* found_row = nullptr);

// Pumps until the row (-1: any row) shows text. False on timeout.
bool harness_wait_for_text(Harness& h, int row, const std::string& text,
                           int timeout_ms = HARNESS_TIMEOUT_MS);
// Pumps until the predicate holds (it is tested at once, then after every read).
bool harness_wait_until(Harness& h, const std::function<bool(const Harness&)>& condition,
                        int timeout_ms = HARNESS_TIMEOUT_MS);
// Pumps until the program has ended; returns its exit code (128 + signal when killed),
// or -1 on timeout. Everything it wrote before ending is on the screen afterwards.
int harness_wait_for_exit(Harness& h, int timeout_ms = HARNESS_TIMEOUT_MS);
// Pumps until no output has come for quiet_ms. False if output never stopped.
bool harness_wait_quiet(Harness& h, int quiet_ms, int timeout_ms = HARNESS_TIMEOUT_MS);
// Pumps until the program has read every byte sent to it (the pty's input queue is empty).
bool harness_wait_input_read(Harness& h, int timeout_ms = HARNESS_TIMEOUT_MS);
// Bytes sent to the program that it has not read yet.
int harness_input_pending(const Harness& h);

// The first frame of qz: the two panel frames' outer top corners, "╔" at column 0 and
// "╗" at column 79 of row 0.
bool harness_first_frame(const Harness& h);
// Starts the program and pumps until the condition holds. Returns the microseconds from
// just before the program's start to the moment the condition was first seen, or -1 when
// it could not start or the condition did not come in time.
long long
harness_start_timed(Harness& h, const HarnessOptions& options,
                    const std::function<bool(const Harness&)>& condition = harness_first_frame,
                    int timeout_ms = HARNESS_TIMEOUT_MS);

// Sends a signal to the program (by pid).
bool harness_signal(Harness& h, int signal_number);
// True while the program is stopped (by a stop signal; /proc says so).
bool harness_stopped(const Harness& h);
// The terminal goes away: the master side is closed, the child sees a hang-up. The screen
// keeps what it showed; termios can no longer be read.
void harness_hangup(Harness& h);
// Resizes the pty (the kernel sends SIGWINCH to the program) and the pretend terminal; a
// size of 0 (the pty tells no size) leaves the pretend terminal one cell in that direction.
bool harness_resize(Harness& h, int cols, int rows);

// The pty's settings now (valid while the harness lives, also after the child ended).
bool harness_termios(const Harness& h, struct termios* out);
// Lists the fields in which two termios differ ("" when they are the same), like a
// comparison of `stty -g` outputs.
std::string harness_termios_diff(const struct termios& before, const struct termios& after);

// How the child of harness_run_piped gets its standard streams.
struct PipedOptions {
    std::string program; // empty: the built qz
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::pair<std::string, std::string>> env;
    bool stdin_tty = false;  // stdin from a pty instead of a pipe (fed with input)
    bool stdout_tty = false; // stdout to a pty instead of a pipe
    // Written to stdin before the output is read, which is then closed (a pipe) or left
    // open (a pty); what the child has not taken within the timeout is dropped.
    std::string input;
    int timeout_ms = HARNESS_TIMEOUT_MS;
};
struct PipedResult {
    int exit_code = -1; // 128 + signal when killed; -1 when it did not end in time
    std::string out;    // what it wrote to stdout (pipe or pty)
    std::string err;    // what it wrote to stderr (always a pipe)
};
// Runs a program with pipes (or a pty where asked) for its standard streams and collects
// what it writes; kills it (by pid) when it runs past the timeout.
PipedResult harness_run_piped(const PipedOptions& options);

// The path of the built qz.
std::string harness_qz_binary();
