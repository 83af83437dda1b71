// The program's own help: its keys and its settings, as F1 shows them.
#pragma once

#include <string>
#include <vector>

// The lines of the help text, none wider than 72 cells.
std::vector<std::string> help_lines();
// F1 without a help setting: the help text in a scrolling box until Esc, F1 or F10.
void show_builtin_help();
