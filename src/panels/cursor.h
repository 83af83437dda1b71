// Moving the cursor bar, marking entries and the quick search by name.
#pragma once

#include "panels/panel.h"

void move_cursor(Panel* panel, int delta);
void page_up(Panel* panel);
void page_down(Panel* panel);
// mode 1 marks, -1 unmarks, 0 toggles; directories are never marked.
void mark_entry(Panel* panel, int index, int mode);
// ch is a small ASCII letter or a digit.
void quick_search(int ch, Panel* panel);
