// Running programs: run_command, which hands the terminal to a child on a pseudo-terminal
// and relays between them until the shell ends, and the keys that build command lines
// (Enter and Alt-Enter, F1, F3, F4) with the associations of file patterns.
#include "fileops/run.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dialogs/box.h"
#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "fileops/progress.h"
#include "fileops/viewer.h"
#include "fileops/wildcard.h"
#include "panels/draw.h"
#include "panels/info.h"
#include "panels/navigate.h"
#include "platform/child.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/quote.h"
#include "platform/shell_session.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "platform/worker.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/resize.h"
#include "textwin/screen.h"
#include "textwin/text.h"
#include "textwin/window.h"

namespace {

constexpr size_t RELAY_CHUNK = 1 << 18;             // bytes read from either side at a time
constexpr size_t INPUT_BACKLOG = 65536;             // typed bytes held for a child that reads none
constexpr size_t DRAIN_LIMIT = 1 << 20;             // output read after the shell ended
constexpr int64_t DRAIN_TIME_MS = 200;              // and the time it may take
constexpr int64_t HANGUP_WAIT_MS = 2000;            // a hung-up shell's time to end
constexpr int64_t SAFETY_POLL_MS = 1000;            // a missed SIGCHLD costs at most this
constexpr int64_t CONTINUE_DELAYS_MS[] = {50, 500}; // after a typed suspend character

// Ends whatever a child left half-sent: CAN cancels an escape or control sequence (and a
// partial UTF-8 character), ST ends a string (OSC, DCS) a terminal would still swallow.
constexpr const char SEQUENCE_CANCEL[] = "\030\033\\";

// Terminal modes a child may leave behind that would spoil the cells we draw after it:
// character set, scroll region, origin, wrap, insert, reverse video, mouse and focus
// reports, and the alternate screen. Double-width rows are undone row by row, and the
// model is sent again afterwards.
constexpr const char MODE_RESET[] = "\033(B"   // G0 is ASCII
                                    "\017"     // SI: G0 in use
                                    "\033[r"   // DECSTBM: whole screen scrolls
                                    "\033[?6l" // DECOM off
                                    "\033[?7h" // DECAWM on
                                    "\033[4l"  // IRM off
                                    "\033[?5l" // DECSCNM off: normal video
                                    "\033[?1000l\033[?1002l\033[?1003l" // no mouse reports
                                    "\033[?1005l\033[?1006l\033[?1015l" // nor their encodings
                                    "\033[?1004l"                       // no focus reports
                                    "\033[?1049l"                       // main screen
                                    "\033[0m";                          // SGR 0

// The mode reset, then every row back to single width (DECSWL acts on the cursor's row).
std::string terminal_reset_sequence() {
    std::string out = MODE_RESET;
    int cols, rows;
    screen_size(&cols, &rows);
    for (int row = 1; row <= rows; ++row)
        out += "\033[" + std::to_string(row) + "H\033#5"; // CUP, DECSWL
    return out;
}

int64_t now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The program that runs a command line given to run_command.
std::string shell_for(RunShell shell) {
    return shell == RunShell::USER ? shell_user() : SHELL_SYSTEM;
}

// The relay's state while a child runs.
struct Relay {
    ChildProcess child;
    ChildExitWatch exits;    // SIGCHLD through a descriptor, so the wait wakes at the exit
    std::string to_child;    // typed bytes the terminal has not taken yet
    bool input_open = true;  // the user's terminal is still read
    bool output_open = true; // the master still gives output
    bool hung_up = false;    // a shutdown was passed on to the child's session
    int64_t hangup_deadline = 0;
    int64_t continue_at[sizeof CONTINUE_DELAYS_MS / sizeof CONTINUE_DELAYS_MS[0]] = {};
    bool shell_ended = false;
    int wait_status = -1; // the shell's wait status once it ended
};

// Writes child output to the terminal and into the screen model, in order.
void relay_output(const char* bytes, size_t length) {
    screen_passthrough_feed(bytes, length);
    screen_flush();
}

// Reads what the child wrote, as much as is there up to one chunk (a pseudo-terminal
// gives a few KB per read; fewer, larger writes and emulator feeds relay a flood
// faster), and relays it. False once the master has nothing more to give ever.
bool read_child_output(Relay* relay, char* buffer, size_t* total) {
    bool open = true;
    size_t got = child_read_output(&relay->child, buffer, RELAY_CHUNK, &open);
    if (got > 0) {
        relay_output(buffer, got);
        if (total != nullptr)
            *total += got;
    }
    return open;
}

// Passes the typed bytes the terminal has room for on to the child.
void flush_to_child(Relay* relay) {
    child_write_input(&relay->child, &relay->to_child);
}

// A typed suspend character stops the child's foreground; there is no job control, so
// the relay continues it shortly after (the stop arrives asynchronously).
void watch_for_suspend(Relay* relay, const char* bytes, size_t length) {
    int suspend = child_suspend_char(&relay->child);
    if (suspend < 0)
        return;
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(bytes[i]) == suspend) {
            int64_t now = now_ms();
            for (size_t k = 0; k < sizeof CONTINUE_DELAYS_MS / sizeof CONTINUE_DELAYS_MS[0]; ++k)
                relay->continue_at[k] = now + CONTINUE_DELAYS_MS[k];
            return;
        }
    }
}

