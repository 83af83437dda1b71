// The centred boxes that the file operations draw their questions and progress in, and
// the yes-or-no question asked in one of them.
#pragma once

#include <string>

#include "textwin/window.h"

// A closed box with a double frame, `rows` interior rows from the layout's box_top, centred
// on the screen for the computed width (interior columns 40 - width/2 to 39 + width/2 on
// 80 columns), centred again when the screen changes size. Null when no window can be had.
// Text is cut at the right edge (no wrap).
Window* box_create(int width, int rows, int attr);
// Writes text on a row of a box from a column that is never left of the interior.
void box_text(Window* box, int column, int row, const std::string& text);
// Takes a box off the screen and frees it; null is ignored.
void box_end(Window* box);
// The answers that end each yes-or-no question of the boxes.
constexpr const char* BOX_YES_NO = "(y/n)";
// Writes the question's last row (its words, if any, then BOX_YES_NO) on a row of a filled
// box from `column`, shows the box, reads one key, takes the box away and says whether it
// was yes (y, Y or Enter; every other key is no). A left click on y or n answers so; any
// other click does nothing and the box waits on. A question that cannot be shown (null) is
// never answered yes by a key meant for something else.
bool box_confirm(Window* box, int column, int row, const std::string& words);
