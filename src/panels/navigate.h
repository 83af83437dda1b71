// Moving a panel between directories and drives, and hiding and showing the panels.
#pragma once

#include <string>

#include "panels/panel.h"

// name: "" re-reads from the top, ".." goes to the parent, else enters that subdirectory.
void change_directory(Panel* panels, int side, const std::string& name);
void go_to_parent(Panel* panel);
void choose_drive(Panel* panels, int side);
void toggle_panels(Panel* panels);
