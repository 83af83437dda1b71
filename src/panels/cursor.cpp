// Moving the cursor bar (one row, scrolls of one row, pages), marking entries with their
// totals, and the quick search by the start of a name.
#include "panels/cursor.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "panels/draw.h"
#include "textwin/colors.h"

namespace {

// Moves the cursor through a panel's list, scrolls the view, marks files and finds entries by
// typed letters. The entry under the cursor is always top + cursor_row, so code that shifts one of
// the two by some rows shifts the other back to stay on the same entry. The bar itself is not
// painted here: show_cursor_bar paints at the current cursor_row, so it has to be taken off before
// a move and put back after it. quick_search goes through move_cursor, and mark_entry keeps the
// totals that the status row shows.
constexpr size_t SEARCH_LIMIT = 255;

// Folds an ASCII capital to its small letter, the folding of compare_entries.
unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

// True when name begins with prefix, ASCII letters compared without case.
bool starts_with_folded(const char* name, const std::string& prefix) {
    for (size_t i = 0; i < prefix.size(); i++) {
        // The NUL test comes first, so a name shorter than the prefix ends the loop before
        // anything past its end is read. An empty prefix matches every name.
        if (name[i] == '\0' || fold(name[i]) != fold(prefix[i]))
            return false;
    }
    return true;
}

// Draws the entry under the cursor on its list row.
void draw_cursor_entry(Panel* panel) {
    DirEntry* entry = &panel->entries[panel->top + panel->cursor_row];
    // Without its details draw_entry_row leaves the size, date and time blank, so they are asked
    // for before the row is drawn.
    panel_entry_details(panel, entry);
    window_goto(panel->list_window, 0, panel->cursor_row);
    draw_entry(panel, entry);
}

} // namespace

void move_cursor(Panel* panel, int delta) {
    const int last_row = panel_rows(panel) - 1;
    panel->cursor_row += delta;
    if (panel->top + panel->cursor_row >= panel->count)
        panel->cursor_row = panel->count - panel->top - 1;
    if (panel->count == 0) {
        panel->top = 0;
        panel->cursor_row = 0;
        return;
    }
    // The target is already in view: only cursor_row changes and nothing is drawn.
    if (panel->cursor_row >= 0 && panel->cursor_row <= last_row)
        return;
    if (panel->top == 0 && panel->cursor_row < 0) {
        panel->cursor_row = 0;
        return;
    }
    // The rows by which the cursor lies outside the view. With 10 rows, top 5 and cursor_row 12,
    // shift is 3, giving top 8 and cursor_row 9, still entry 17.
    int shift = panel->cursor_row < 0 ? panel->cursor_row : panel->cursor_row - last_row;
    // Never above the first entry, whatever the caller passed.
    if (panel->top + shift < 0)
        shift = -panel->top;
    if (shift == 1) {
        window_set_attr(panel->list_window, COLOR_PANEL);
        window_scroll_up(panel->list_window, 1);
        panel->top += 1;
        panel->cursor_row -= 1;
        // Scrolling kept the other rows, so only the entry that came into view is drawn. It is
        // found from top and cursor_row, which must be updated first.
        draw_cursor_entry(panel);
    } else if (shift == -1) {
        window_set_attr(panel->list_window, COLOR_PANEL);
        window_scroll_down(panel->list_window, 0, 1);
        panel->top -= 1;
        panel->cursor_row += 1;
        draw_cursor_entry(panel);
    } else {
        panel->top += shift;
        panel->cursor_row -= shift;
        if (panel->cursor_row < 0)
            panel->cursor_row = 0;
        draw_panel(panel);
    }
}

void cursor_fit_view(Panel* panel, bool fill) {
    const int rows = panel_rows(panel);
    // Taken before either adjustment, so that both can work out cursor_row again for the same
    // entry. Nothing is drawn here.
    const int index = panel->top + panel->cursor_row;
    if (panel->cursor_row > rows - 1) {
        panel->cursor_row = rows - 1;
        panel->top = index - panel->cursor_row;
    }
    if (fill && panel->top > 0 && panel->top + rows > panel->count) {
        panel->top = std::max(0, panel->count - rows);
        panel->cursor_row = index - panel->top;
    }
}

void page_up(Panel* panel) {
    const int rows = panel_rows(panel);
    if (panel->top == 0) {
        panel->cursor_row = 0;
        return;
    }
    panel->top -= rows;
    panel->cursor_row += rows;
    if (panel->top < 0) {
        panel->cursor_row += panel->top;
        panel->top = 0;
    }
    // After a full page the cursor lands on the last row. A page cut short at the top keeps its
    // entry: with 10 rows, top 4 and cursor_row 3 become top 0 and cursor_row 7.
    if (panel->cursor_row > rows - 1)
        panel->cursor_row = rows - 1;
    draw_panel(panel);
}