// Reads what the user typed and queues it for the child unchanged.
void read_user_input(Relay* relay, char* buffer) {
    long n = terminal_read_ready(buffer, RELAY_CHUNK);
    if (n > 0) {
        relay->to_child.append(buffer, static_cast<size_t>(n));
        watch_for_suspend(relay, buffer, static_cast<size_t>(n));
        flush_to_child(relay);
        return;
    }
    if (n == 0)
        return;
    // End of file or EIO: the user's terminal went away; the program is to end.
    relay->input_open = false;
    terminal_request_shutdown();
}

// A shutdown (signal to us, or our terminal gone) hangs up the child's session, as a
// closing terminal would, and gives the shell a bounded time to end.
void hang_up(Relay* relay) {
    if (relay->hung_up)
        return;
    relay->hung_up = true;
    relay->input_open = false;
    relay->to_child.clear();
    child_signal(&relay->child, SIGHUP);
    child_signal(&relay->child, SIGCONT);
    relay->hangup_deadline = now_ms() + HANGUP_WAIT_MS;
}

// The terminal changed size: the model follows it and the child's terminal too.
void pass_on_resize(const ChildProcess* child) {
    int cols, rows;
    terminal_get_size(&cols, &rows);
    screen_passthrough_end();
    screen_resize(cols, rows);
    screen_flush();
    screen_passthrough_begin();
    child_resize(child, cols, rows);
}

// This program was stopped from outside while the child ran, and gave the terminal back
// meanwhile: raw again for the relay, and the child's screen, as the model holds it,
// sent again over whatever was drawn in between.
void take_terminal_back() {
    terminal_enter_raw();
    screen_passthrough_end();
    screen_repaint();
    screen_flush();
    screen_passthrough_begin();
}

// Looks whether the shell ended; a stopped shell is continued at once.
void check_child(Relay* relay) {
    child_watch_drain(&relay->exits);
    int status = 0;
    for (;;) {
        int state = child_poll_exit(&relay->child, &status);
        if (state == CHILD_STOPPED) {
            child_signal(&relay->child, SIGCONT);
            continue;
        }
        relay->shell_ended = state == CHILD_EXITED;
        if (relay->shell_ended)
            relay->wait_status = status;
        return;
    }
}

// Relays between the user's terminal and the child until the shell ends.
void relay_until_exit(Relay* relay) {
    std::unique_ptr<char[]> buffer(new char[RELAY_CHUNK]);
    int wake = terminal_wake_fd();
    while (!relay->shell_ended) {
        if (!relay->hung_up && terminal_shutdown_signalled())
            hang_up(relay);
        int64_t now = now_ms();
        if (relay->hung_up && now >= relay->hangup_deadline)
            return; // it ignores the hang-up; the program ends without it
        int64_t timeout = SAFETY_POLL_MS;
        for (int64_t& at : relay->continue_at) {
            if (at != 0 && at <= now) {
                at = 0;
                child_signal(&relay->child, SIGCONT);
            }
            if (at != 0 && at - now < timeout)
                timeout = at - now;
        }
        if (relay->hung_up && relay->hangup_deadline - now < timeout)
            timeout = relay->hangup_deadline - now;

        ChildRelayStep step;
        step.watch_input = relay->input_open && relay->to_child.size() < INPUT_BACKLOG;
        step.master = relay->output_open ? relay->child.master : -1;
        step.want_write = !relay->to_child.empty();
        step.wake_fd = wake;
        step.exit_fd = relay->exits.fd;
        int ready = child_relay_wait(&step, static_cast<int>(timeout));
        if (ready < 0)
            return;
        if (ready == 0) {
            check_child(relay);
            continue;
        }
        // A resize that came with typed bytes came before them: the child's terminal takes
        // the new size before it is given the keys.
        if (step.woken) {
            terminal_drain_wake();
            if (terminal_take_continue())
                take_terminal_back();
            if (terminal_take_resize())
                pass_on_resize(&relay->child);
        }
        if (step.output_ready)
            relay->output_open = read_child_output(relay, buffer.get(), nullptr);
        if (relay->output_open && step.output_writable)
            flush_to_child(relay);
        if (step.input_ready)
            read_user_input(relay, buffer.get());
        if (step.input_invalid) {
            relay->input_open = false;
            terminal_request_shutdown();
        }
        if (step.exited)
            check_child(relay);
    }
}

// Reads what the child wrote before the shell ended; a background program that keeps
// writing is cut off by the byte and time limits.
void drain_output(Relay* relay) {
    if (!relay->output_open)
        return;
    std::unique_ptr<char[]> buffer(new char[RELAY_CHUNK]);
    int64_t deadline = now_ms() + DRAIN_TIME_MS;
    size_t total = 0;
    while (total < DRAIN_LIMIT && now_ms() < deadline) {
        size_t before = total;
        if (!read_child_output(relay, buffer.get(), &total))
            return;
        if (total == before)
            return; // nothing waiting: the rest is a background program's business
    }
}

// Runs the command line through the shell on a pseudo-terminal prepared by child_open;
// returns 0, or -1 when no shell could be started (the child record tells why).
int start_shell(Relay* relay, const std::string& shell, const std::string& command_line, int cols,
                int rows) {
    if (child_start(&relay->child, {shell, "-c", command_line}, "") == 0)
        return 0;
    if (relay->child.failure != CHILD_NO_EXEC || shell == SHELL_SYSTEM)
        return -1;
    // A SHELL that names no program: the system's shell runs the line instead.
    child_close(&relay->child);
    if (child_open(&relay->child, terminal_original_settings(), cols, rows) != 0)
        return -1;
    return child_start(&relay->child, {SHELL_SYSTEM, "-c", command_line}, "");
}

