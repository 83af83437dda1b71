// Running programs: the command line, Enter on entries, the viewer, the editor, help,
// associations and background commands; run_command relays a child in a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

#include "panels/panel.h"
#include "panels/panels.h"

// A pattern of the settings file with the command that opens the files it matches.
struct Association {
    std::string pattern;
    std::string command;
};

// The shell that runs a command line: the user's ($SHELL) for a line the user typed, the
// system's (/bin/sh) for one the program built with names quoted for it.
enum class RunShell { USER, SYSTEM };

// Runs the command line through the shell chosen (a SHELL that names no program gives way
// to /bin/sh) in the active panel's directory, with the windows off the screen and the
// terminal the child's; then re-reads both panels and opens their windows again. The echo
// text, when not empty, is written before it. For a line that puts a program in the
// background, the shell starts with SIGHUP ignored, so that its end cannot hang up that
// program before it is on its own.
void run_command(const std::string& command_line, PanelPair* panels, const std::string& echo,
                 bool background = false, RunShell through = RunShell::USER);
// The user's shell kept for the whole run (unless fresh, the setting shell=fresh): started
// now beside the panels, in the active panel's directory; typed lines run in it from then on.
void run_shell_begin(PanelPair* panels, bool fresh);
// A descriptor that is readable while the kept shell, work_fd or view_fd (-1: none; one
// descriptor for the whole run, the quick view's) has something: the main loop waits on it
// beside the keys, and then calls run_shell_take_output.
int run_events_fd(int work_fd, int view_fd = -1);
// Reads what the kept shell wrote while no command ran (its prompt, the output of its
// background jobs), kept for the console beneath; notices a shell that ended.
void run_shell_take_output();
// Ctrl-O with the kept shell at its prompt: the panels leave the screen and the user types
// into the shell at its own prompt until Ctrl-O at the prompt, which brings the panels back
// on the shell's directory. False (nothing done) when there is no kept shell to go to.
bool run_shell_live(PanelPair* panels);
// At the end of the program: the kept shell is hung up.
void run_shell_end();
// Enter (background 0) and Alt-Enter (background 1), from the active panel: the typed line,
// else the entry under the cursor (a directory entered, a file opened by the first matching
// association or run as a program). Alt-Enter puts background_prefix before the shell that
// runs it. A typed line runs in the user's shell; what the program builds (the prefixed line,
// the command for an entry) runs in the system's. Returns what the command history takes for it
// (the typed line, or the entry's bare name), empty when nothing was run.
std::string execute_command_line(PanelPair* panels, const std::string& typed, int background,
                                 const std::string& background_prefix,
                                 const std::vector<Association>& associations);
// F3: the viewer command with the active panel's entry under the cursor, or, where no
// viewer is set (empty), qz's own viewer on it (its F6 runs the editor command).
void view_file(PanelPair* panels, const std::string& viewer, const std::string& editor = "");
// F4: the editor command with the active panel's entry under the cursor.
void edit_file(PanelPair* panels, const std::string& editor);
// F1: the viewer with the help file (qz's own where none is set); nothing when help_file
// is empty.
void show_help(PanelPair* panels, const std::string& viewer, const std::string& help_file);
// The command that opens a file: the first association whose pattern matches, or a
// program (a file in the working directory that may be executed, or by its extension); 0,
// or -1 when none. It may look at the file, so Enter has it made off the main thread.
int find_association(const std::vector<Association>& associations, const std::string& name,
                     std::string* command);
