// The user's own shell for the whole run: started once on a pseudo-terminal of its own with a
// small hook of ours that reports the end of every command (OSC 133;D with the status, OSC 7
// with the directory, each carrying a token made at random for the shell), the scan that
// takes those reports out of its output, and the lines sent to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/child.h"
#include "platform/quote.h"

struct termios;

// How a shell tells the end of its commands: through our hook for the shells whose start-up
// we know (the POSIX shells through $ENV and the parameters of PS1), else only through its
// terminal's foreground and /proc.
enum class ShellHook { BASH, ZSH, FISH, POSIX, NONE };

// The hook for a shell named by its path (by the program's base name).
ShellHook shell_hook_of(const std::string& shell);

// What the scan found in the shell's output.
enum class ShellReportKind { STARTED, ENDED };
struct ShellReport {
    ShellReportKind kind;
    int status = 0;        // ENDED: the command's exit status; -1 when not known
    std::string directory; // ENDED: the shell's working directory; empty when not known
    size_t offset = 0;     // where in the shown bytes of its feed the report stood
};

// The scan of the shell's output for reports of ours: a sequence with the token never
// reaches the terminal; any other (a program's own OSC 133 or OSC 7) passes unchanged.
struct ShellReportScan {
    std::string token;
    bool raw_directory = false; // OSC 7 holds the path as it is, not percent-encoded
    std::string held;           // the start of a sequence that may still prove ours
    std::string directory;      // the directory of the OSC 7 of ours just before an end
};

// Scans bytes: what is not a report of ours is appended to *shown, the reports to *reports.
void shell_scan_feed(ShellReportScan* scan, const char* bytes, size_t length, std::string* shown,
                     std::vector<ShellReport>* reports);
// Gives up what the scan holds back (the shell is gone): appended to *shown.
void shell_scan_flush(ShellReportScan* scan, std::string* shown);

// One shell and its terminal.
struct ShellSession {
    ChildProcess child;
    std::string shell;
    ShellHook hook = ShellHook::NONE;
    ShellReportScan scan;
    std::string runtime_dir; // our start-up files; removed once the shell has read them
    int64_t started_ms = 0;  // when it was started (monotonic)
    bool ready = false;      // it has shown its first prompt
    bool at_prompt = false;  // it waits at its prompt: nothing sent since its last report
    // Keys were typed at its prompt (the live shell) and not run: its line editor holds a
    // line, which anything sent now would be joined to.
    bool line_typed = false;
    bool paste_mode = false; // its line editor asked for bracketed pastes
    int status = 0;          // the last command's exit status (-1: not known)
    std::string directory;   // its working directory at its last report
    std::string pending;     // bytes sent that its terminal has not taken yet
    // Shells without a hook: the terminal's echo, switched off while a line is sent, comes
    // back once the shell has read it; the shell's count of reads when the line was sent.
    bool echo_off = false;
    long long reads_at_send = -1;
    bool seen_at_prompt = false; // looked back at its prompt; the end follows a quiet read
};

// Starts shell as an interactive shell with our hook, on a new terminal of cols x rows with
// the line settings given, in directory (child.environment, set before, is laid over ours). Returns
// 0, or -1 with *error saying why.
int shell_session_start(ShellSession* session, const std::string& shell,
                        const struct termios* settings, int cols, int rows,
                        const std::string& directory, std::string* error);
// Reads what the shell wrote (as much as is there now), scans it and updates the session by
// the reports; a shell without a hook is looked at for its prompt instead (call it again
// within a few milliseconds while a line runs: nothing else wakes the caller). The bytes to show
// go to *shown. Returns false once its terminal has nothing more to give ever.
bool shell_session_read(ShellSession* session, std::string* shown,
                        std::vector<ShellReport>* reports);
// Reads what the shell writes until it has been quiet for quiet_ms (at most longest_ms): the
// rest of a prompt after its report.
void shell_session_drain(ShellSession* session, std::string* shown,
                         std::vector<ShellReport>* reports, int quiet_ms, int longest_ms);
// For a shell without a hook: looks whether it is back at its prompt (the foreground of its
// terminal its own, and it waits reading the terminal after it read the line sent), and
// gives the echo back once it has read the line. The next shell_session_read that finds no
// more output reports the end.
void shell_session_look(ShellSession* session);
// True when the shell's prompt can be told at all (a hook, or the /proc of this system).
bool shell_session_can_tell(const ShellSession* session);
// Sends a line as the user wrote it, followed by Enter: a line that holds a newline goes as
// one paste where the shell's editor takes pastes, so that it runs as one command line.
void shell_session_send(ShellSession* session, const std::string& line);
// Passes on what the terminal takes now of the bytes sent.
void shell_session_flush(ShellSession* session);
// Passes on keys the user typed at the shell's own prompt (Ctrl-O, the live shell): a line
// ended there is a command under way until the shell is back at its prompt.
void shell_session_type(ShellSession* session, const std::string& keys);
// The line that takes the shell to directory: a cd quoted for the shell, with a blank
// before it that keeps it out of the shell's history.
std::string shell_session_cd_line(const ShellSession* session, const std::string& directory);
// Removes our start-up files (the shell has read them).
void shell_session_forget_files(ShellSession* session);
// Ends the shell: a hang-up for its session, the kill after wait_ms, and reaps it.
void shell_session_end(ShellSession* session, int wait_ms);
// True when the two paths name the same directory (stat), false when either is unknown.
bool shell_same_directory(const std::string& a, const std::string& b);