// After every command, whatever it did: both panels read and drawn again, the shown
// panels' windows opened, our keyboard taken back.
void bring_panels_back(PanelPair* panels) {
    // The relay followed resizes on the model alone: the windows come back at the size
    // the terminal has now.
    resize_catch_up();
    for (int side = 0; side < 2; ++side) {
        Panel* panel = &panels->sides[side];
        // Two panels on one directory the command left alone share one reading.
        int listed =
            side == 1 ? read_directory_like(panel, &panels->sides[0]) : read_directory(panel);
        if (listed != 0)
            show_message(PANEL_CANNOT_ACCESS_TEXT);
        draw_panel(panel);
        if (panel->visible) {
            window_open(panel->frame_window);
            window_open(panel->list_window);
            if (panel->info_window != nullptr)
                window_open(panel->info_window);
        }
    }
    open_keyboard();
}

// The kept shell: one interactive shell of the user's for the whole run.

constexpr int64_t SHELL_READY_MS = 5000;  // a shell not at its first prompt by then failed
constexpr int SHELL_FAILURES_ALLOWED = 2; // then each line runs in a shell of its own
constexpr int64_t PROMPT_SETTLE_MS = 300; // output this soon after an end is the prompt
constexpr size_t IDLE_KEEP = 65536;       // bytes kept of what the shell writes meanwhile
constexpr int64_t ECHO_HOLD_MS = 1000;    // the editor's echo of a line is held this long
constexpr int64_t CD_WAIT_MS = 3000;      // our own cd between commands
constexpr int LOOK_MS = 20;               // a shell without a hook is looked at this often
constexpr int HANGUP_END_MS = 500;        // a hung-up shell's time to end at the exit
constexpr char CTRL_O = 0x0F;

struct KeptShell {
    ShellSession session;
    bool wanted = false;     // shell=fresh is not set, and the shell has not failed twice
    bool running = false;    // a session is started
    int failures = 0;        // starts that failed (not ready in time, or ended before)
    int64_t ended_at = 0;    // when the last command's end was reported
    std::string prompt;      // what the shell wrote right after that end: its prompt
    std::string later;       // what it wrote since: its background jobs' output
    bool told_end = false;   // the user was told that the shell ended
    std::string last_line;   // the shell's output after its last newline
    std::string none_prompt; // a shell without a hook: its prompt, as at its first one
    int epoll_fd = -1;
    int watched_master = -1;
    int watched_view = -1;
};

KeptShell kept;

// Follows the last line the shell wrote: for a shell without a hook, its prompt.
void follow_last_line(const std::string& shown) {
    size_t newline = shown.rfind('\n');
    if (newline != std::string::npos)
        kept.last_line = shown.substr(newline + 1);
    else
        kept.last_line += shown;
    if (kept.last_line.size() > IDLE_KEEP)
        kept.last_line.erase(0, kept.last_line.size() - IDLE_KEEP);
}

// Keeps the newest IDLE_KEEP bytes of what the shell wrote while no command ran; before its
// first prompt and right after an end, that is the prompt.
void keep_idle_output(const std::string& shown) {
    if (shown.empty())
        return;
    follow_last_line(shown);
    bool prompt = !kept.session.ready || now_ms() - kept.ended_at < PROMPT_SETTLE_MS ||
                  kept.session.hook == ShellHook::NONE;
    std::string& into = prompt ? kept.prompt : kept.later;
    into += shown;
    if (into.size() > IDLE_KEEP)
        into.erase(0, into.size() - IDLE_KEEP);
}

// The end of a command: what follows it is the prompt. A shell without a hook wrote its
// prompt before its end was seen: the last line it wrote (followed up to offset already).
void note_end(const std::string& shown, size_t offset) {
    kept.ended_at = now_ms();
    kept.prompt.clear();
    if (kept.session.hook == ShellHook::NONE) {
        kept.prompt = kept.last_line;
        if (kept.none_prompt.empty())
            kept.none_prompt = kept.last_line;
    }
    kept.prompt.append(shown, offset, std::string::npos);
    follow_last_line(shown.substr(offset));
}

// Forgets the shell (it ended, or failed): hung up where it still runs.
void drop_kept_shell() {
    if (!kept.running)
        return;
    shell_session_end(&kept.session, HANGUP_END_MS);
    kept.running = false;
    kept.prompt.clear();
    kept.later.clear();
}

// Starts the shell in directory; false (said so once) when it cannot be.
bool start_kept_shell(const std::string& directory) {
    int cols, rows;
    terminal_get_size(&cols, &rows);
    std::string error;
    kept.session = ShellSession{};
    if (shell_session_start(&kept.session, shell_user(), terminal_original_settings(), cols, rows,
                            directory, &error) != 0) {
        kept.wanted = false;
        return false;
    }
    kept.running = true;
    kept.told_end = false;
    kept.ended_at = 0;
    kept.prompt.clear();
    kept.later.clear();
    kept.last_line.clear();
    kept.none_prompt.clear();
    if (!shell_session_can_tell(&kept.session)) {
        // Neither a hook nor /proc tells its prompt: each line runs in a shell of its own.
        drop_kept_shell();
        kept.wanted = false;
        return false;
    }
    return true;
}

// Reads what the shell has written now; false when it is gone (then forgotten).
bool pump_kept_shell(std::string* shown, std::vector<ShellReport>* reports) {
    if (!kept.running)
        return false;
    bool open = shell_session_read(&kept.session, shown, reports);
    int status = 0;
    if (open && child_poll_exit(&kept.session.child, &status) != CHILD_EXITED)
        return true;
    drop_kept_shell();
    return false;
}

