// Drawing a panel: the title in the top border, the entry rows, the cursor bar, the
// status row and the highlight of the active panel; and format_number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "panels/panel.h"
#include "panels/panels.h"

// Builds the title row of the panel, a frame row wide (UTF-8).
std::string make_title(const Panel* panel);
// Highlights side's title, plain title on the other, and marks side the active one.
void activate_panel(PanelPair* panels, int side);
// Writes the title again after the panel's directory changed; the active panel keeps its
// highlight.
void redraw_title(Panel* panel);
// Redraws the list rows from top and the status row; pulls a stray cursor back to the
// last entry.
void draw_panel(Panel* panel);
// Writes one entry row at the list window's text cursor (the caller goes to column 0 first).
void draw_entry(const Panel* panel, const DirEntry* entry);
// Colours the cursor row as the bar (on) or plain (off), then redraws the status row.
void show_cursor_bar(Panel* panel, int on);
void draw_status(Panel* panel);
// A byte count with "," between groups of three digits, in K above 10,000,000 and in
// M and G where K would need more than 10 characters; at most 10 characters.
std::string format_number(uint64_t value);
// A file's size as its column shows it in `cells` cells: its digits where they fit, else
// in the smallest of K, M, G, T, P and E (units of 1024) that fits, rounded down.
std::string draw_size_text(uint64_t size, int cells);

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
// The cells of a name as the look shows it, and beside them a flag for each cell (1: the
// warning colour, for a byte that is no UTF-8).
std::vector<std::string> draw_name_cells(std::string_view name, const PanelLook& look,
                                         std::vector<uint8_t>* warn);
// A row's cells and, for each, whether it is shown in the warning colour.
struct DrawRow {
    std::vector<std::string> cells;
    std::vector<uint8_t> warn;
};
// The texts of an entry row and an empty row in the columns of side's panel, and of the
// status row (from frame column 1); each a list row wide. An entry row and the status
// row are shown as the look says (the platform's by default).
DrawRow draw_entry_cells(const DirEntry* entry, int side, const PanelLook& look);
std::string draw_entry_row(const DirEntry* entry, int side = 0,
                           const PanelLook& look = panel_look(PATH_STYLE_POSIX));
std::string draw_empty_row(int side);
// A directory's path as the panel title and the information window show it: its cells
// where they fit in max_cells, else its first 3 cells, "..." and its last max_cells - 6.
std::vector<std::string> draw_path_cells(const std::string& path, int max_cells);
DrawRow draw_status_cells(const Panel* panel);
std::string draw_status_text(const Panel* panel);
// The marked entries in words, for the status row and the boxes that name them: "3 files",
// "1 file", "2 directories", "3 files and 1 directory".
std::string draw_marked_words(const Panel* panel);
