// F8: deleting the entry under the cursor or the marked files, with confirmation; and
// the centred boxes that the file operations draw their questions and progress in.
#pragma once

#include <string>

#include <sys/stat.h>

#include "panels/panel.h"
#include "textwin/window.h"

void delete_entries(Panel* panel);
// Deletes one file with its progress box; a read-only file is deleted only after the
// user agrees, and every failure is reported.
void delete_file(const std::string& name);
// Removes one empty directory with its progress box, reporting every failure.
void delete_directory(const std::string& name);

// A closed box with a double frame, `rows` interior rows from row 6, centred for the
// computed width: interior columns 40 - width/2 to 39 + width/2. Null when no window can
// be had. Text is cut at the right edge (no wrap).
Window* fileops_box(int width, int rows, int attr);
// Writes text on a row of a box from a column that is never left of the interior.
void fileops_box_text(Window* box, int column, int row, const std::string& text);
// Takes a box off the screen and frees it; null is ignored.
void fileops_box_end(Window* box);
// lstat of a name (retried on EINTR): true when something, even a dangling link, is there.
bool fileops_lstat(const std::string& name, struct stat* st);