// Counts a failed start; after the second one each line runs in a shell of its own.
void count_failure(const char* what) {
    drop_kept_shell();
    kept.failures++;
    if (kept.failures >= SHELL_FAILURES_ALLOWED) {
        kept.wanted = false;
        std::string text =
            fit_text("", what, ": each command runs in a new shell now", fit_message_room());
        show_message(text.c_str());
        return;
    }
    std::string text =
        fit_text("", what, ": it starts again at the next command", fit_message_room());
    show_message(text.c_str());
}

// What became of the wait for the shell.
enum class ShellWait { READY, GIVEN_UP, UNUSABLE };

// Waits for the shell's first prompt with a box that says so; Esc gives the wait up.
ShellWait wait_until_ready() {
    Window* box = nullptr;
    int64_t box_at = now_ms() + 100; // a shell about to be ready shows no box
    ShellWait result = ShellWait::READY;
    if (kept.running && kept.session.ready)
        return ShellWait::READY;
    while (kept.running && !kept.session.ready) {
        if (now_ms() - kept.session.started_ms > SHELL_READY_MS) {
            box_end(box);
            count_failure("The shell was not ready within 5 s");
            return ShellWait::UNUSABLE;
        }
        if (box == nullptr && now_ms() >= box_at) {
            const char* title = "Starting the shell...";
            const char* hint = "Esc gives up the wait";
            int width = std::max(text_width(title), text_width(hint)) + 3;
            box = box_create(width, 2, COLOR_QUESTION);
            box_text(box, width / 2 - text_width(title) / 2, 0, title);
            box_text(box, width / 2 - text_width(hint) / 2, 1, hint);
            if (box != nullptr)
                window_open(box);
            screen_flush();
        }
        struct pollfd fd = {kept.session.child.master, POLLIN, 0};
        poll(&fd, 1, 50);
        std::string shown;
        std::vector<ShellReport> reports;
        if (!pump_kept_shell(&shown, &reports)) {
            box_end(box);
            count_failure("The shell ended as it started");
            return ShellWait::UNUSABLE;
        }
        for (const ShellReport& report : reports) {
            if (report.kind == ShellReportKind::ENDED) {
                follow_last_line(shown.substr(0, report.offset));
                note_end(shown, report.offset);
            }
        }
        for (int keys = 0; keys < 4096; keys++) {
            int scan = 0;
            int key = keyboard_poll_key(&scan);
            if (key == KEYBOARD_NO_KEY)
                break;
            if (key == KEY_CHAR_ESC && !keyboard_last_key_pasted())
                result = ShellWait::GIVEN_UP;
            else if (scan == KEY_SCAN_F10 && key == 0)
                terminal_request_shutdown();
        }
        if (result == ShellWait::GIVEN_UP || keyboard_shutdown_requested()) {
            box_end(box);
            return ShellWait::GIVEN_UP;
        }
    }
    box_end(box);
    if (!kept.running)
        return ShellWait::UNUSABLE;
    // The rest of the first prompt (the editor says there whether it takes pastes).
    std::string shown;
    std::vector<ShellReport> reports;
    shell_session_drain(&kept.session, &shown, &reports, 50, 300);
    keep_idle_output(shown);
    return ShellWait::READY;
}

// Takes the shell to the directory before a command, where it stands elsewhere: our own
// quoted cd, its output and its prompt kept off the screen. False when it did not get there.
bool take_shell_to(const std::string& directory) {
    if (directory.empty() || shell_same_directory(kept.session.directory, directory))
        return true;
    // A line typed at its prompt and not run would take our cd as its own end: the shell
    // stays where it is, the user's line as it was.
    if (kept.session.line_typed)
        return true;
    shell_session_send(&kept.session, shell_session_cd_line(&kept.session, directory));
    int64_t deadline = now_ms() + CD_WAIT_MS;
    while (now_ms() < deadline) {
        shell_session_flush(&kept.session);
        struct pollfd fd = {kept.session.child.master, POLLIN, 0};
        poll(&fd, 1, LOOK_MS);
        std::string shown;
        std::vector<ShellReport> reports;
        if (!pump_kept_shell(&shown, &reports))
            return false;
        for (const ShellReport& report : reports) {
            if (report.kind != ShellReportKind::ENDED)
                continue;
            follow_last_line(shown.substr(0, report.offset));
            note_end(shown, report.offset);
            std::string rest;
            std::vector<ShellReport> more;
            shell_session_drain(&kept.session, &rest, &more, 30, 300);
            kept.prompt += rest;
            return shell_same_directory(kept.session.directory, directory);
        }
    }
    return false;
}

// The shell ended by itself (exit, a crash): said once; a new one starts with the next line.
void tell_shell_ended() {
    if (kept.told_end)
        return;
    kept.told_end = true;
    show_message("The shell ended: a new one starts with the next command");
}

// Ready for a command in directory: the shell started (again) where it is not running,
// waited for, and taken there.
ShellWait prepare_kept_shell(const std::string& directory) {
    if (!kept.running && !start_kept_shell(directory))
        return ShellWait::UNUSABLE;
    ShellWait wait = wait_until_ready();
    if (wait != ShellWait::READY)
        return wait;
    // Whatever came meanwhile (the rest of its prompt, its jobs' output) is taken first.
    run_shell_take_output();
    if (!kept.running)
        return prepare_kept_shell(directory);
    if (!take_shell_to(directory)) {
        if (!kept.running)
            return prepare_kept_shell(directory);
        show_message("Cannot access directory");
        return ShellWait::GIVEN_UP;
    }
    return ShellWait::READY;
}

