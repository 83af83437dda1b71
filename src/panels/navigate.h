// Moving a panel between directories and drives, and hiding and showing the panels.
#pragma once

#include <string>

#include "panels/panel.h"
#include "panels/panels.h"

// Makes side the active panel (activate_panel) and its directory the working directory,
// through the panel's own descriptor; its drive's current directory follows.
void switch_to_panel(PanelPair* panels, int side);
// On the active panel, name: "" re-reads from the top, ".." goes to the parent, else enters
// that subdirectory. A directory that cannot be read or searched is not entered: the panel
// stays where it was, with the message "Cannot access directory".
void change_directory(PanelPair* panels, const std::string& name);
// The active panel to the directory host (a host path; with drive letters, one on a mapped
// drive), as after a cd of
// the user's shell: the bar goes to the directory left when host is its parent, or to
// cursor_name where one is given and the directory holds it. False, and the panel where it
// was, when host lies on no drive or cannot be read.
bool go_to_host_directory(PanelPair* panels, const std::string& host,
                          const std::string& cursor_name = std::string());
// Ctrl-\: the top of the active panel's file system (its mount point, "/" on the root) or,
// with drive letters, the root of its drive, where it can be entered; nothing at the top.
void go_to_root(PanelPair* panels);
void go_to_parent(Panel* panel);
// Alt-F1 (side 0) and Alt-F2 (side 1): a box that asks for a drive letter and lists the
// mapped ones; the panel moves to that drive's current directory (Esc: re-read).
void choose_drive(PanelPair* panels, int side);
// The mapped drive letters as the drive box lists them within width cells: "C D H", or
// without the blanks ("CDH") where that does not fit, or runs of three or more letters
// joined ("A-F") where that does not fit either.
std::string drive_letters_text(int width);
// Hides both panels where either is shown, else shows both.
void toggle_panels(PanelPair* panels);
