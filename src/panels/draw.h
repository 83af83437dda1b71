// Drawing a panel: the title in the top border, the entry rows, the cursor bar, the
// status row and the highlight of the active panel; and format_number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "panels/panel.h"
#include "panels/panels.h"

// The most cells a shown path takes before it is shortened.
constexpr int DRAW_PATH_CELLS = 36;

// Builds the 40-cell title row of the panel (UTF-8).
std::string make_title(const Panel* panel);
// Makes side the active one: highlights its title, plain title on the other, makes its
// directory current.
void activate_panel(PanelPair* panels, int side);
// Writes the title again after the panel's directory changed; the active panel keeps its
// highlight, and its directory stays the current one.
void redraw_title(Panel* panel);
// Redraws the 19 list rows from top and the status row; pulls a stray cursor back to the
// last entry.
void draw_panel(Panel* panel);
// Writes one entry row at the window's text cursor (the caller goes to column 0 first).
void draw_entry(Window* window, const DirEntry* entry);
// Colours the cursor row as the bar (on) or plain (off), then redraws the status row.
void show_cursor_bar(Panel* panel, int on);
void draw_status(Panel* panel);
// A byte count with "," between groups of three digits, in K above 10,000,000 and in
// M and G where K would need more than 10 characters; at most 10 characters.
std::string format_number(uint64_t value);

// The cells a text takes on screen, each as the UTF-8 of its display character (never a
// control); the right half of a wide character is an empty string.
std::vector<std::string> draw_text_cells(std::string_view text);
// The first count cells (a wide character cut in half shows a blank), padded with blanks
// to count when pad is set.
std::vector<std::string> draw_cells_head(const std::vector<std::string>& cells, int count,
                                         bool pad);
// The last count cells (a wide character cut in half shows a blank).
std::vector<std::string> draw_cells_tail(const std::vector<std::string>& cells, int count);
std::string draw_join_cells(const std::vector<std::string>& cells);
// A directory's path as the panel title and the information window show it: its cells
// where they fit in DRAW_PATH_CELLS, else its first 3 cells, "..." and its last 30. Placed
// at 19 - (size + 1) / 2 of a 38-cell row, it stands centred.
std::vector<std::string> draw_path_cells(const std::string& path);
// The 38-cell texts of an entry row, an empty row and the status row (from frame column 1).
std::string draw_entry_row(const DirEntry* entry);
std::string draw_empty_row();
std::string draw_status_text(const Panel* panel);