// Relays between the user's terminal and the shell until it reports the command's end,
// ends, or the program is to end. The editor's echo of the line (before the shell says the
// command started) is kept off the screen; so is the prompt after the end.
void relay_kept_command(bool live) {
    std::unique_ptr<char[]> buffer(new char[RELAY_CHUNK]);
    int wake = terminal_wake_fd();
    bool input_open = isatty(STDIN_FILENO) == 1;
    bool hold = !live && kept.session.hook != ShellHook::NONE;
    std::string held;
    int64_t hold_until = now_ms() + ECHO_HOLD_MS;
    // A shell without a hook writes its prompt before its end is seen: the output after the
    // last newline waits a moment, and is the prompt when the end comes.
    bool hold_tail = !live && kept.session.hook == ShellHook::NONE;
    std::string tail;
    int64_t tail_until = 0;
    for (;;) {
        if (terminal_shutdown_signalled()) {
            drop_kept_shell();
            return;
        }
        ChildRelayStep step;
        // Keys wait while the terminal's echo is off for the line sent, so that what the
        // command reads is echoed.
        step.watch_input =
            input_open && kept.session.pending.size() < INPUT_BACKLOG && !kept.session.echo_off;
        step.master = kept.session.child.master;
        step.want_write = !kept.session.pending.empty();
        step.wake_fd = wake;
        int timeout = kept.session.hook == ShellHook::NONE ? LOOK_MS : 100;
        if (child_relay_wait(&step, timeout) < 0)
            return;
        if (step.woken) {
            terminal_drain_wake();
            if (terminal_take_continue())
                take_terminal_back();
            if (terminal_take_resize())
                pass_on_resize(&kept.session.child);
        }
        if (step.output_writable)
            shell_session_flush(&kept.session);
        if (step.input_ready) {
            long n = terminal_read_ready(buffer.get(), RELAY_CHUNK);
            if (n < 0) {
                input_open = false;
                terminal_request_shutdown();
            } else if (n > 0) {
                std::string typed(buffer.get(), static_cast<size_t>(n));
                // Ctrl-O at the shell's prompt brings the panels back; a program that runs
                // takes it as its own key.
                size_t ctrl_o = typed.find(CTRL_O);
                if (live && kept.session.at_prompt && ctrl_o != std::string::npos) {
                    shell_session_type(&kept.session, typed.substr(0, ctrl_o));
                    // Keys typed after it are the panels' own.
                    keyboard_unread(std::string_view(typed).substr(ctrl_o + 1));
                    return;
                }
                shell_session_type(&kept.session, typed);
            }
        }
        std::string shown;
        std::vector<ShellReport> reports;
        bool open = pump_kept_shell(&shown, &reports);
        if (hold_tail) {
            bool ended = false;
            for (const ShellReport& report : reports)
                ended = ended || report.kind == ShellReportKind::ENDED;
            std::string all = tail + shown;
            const std::string& prompt = kept.none_prompt;
            if (ended || !open) {
                // The end: the prompt the shell drew last is kept off the screen.
                size_t cut = all.size();
                if (!prompt.empty() && all.size() >= prompt.size() &&
                    all.compare(all.size() - prompt.size(), prompt.size(), prompt) == 0)
                    cut -= prompt.size();
                relay_output(all.data(), cut);
                if (open) {
                    kept.last_line.clear(); // the prompt is what stands after cut
                    note_end(all, cut);
                }
                return;
            }
            // What may be the start of the prompt waits a moment for the end.
            size_t keep = 0;
            for (size_t length = std::min(prompt.size(), all.size()); length > 0; --length) {
                if (all.compare(all.size() - length, length, prompt, 0, length) == 0) {
                    keep = length;
                    break;
                }
            }
            if (!shown.empty())
                tail_until = now_ms() + PROMPT_SETTLE_MS;
            if (now_ms() >= tail_until)
                keep = 0; // no end came: it was the command's own
            relay_output(all.data(), all.size() - keep);
            tail = all.substr(all.size() - keep);
            continue;
        }
        if (!open) {
            if (hold)
                shown = held + shown;
            relay_output(shown.data(), shown.size());
            return;
        }
        size_t from = 0;
        if (hold) {
            held += shown;
            size_t base = held.size() - shown.size();
            bool released = false;
            for (const ShellReport& report : reports) {
                if (report.kind == ShellReportKind::STARTED) {
                    from = report.offset;
                    released = true;
                    break;
                }
                if (report.kind == ShellReportKind::ENDED) {
                    // Nothing ran (a syntax error, an empty line): what the shell said after
                    // the line it echoed is shown.
                    size_t line_end = held.find('\n');
                    std::string said =
                        line_end == std::string::npos || line_end >= base + report.offset
                            ? std::string()
                            : held.substr(line_end + 1, base + report.offset - line_end - 1);
                    relay_output(said.data(), said.size());
                    note_end(shown, report.offset);
                    return;
                }
            }
            // A POSIX shell reports no start: its echo of the line (the terminal's or its
            // editor's) ends at the first line break, and what follows is the command's.
            bool echo_ended =
                kept.session.hook == ShellHook::POSIX && held.find('\n') != std::string::npos;
            if (!released && now_ms() < hold_until && !echo_ended)
                continue;
            hold = false;
            if (!released) {
                // The shell asks for more (an open quote), or the echo ended where no start is
                // reported: from the echo's end on it shows.
                size_t line_end = held.find('\n');
                std::string rest = line_end == std::string::npos ? held : held.substr(line_end + 1);
                relay_output(rest.data(), rest.size());
                held.clear();
                continue;
            }
            held.clear();
        }
        size_t end = shown.size();
        bool ended = false;
        for (const ShellReport& report : reports) {
            if (report.kind == ShellReportKind::ENDED && report.offset >= from) {
                end = report.offset;
                ended = true;
                break;
            }
        }
        if (!live || !ended)
            relay_output(shown.data() + from, end - from);
        else
            relay_output(shown.data() + from, shown.size() - from);
        if (ended && !live) {
            note_end(shown, end);
            return;
        }
        if (ended)
            note_end(shown, shown.size());
    }
}

