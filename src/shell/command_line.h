// The command line and the function-key bar on the two rows under the panels: the bottom
// window, the redraw that scrolls the text sideways, and the editing keys.
#pragma once

#include <string>

#include "panels/panel.h"
#include "platform/quote.h"
#include "textwin/window.h"

// Most bytes the command line holds. A text that would make it longer is refused whole,
// never cut: a cut command is another command.
constexpr int COMMAND_LINE_MAX = 4096;

// The command-line state, owned by the main loop.
struct CommandLine {
    std::string text;         // UTF-8; typing inserts any printable character
    int cursor = 0;           // insertion point, a byte index on a character boundary
    int offset = 0;           // first character shown (byte index)
    bool redraw = true;       // draw the row again on the next pass
    int history_position = 0; // age from which the next recall or completion starts
};

// Creates, fills and opens the bottom window and gives it the cursor.
Window* create_bottom_window();
// Whose keys the key bar shows: the panels', or the quick view's while it has the keys.
enum class KeyBarKeys { PANELS, QUICK_VIEW };
// Draws the function-key bar in the bottom window: the ten labels spread over the width
// of the current layout, in order, cut where the labels have few cells.
void command_line_draw_key_bar(Window* window, KeyBarKeys keys = KeyBarKeys::PANELS);
// Draws the prompt (path and ">") and the visible part of the text; places the cursor.
void command_line_redraw(CommandLine& line, Window* bottom_window, const std::string& path);

// The editing keys; each sets line.redraw when it changes anything. Those that put text
// into the line return false when it would not fit: the line is then left as it was.
// Typing: the code of a printable ASCII key (32 to 126).
bool command_line_insert_char(CommandLine& line, int ch);
// Inserts text at the cursor (a typed UTF-8 character or a bracketed paste), leaving out
// line breaks and other controls; the whole text or nothing.
bool command_line_insert_text(CommandLine& line, const std::string& text);
void command_line_backspace(CommandLine& line);
void command_line_delete(CommandLine& line);
void command_line_left(CommandLine& line);
void command_line_right(CommandLine& line);
void command_line_home(CommandLine& line);
void command_line_end(CommandLine& line);
void command_line_clear(CommandLine& line);
// A click on the command line's row: the cursor goes to the character shown in cell
// `column` (counted from the row's first cell, as the last redraw for path laid it out),
// behind the last one past the text, before the first shown one on the prompt.
void command_line_cursor_to_column(CommandLine& line, const std::string& path, int column);
// Recalls step through the history even past an entry too long to be shown.
bool command_line_recall_older(CommandLine& line);
bool command_line_recall_newer(CommandLine& line);
// Ctrl-Enter: completion from the history after a non-blank, else insertion of the
// entry's name (quoted where it needs it for the shell of that kind, the one that runs the
// typed line); entry is null when the panels are hidden or the active panel is empty.
bool command_line_complete_or_insert(CommandLine& line, const DirEntry* entry, ShellKind shell);
// The notice shown when a text does not fit the command line.
extern const char* const COMMAND_LINE_FULL_TEXT;