void page_down(Panel* panel) {
    const int rows = panel_rows(panel);
    if (panel->count <= panel->top + rows) {
        panel->cursor_row = panel->count > 0 ? panel->count - panel->top - 1 : 0;
        return;
    }
    panel->top += rows;
    panel->cursor_row -= rows;
    // The last page is pulled back to fill the rows: with 25 entries, 10 rows, top 10 and
    // cursor_row 8, top goes to 20 and then 15, and cursor_row ends at 3, still entry 18.
    if (panel->count < panel->top + rows) {
        panel->cursor_row += panel->top + rows - panel->count;
        panel->top = panel->count - rows;
    }
    if (panel->cursor_row < 0)
        panel->cursor_row = 0;
    draw_panel(panel);
}

namespace {

// Sets or clears the mark of an entry of the panel's own listing and counts it into the
// totals: a directory adds to the directories and no bytes (its tree is not counted here);
// a file adds its size where it is read. True when the size of a new mark is still to come.
bool set_mark(Panel* panel, DirEntry* entry, int mode) {
    entry->marked = mode == 1 ? 1 : 0;
    panel->marked_count += mode;
    if (entry->attr & ATTR_DIRECTORY) {
        panel->marked_directories += mode;
        return false;
    }
    if (entry->details) {
        if (mode == 1)
            panel->marked_bytes += entry->size;
        else
            panel->marked_bytes -= entry->size;
        return false;
    }
    return mode == 1;
}

} // namespace

void mark_entry(Panel* panel, int index, int mode) {
    if (index < 0 || index >= panel->count)
        return;
    DirEntry* entry = &panel->entries[index];
    if (!panel_markable(panel, entry))
        return;
    if (mode == 0)
        mode = entry->marked ? -1 : 1;
    if ((entry->marked && mode == 1) || (!entry->marked && mode == -1))
        return;
    panel_own_entries(panel);
    entry = &panel->entries[index];
    // The total holds the sizes read so far: a mark's size counts once it is read, and an
    // unmark takes off only a size that was counted.
    if (mode == 1 && !(entry->attr & ATTR_DIRECTORY))
        panel_entry_details(panel, entry);
    if (set_mark(panel, entry, mode))
        panel_fetch_marked_sizes(panel, false);
    if (index >= panel->top && index < panel->top + panel_rows(panel)) {
        window_goto(panel->list_window, 0, index - panel->top);
        draw_entry(panel, entry);
    }
}

void cursor_mark_entries(Panel* panel, int mode, bool directories,
                         const std::function<bool(const char*)>& chosen) {
    const int rows = panel_rows(panel);
    const uint8_t wanted = mode == 1 ? 1 : 0;
    directories = directories && panel_look(panel->path_style).marks_directories;
    bool owned = false;
    bool missing = false;
    for (int i = 0; i < panel->count; i++) {
        const DirEntry* seen = &panel->entries[i];
        if (seen->marked == wanted)
            continue;
        // Directories only where asked for, and never the parent entry.
        if ((seen->attr & ATTR_DIRECTORY) && (!directories || strcmp(seen->name, "..") == 0))
            continue;
        if (!chosen(seen->name))
            continue;
        // Copied once, before the first mark changes: a listing the other panel shows too
        // keeps its own marks.
        if (!owned)
            panel_own_entries(panel);
        owned = true;
        DirEntry* entry = &panel->entries[i];
        missing = set_mark(panel, entry, mode) || missing;
        if (i >= panel->top && i < panel->top + rows) {
            window_goto(panel->list_window, 0, i - panel->top);
            draw_entry(panel, entry);
        }
    }
    // The sizes not read yet are read off the main thread; the total grows as they come.
    if (missing)
        panel_fetch_marked_sizes(panel, false);
}

void quick_search(int ch, Panel* panel) {
    if (panel->count == 0)
        return;
    int current = panel->top + panel->cursor_row;
    if (!panel_look(panel->path_style).search_shown) {
        // The drive-letter look's search: from the bar down; the text goes once the bar's entry no
        // longer begins with it.
        if (!starts_with_folded(panel->entries[current].name, panel->search_text))
            panel->search_text.clear();
        if (panel->search_text.size() >= SEARCH_LIMIT)
            return;
        panel->search_text += char(ch);
        for (int i = current; i < panel->count; i++) {
            if (starts_with_folded(panel->entries[i].name, panel->search_text)) {
                move_cursor(panel, i - current);
                return;
            }
        }
        panel->search_text.pop_back();
        return;
    }
    if (panel->search_text.size() >= SEARCH_LIMIT)
        return;
    // From the bar down, then from the top of the list down to the bar; the text shows in
    // the bottom border while the search is on. A letter that finds nothing leaves the bar
    // where it is and the text without it.
    std::string text = panel->search_text + char(ch);
    for (int step = 0; step < panel->count; step++) {
        int i = (current + step) % panel->count;
        if (starts_with_folded(panel->entries[i].name, text)) {
            panel->search_text = text;
            move_cursor(panel, i - current);
            panel_draw_bottom_border(panel);
            return;
        }
    }
    panel_flash_search(panel, search_note(text));
}

void quick_search_end(Panel* panel) {
    if (!panel_look(panel->path_style).search_shown || panel->search_text.empty())
        return;
    panel->search_text.clear();
    panel_draw_bottom_border(panel);
}
