// Running programs: the command line, Enter on entries, the viewer, the editor, help,
// associations and background commands; run_command relays a child in a pseudo-terminal.
#pragma once

#include <string>

#include "panels/panel.h"
#include "panels/panels.h"

// Runs the command line through the user's shell in the active panel's directory, with
// the windows off the screen and the terminal the child's; then re-reads both panels and
// opens their windows again. The echo text, when not empty, is written before it. For a
// line that puts a program in the background, the shell starts with SIGHUP ignored, so
// that its end cannot hang up that program before it is on its own.
void run_command(const std::string& command_line, PanelPair* panels, const std::string& echo,
                 bool background = false);
// Enter (background 0) and Alt-Enter (background 1), from the active panel.
void execute_command_line(PanelPair* panels, const std::string& typed, int background);
// F3 and F4: the viewer or the editor with the active panel's entry under the cursor.
void view_file(PanelPair* panels);
void edit_file(PanelPair* panels);
// F1: "view %s" with the help setting.
void show_help(PanelPair* panels);
// The command that opens a file: an association or a program; 0, or -1 when none.
int find_association(const std::string& name, std::string* command);