// The active panel goes where the shell is, when that is elsewhere.
void follow_shell_directory(PanelPair* panels) {
    if (!kept.running)
        return;
    const std::string& directory = kept.session.directory;
    Panel* panel = panels_active(panels);
    if (directory.empty() || shell_same_directory(directory, panel->host_path))
        return;
    go_to_host_directory(panels, directory);
}

// Runs a typed line in the kept shell with the windows off the screen as run_command does.
// READY when it ran; GIVEN_UP when the user gave the wait up; UNUSABLE: run it otherwise.
ShellWait run_in_kept_shell(const std::string& line, PanelPair* panels, const std::string& echo) {
    if (kept.running && kept.session.line_typed) {
        // Sent now, the line would run joined to what was typed at the shell's own prompt.
        show_message("The shell's prompt holds a line typed there: Ctrl-O to run or clear it");
        return ShellWait::GIVEN_UP;
    }
    ShellWait ready = prepare_kept_shell(panels_active(panels)->host_path);
    if (ready != ShellWait::READY)
        return ready;
    window_close_all();
    release_keyboard();
    if (keyboard_keeps_numlock())
        set_numlock();
    screen_release();
    screen_passthrough_begin();
    // What the shell's background jobs wrote meanwhile lies under the new command.
    if (!kept.later.empty()) {
        std::string later = "\r" + kept.later;
        if (later.back() != '\n')
            later += "\r\n";
        relay_output(later.data(), later.size());
    }
    kept.later.clear();
    kept.prompt.clear();
    std::string echo_line = "\r" + text_displayed(echo) + "\r\n";
    screen_passthrough_feed(echo_line.data(), echo_line.size());
    screen_flush();

    shell_session_send(&kept.session, line);
    relay_kept_command(false);
    bool ended = !kept.running;
    // The status the shell's report gave ($?); a shell that ended has none to give.
    info_last_command = {true, false, ended ? -1 : kept.session.status};

    screen_passthrough_feed(SEQUENCE_CANCEL, sizeof SEQUENCE_CANCEL - 1);
    static const char line_breaks[] = "\r\n\r\n";
    screen_passthrough_feed(line_breaks, sizeof line_breaks - 1);
    screen_passthrough_end();
    screen_queue_control(terminal_reset_sequence());
    screen_repaint();
    bring_panels_back(panels);
    follow_shell_directory(panels);
    if (ended && !terminal_shutdown_signalled())
        tell_shell_ended();
    return ShellWait::READY;
}

// The echo text of a command run from the active panel: "path>command", the path as the
// prompt shows it.
std::string echo_text(const Panel* panel, const std::string& command) {
    return paths_shown(panel->path_style, panel->path) + ">" + command;
}

// True when the process's working directory is the panel's own directory, so that a
// command runs where the prompt says. Otherwise says "Cannot access directory" (a panel
// whose directory was removed is read again, which takes it to a parent that exists).
bool commands_run_here(Panel* panel) {
    // The look is taken off the main thread: a directory whose file system does not answer
    // within the grace is not one to run a command in.
    // The look owns its descriptor, closed when the job goes (see fileops_directory_ready).
    auto dir = std::make_shared<SystemFd>(panel->directory_fd >= 0 ? system_dup(panel->directory_fd)
                                                                   : SystemFd());
    std::string host = panel->host_path;
    auto alive = std::make_shared<bool>(true);
    WorkHandle look = worker_call([dir, host, alive](WorkJob& job) {
        struct stat here, listed;
        int fd = dir->get();
        *alive = fd < 0 || files_directory_alive(fd);
        bool same = *alive && stat(".", &here) == 0 &&
                    (fd >= 0 ? fstat(fd, &listed) : stat(host.c_str(), &listed)) == 0 &&
                    here.st_dev == listed.st_dev && here.st_ino == listed.st_ino;
        job.error = same ? 0 : ENOENT;
    });
    bool answered = worker_wait(look, panel_read_grace_ms);
    worker_drop_events(look);
    if (answered && look->error == 0)
        return true;
    show_message("Cannot access directory");
    if (answered && !*alive) {
        if (read_directory(panel) != 0)
            show_message(PANEL_CANNOT_ACCESS_TEXT);
        draw_panel(panel);
    }
    return false;
}

// find_association made off the main thread (it looks at the file when no pattern takes
// it): one that answers within the grace is as if looked at in place; after it a box
// says so, and Esc gives the wait up (-1: nothing runs).
int association_for(const std::vector<Association>& associations, const std::string& name,
                    std::string* command) {
    struct Found {
        int rc = -1;
        std::string command;
    };
    // Held by the call too: one left behind on its thread still finds it.
    auto found = std::make_shared<Found>();
    WorkHandle call = worker_call([found, associations, name](WorkJob&) {
        found->rc = find_association(associations, name, &found->command);
    });
    if (!progress_wait_or_give_up(call, "Looking at the file", name))
        return -1;
    if (found->rc == 0)
        *command = found->command;
    return found->rc;
}

