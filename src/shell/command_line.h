// The command line on screen row 23 and the function-key bar on row 24: the bottom
// window, the redraw that scrolls the text sideways, and the editing keys.
#pragma once

#include <string>

#include "panels/panel.h"
#include "textwin/window.h"

// Most characters the command line holds.
constexpr int COMMAND_LINE_MAX = 511;

// The command-line state, owned by the main loop.
struct CommandLine {
    std::string text;          // UTF-8; typing inserts only the codes 32 to 126
    int cursor = 0;            // insertion point, a byte index on a character boundary
    int offset = 0;            // first character shown (byte index)
    bool redraw = true;        // draw the row again on the next pass
    int history_position = 0;  // age from which the next recall or completion starts
};

// Creates, fills and opens the bottom window, gives it the cursor, empties the history.
Window* create_bottom_window();
// Draws the prompt (path and ">") and the visible part of the text; places the cursor.
void command_line_redraw(CommandLine& line, Window* bottom_window, const std::string& path);

// The editing keys; each sets line.redraw when it changes anything.
void command_line_insert_char(CommandLine& line, int ch);
// Inserts text at the cursor (a bracketed paste), cut so the line stays within its limit.
void command_line_insert_text(CommandLine& line, const std::string& text);
void command_line_backspace(CommandLine& line);
void command_line_delete(CommandLine& line);
void command_line_left(CommandLine& line);
void command_line_right(CommandLine& line);
void command_line_home(CommandLine& line);
void command_line_end(CommandLine& line);
void command_line_clear(CommandLine& line);
void command_line_recall_older(CommandLine& line);
void command_line_recall_newer(CommandLine& line);
// Ctrl-Enter: completion from the history after a non-blank, else insertion of the
// entry's name (quoted for the shell where it needs it); entry is null when the panels
// are hidden or the active panel is empty.
void command_line_complete_or_insert(CommandLine& line, const DirEntry* entry);
