// Moving the cursor bar, marking entries and the quick search by name.
#pragma once

#include <functional>

#include "panels/panel.h"

void move_cursor(Panel* panel, int delta);
// Brings the view into the list's rows, the entry under the cursor kept: a cursor row
// below the last row moves the view down to it. With fill, a view that ends before its
// last row moves up, as far as the list allows, so that the rows show entries.
void cursor_fit_view(Panel* panel, bool fill);
void page_up(Panel* panel);
void page_down(Panel* panel);
// mode 1 marks, -1 unmarks, 0 toggles; an entry that panel_markable refuses (the parent
// entry, any directory in the drive-letter look) is never marked.
void mark_entry(Panel* panel, int index, int mode);
// mode 1 marks, -1 unmarks every file whose name `chosen` takes (with directories, the
// directories too where the look marks them, never ".."), in one pass: the listing copied
// once where it is shared, the rows in view drawn, the sizes not read yet asked off the main
// thread (marked_bytes counts them as they arrive).
void cursor_mark_entries(Panel* panel, int mode, bool directories,
                         const std::function<bool(const char*)>& chosen);
// ch is a small ASCII letter or a digit: the search goes on with it.
void quick_search(int ch, Panel* panel);
// Ends the quick search under way (where the look shows it: any key but its letters ends it).
void quick_search_end(Panel* panel);