// F3 and F4: the configured program with the name under the cursor, nothing echoed; the
// line is the program's own, run by the system's shell its quoting is made for.
void run_on_current_entry(PanelPair* panels, const std::string& program) {
    DirEntry* entry = panel_current_entry(panels_active(panels));
    if (entry == nullptr || !commands_run_here(panels_active(panels)))
        return;
    run_command(program + " " + shell_quote_name(entry->name, ShellKind::POSIX), panels, "", false,
                RunShell::SYSTEM);
}

} // namespace

void run_command(const std::string& command_line, PanelPair* panels, const std::string& echo,
                 bool background, RunShell through) {
    if (command_line.empty())
        return;
    int cols, rows;
    terminal_get_size(&cols, &rows);
    Relay relay;
    relay.child.ignore_hangup = background;
    // Without a terminal on standard input (tests, a redirected start) nothing is relayed
    // to the child, and end of file there does not mean the user went away.
    relay.input_open = isatty(STDIN_FILENO) == 1;
    // The terminal comes first: when none can be had, nothing runs and the screen stays.
    if (child_open(&relay.child, terminal_original_settings(), cols, rows) != 0) {
        show_message("Cannot open a pseudo-terminal for the command");
        return;
    }

    window_close_all();
    release_keyboard();
    if (keyboard_keeps_numlock())
        set_numlock();
    screen_release();
    screen_passthrough_begin();
    if (!echo.empty()) {
        // The echo is our own text, drawn with the glyphs of the cells: a name in it can
        // never reach the terminal as a control (a title, the clipboard, a mode).
        std::string line = "\r" + text_displayed(echo) + "\r\n";
        screen_passthrough_feed(line.data(), line.size());
    }
    screen_flush();

    // SIGCHLD is taken through a descriptor so that the relay's wait wakes at the exit.
    child_watch_exits(&relay.exits);

    std::string shell = shell_for(through);
    bool started = start_shell(&relay, shell, command_line, cols, rows) == 0;
    if (started) {
        relay_until_exit(&relay);
        drain_output(&relay);
    }
    child_close(&relay.child);
    child_watch_end(&relay.exits);
    if (through == RunShell::USER && !background) {
        // A typed line: how its shell ended is the information window's.
        int status = relay.wait_status;
        if (!started || status == -1)
            info_last_command = {true, false, -1};
        else if (WIFSIGNALED(status))
            info_last_command = {true, true, WTERMSIG(status)};
        else
            info_last_command = {true, false, WEXITSTATUS(status)};
    }

    screen_passthrough_feed(SEQUENCE_CANCEL, sizeof SEQUENCE_CANCEL - 1);
    if (!echo.empty()) {
        static const char line_breaks[] = "\r\n\r\n";
        screen_passthrough_feed(line_breaks, sizeof line_breaks - 1);
    }
    screen_passthrough_end();
    screen_queue_control(terminal_reset_sequence());
    screen_repaint();

    bring_panels_back(panels);
    if (!started) {
        std::string text = fit_text("Cannot run ", shell, "", fit_message_room());
        show_message(text.c_str());
    }
}

void run_shell_begin(PanelPair* panels, bool fresh) {
    kept.wanted = !fresh;
    if (kept.wanted)
        start_kept_shell(panels_active(panels)->host_path);
}

int run_events_fd(int work_fd, int view_fd) {
    if (kept.epoll_fd < 0) {
        kept.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        if (kept.epoll_fd < 0)
            return work_fd;
        struct epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = work_fd;
        epoll_ctl(kept.epoll_fd, EPOLL_CTL_ADD, work_fd, &event);
    }
    // The quick view's descriptor lives for the whole run: once in the set is enough.
    if (view_fd >= 0 && kept.watched_view != view_fd) {
        struct epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = view_fd;
        if (epoll_ctl(kept.epoll_fd, EPOLL_CTL_ADD, view_fd, &event) == 0)
            kept.watched_view = view_fd;
    }
    int master = kept.running ? kept.session.child.master : -1;
    if (master != kept.watched_master) {
        if (kept.watched_master >= 0)
            epoll_ctl(kept.epoll_fd, EPOLL_CTL_DEL, kept.watched_master, nullptr);
        kept.watched_master = -1;
        struct epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = master;
        if (master >= 0 && epoll_ctl(kept.epoll_fd, EPOLL_CTL_ADD, master, &event) == 0)
            kept.watched_master = master;
    }
    return kept.epoll_fd;
}

void run_shell_take_output() {
    if (!kept.running)
        return;
    for (int reads = 0; reads < 16; reads++) {
        std::string shown;
        std::vector<ShellReport> reports;
        bool open = pump_kept_shell(&shown, &reports);
        size_t from = 0;
        for (const ShellReport& report : reports) {
            if (report.kind != ShellReportKind::ENDED)
                continue;
            keep_idle_output(shown.substr(from, report.offset - from));
            note_end(shown, report.offset);
            from = shown.size();
        }
        if (from < shown.size())
            keep_idle_output(shown.substr(from));
        if (!open) {
            // It ended while no command ran: a new one starts with the next command.
            if (kept.wanted)
                tell_shell_ended();
            return;
        }
        if (shown.empty())
            return;
    }
}

