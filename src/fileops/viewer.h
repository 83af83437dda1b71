// qz's own viewer: a file in a full-screen window with its title and key bar, the keys
// that move through it, search it and go to a line, and the editor opened on it.
#pragma once

#include <cstdint>
#include <string>

#include "panels/panels.h"

// True when the viewer setting asks for qz's own viewer: it is empty (the default).
bool viewer_is_builtin(const std::string& viewer);
// Shows the file name of directory dir_fd (-1: the working directory's) until Esc, F3 or
// F10; F6 runs the editor command on it (nothing where editor is empty), the panels then
// read again. A file that cannot be opened is said so in a box.
void viewer_show(PanelPair* panels, int dir_fd, const std::string& name, const std::string& editor);
// The command line that opens the (quoted) name in the editor at line `line` (from 1; 0:
// anywhere): "+LINE" goes before the name for the editors known to take it (vi, vim,
// nvim, gvim, nano, emacs, emacsclient, micro, kak, by the program's base name), and no
// other.
std::string viewer_editor_command(const std::string& editor, const std::string& quoted_name,
                                  uint64_t line);
