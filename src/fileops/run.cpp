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
#include <sys/stat.h>
#include <unistd.h>

#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "fileops/progress.h"
#include "fileops/viewer.h"
#include "fileops/wildcard.h"
#include "panels/draw.h"
#include "panels/navigate.h"
#include "platform/child.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "platform/worker.h"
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
void pass_on_resize(Relay* relay) {
    int cols, rows;
    terminal_get_size(&cols, &rows);
    screen_passthrough_end();
    screen_resize(cols, rows);
    screen_flush();
    screen_passthrough_begin();
    child_resize(&relay->child, cols, rows);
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
                pass_on_resize(relay);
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

// The echo text of a command run from the active panel: "path>command".
std::string echo_text(const Panel* panel, const std::string& command) {
    return panel->path + ">" + command;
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