bool run_shell_live(PanelPair* panels) {
    if (!kept.wanted)
        return false;
    ShellWait ready = prepare_kept_shell(panels_active(panels)->host_path);
    if (ready == ShellWait::GIVEN_UP)
        return true;
    if (ready != ShellWait::READY)
        return false;
    toggle_panels(panels);
    window_close_all();
    release_keyboard();
    screen_release();
    screen_passthrough_begin();
    // The shell's prompt as it drew it, and what its jobs wrote since.
    std::string shown = "\r" + kept.prompt + kept.later;
    kept.prompt.clear();
    kept.later.clear();
    relay_output(shown.data(), shown.size());
    relay_kept_command(true);
    bool ended = !kept.running;
    // The prompt's row is left empty for the echo of the next command.
    static const char clear_prompt[] = "\030\033\\\r\033[K"; // CAN, ST, CR, EL 0
    screen_passthrough_feed(clear_prompt, sizeof clear_prompt - 1);
    screen_passthrough_end();
    screen_queue_control(terminal_reset_sequence());
    screen_repaint();
    for (Panel& side : panels->sides)
        side.visible = true;
    bring_panels_back(panels);
    follow_shell_directory(panels);
    if (ended && !terminal_shutdown_signalled())
        tell_shell_ended();
    return true;
}

void run_shell_end() {
    drop_kept_shell();
    kept.wanted = false;
}

namespace {

// A command line for Alt-Enter, for the system's shell: the background prefix, then a
// shell of its own (the user's for a typed line, the system's for one the program built)
// that runs the whole line, so that "a && b" or "a; b" go to the background together and
// not only their first command.
std::string background_command(const std::string& prefix, const std::string& shell,
                               const std::string& line) {
    return prefix + shell_quote(shell, ShellKind::POSIX) + " -c " +
           shell_quote(line, ShellKind::POSIX);
}

} // namespace

std::string execute_command_line(PanelPair* panels, const std::string& typed, int background,
                                 const std::string& background_prefix,
                                 const std::vector<Association>& associations) {
    Panel* panel = panels_active(panels);
    if (!typed.empty()) {
        if (!commands_run_here(panel))
            return std::string();
        // The typed line is the user's, in the language of the user's own shell; with the
        // prefix it is an argument of the user's shell in a line the system's shell reads.
        if (!background) {
            ShellWait kept_run = kept.wanted
                                     ? run_in_kept_shell(typed, panels, echo_text(panel, typed))
                                     : ShellWait::UNUSABLE;
            if (kept_run == ShellWait::GIVEN_UP)
                return std::string();
            if (kept_run == ShellWait::UNUSABLE)
                run_command(typed, panels, echo_text(panel, typed), false, RunShell::USER);
            return typed;
        }
        std::string command = background_command(background_prefix, shell_user(), typed);
        run_command(command, panels, echo_text(panel, command), true, RunShell::SYSTEM);
        return typed;
    }
    if (!panel->visible || panel->count == 0)
        return std::string();
    DirEntry* entry = panel_current_entry(panel);
    if (entry == nullptr)
        return std::string();
    std::string name = entry->name;
    if (entry->attr & ATTR_DIRECTORY) {
        change_directory(panels, name);
        return std::string();
    }
    std::string program;
    if (!commands_run_here(panel) || association_for(associations, name, &program) != 0)
        return std::string();
    std::string command =
        background ? background_command(background_prefix, SHELL_SYSTEM, program) : program;
    run_command(command, panels, echo_text(panel, command), background != 0, RunShell::SYSTEM);
    return name;
}

void view_file(PanelPair* panels, const std::string& viewer, const std::string& editor) {
    // A viewer given a directory would say so on the console under the panels, where the
    // user never sees it: the box says it instead, and nothing runs.
    Panel* panel = panels_active(panels);
    const DirEntry* entry = panel_current_entry(panel);
    if (entry != nullptr && (entry->attr & ATTR_DIRECTORY) != 0) {
        std::string text = fit_text("", entry->name, " is a directory", fit_message_room());
        show_message(text.c_str());
        return;
    }
    // No viewer set: qz's own, on the file of the panel's own directory.
    if (viewer_is_builtin(viewer)) {
        if (entry != nullptr)
            viewer_show(panels, panel->directory_fd, entry->name, editor);
        return;
    }
    run_on_current_entry(panels, viewer);
}

void edit_file(PanelPair* panels, const std::string& editor) {
    run_on_current_entry(panels, editor);
}

void show_help(PanelPair* panels, const std::string& viewer, const std::string& help_file) {
    if (help_file.empty())
        return;
    if (viewer_is_builtin(viewer)) {
        viewer_show(panels, -1, help_file, "");
        return;
    }
    run_command(viewer + " " + shell_quote_name(help_file, ShellKind::POSIX), panels, "", false,
                RunShell::SYSTEM);
}

int find_association(const std::vector<Association>& associations, const std::string& name,
                     std::string* command) {
    for (const Association& association : associations) {
        if (wildcard_match(association.pattern, name)) {
            *command = association.command + " " + shell_quote_name(name, ShellKind::POSIX);
            return 0;
        }
    }
    // A program: by its extension, or a regular file that may be executed. The shell
    // finds a bare name only on PATH, so a file that can be run here runs as ./NAME.
    struct stat st;
    bool executable = stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (executable) {
        *command = shell_quote("./" + name, ShellKind::POSIX);
        return 0;
    }
    static const char* const program_patterns[] = {"*.exe", "*.com", "*.cmd"};
    for (const char* pattern : program_patterns) {
        if (wildcard_match(pattern, name)) {
            *command = shell_quote_name(name, ShellKind::POSIX);
            return 0;
        }
    }
    return -1;
}
