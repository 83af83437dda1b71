// A framed box over most of the screen that shows lines of text and scrolls through them.
#pragma once

#include <string>
#include <vector>

// Shows the lines under the title and waits: Up, Down, PgUp, PgDn, Home and End scroll;
// Esc, F1 or F10 closes the box, which leaves the screen as it was.
void show_text_box(const std::string& title, const std::vector<std::string>& lines);

// The first line shown after a key, for a box of page_rows text rows over count lines
// that showed first before; 0 for a key that does not scroll. close is set for a key
// that closes the box. The key is read_key's character code and scan code.
int text_box_scroll(int first, int count, int page_rows, int ch, int scan, bool* close);
