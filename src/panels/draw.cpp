// Drawing a panel: the title in the top border, entry rows, the cursor bar, the status
// row and the active panel's highlight; format_number. Every text taken from a name is
// rebuilt from its display characters, so nothing in a name reaches the screen as a control.
#include "panels/draw.h"

#include <algorithm>
#include <cstdio>

#include "panels/cursor.h"
#include "textwin/glyphs.h"
#include "textwin/keyboard.h"
#include "textwin/text.h"

namespace {

constexpr int ATTR_PLAIN = 27;
constexpr int ATTR_MARKED = 30;
constexpr int ATTR_BAR = 48;
constexpr int ATTR_BAR_MARKED = 62;
constexpr int ROW_CELLS = 38;
constexpr int NAME_CELLS = 13;
constexpr int STATUS_NAME_CELLS = 36;

// Appends plain ASCII text, one cell per byte.
void append_ascii(std::vector<std::string>* cells, std::string_view text) {
    for (char c : text)
        cells->emplace_back(1, c);
}

} // namespace

std::vector<std::string> draw_text_cells(std::string_view text) {
    std::vector<std::string> cells;
    cells.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        TextChar shown = text_decode(text, pos);
        pos += shown.bytes;
        std::string utf8;
        text_append_utf8(shown.ch, utf8);
        if (shown.width <= 0) {
            // A combining mark has no cell of its own: it goes with the character before,
            // which the window composes with it where it can.
            size_t base = cells.size();
            if (base > 0 && cells[base - 1].empty())
                base--;
            if (base > 0)
                cells[base - 1] += utf8;
            continue;
        }
        cells.push_back(utf8);
        if (shown.width == 2)
            cells.emplace_back(); // the right half of a wide character
    }
    return cells;
}

std::vector<std::string> draw_cells_head(const std::vector<std::string>& cells, int count,
                                         bool pad) {
    std::vector<std::string> out;
    int n = std::min<int>(count, int(cells.size()));
    out.assign(cells.begin(), cells.begin() + n);
    // A wide character whose right half falls outside shows a blank.
    if (n > 0 && n < int(cells.size()) && cells[n].empty() && !out[n - 1].empty())
        out[n - 1].assign(1, ' ');
    if (pad)
        while (int(out.size()) < count)
            out.emplace_back(" ");
    return out;
}

std::vector<std::string> draw_cells_tail(const std::vector<std::string>& cells, int count) {
    int n = std::min<int>(count, int(cells.size()));
    std::vector<std::string> out(cells.end() - n, cells.end());
    // A wide character whose left half falls outside shows a blank.
    if (!out.empty() && out[0].empty())
        out[0].assign(1, ' ');
    return out;
}

std::string draw_join_cells(const std::vector<std::string>& cells) {
    std::string out;
    for (const std::string& cell : cells)
        out += cell;
    return out;
}

std::string make_title(const Panel* panel) {
    std::vector<std::string> cells;
    cells.emplace_back(glyph::DOUBLE_TOP_LEFT);
    for (int i = 1; i < 39; i++)
        cells.emplace_back(i == 14 || i == 23 || i == 32 ? glyph::DOUBLE_DOWN_SINGLE
                                                         : glyph::DOUBLE_HORIZONTAL);
    cells.emplace_back(glyph::DOUBLE_TOP_RIGHT);

    std::vector<std::string> path = draw_text_cells(panel->path);
    int n = int(path.size());
    int start = 20 - (n + 1) / 2;
    if (start > 1) {
        for (int i = 0; i < n; i++)
            cells[start + i] = path[i];
    } else {
        std::vector<std::string> head = draw_cells_head(path, 3, true);
        std::vector<std::string> tail = draw_cells_tail(path, 30);
        for (int i = 0; i < 3; i++)
            cells[2 + i] = head[i];
        for (int i = 0; i < 3; i++)
            cells[5 + i].assign(1, '.');
        for (int i = 0; i < 30; i++)
            cells[8 + i] = tail[i];
    }
    return draw_join_cells(cells);
}

namespace {

// The bar over the path in the title of the active panel.
void highlight_title(Panel* panel) {
    if (panel->frame_window == nullptr)
        return;
    int n = std::min(text_width(panel->path), 36);
    window_put_attr(panel->frame_window, 20 - (n + 1) / 2, 0, ATTR_BAR, n);
}

} // namespace

void activate_panel(Panel* panels, int side) {
    Panel* other = &panels[1 - side];
    Panel* panel = &panels[side];
    if (other->frame_window != nullptr)
        window_put_attr(other->frame_window, 0, 0, ATTR_PLAIN, 40);
    other->active = false;
    highlight_title(panel);
    panel->active = true;
}

void redraw_title(Panel* panel) {
    if (panel->frame_window == nullptr)
        return;
    std::string title = make_title(panel);
    window_set_attr(panel->frame_window, ATTR_PLAIN);
    window_puts_at(panel->frame_window, 0, 0, title.c_str());
    if (panel->active)
        highlight_title(panel);
}

void draw_panel(Panel* panel) {
    Window* list = panel->list_window;
    int row = 0;
    for (int i = panel->top; i >= 0 && i < panel->count && row < PANEL_ROWS; i++, row++) {
        DirEntry* entry = &panel->entries[i];
        panel_entry_details(panel, entry);
        window_goto(list, 0, row);
        draw_entry(list, entry);
    }
    window_set_attr(list, ATTR_PLAIN);
    std::string empty = draw_empty_row();
    for (; row < PANEL_ROWS; row++)
        window_puts_at(list, 0, row, empty.c_str());
    if (panel->top + panel->cursor_row >= panel->count)
        move_cursor(panel, panel->count - panel->top - panel->cursor_row - 1);
    // The status row names the entry under the cursor of this listing, whichever panel is
    // active, so that no panel keeps a status from before its re-read.
    draw_status(panel);
}

std::string draw_empty_row() {
    std::string out(13, ' ');
    out += glyph::SINGLE_VERTICAL;
    out += std::string(8, ' ');
    out += glyph::SINGLE_VERTICAL;
    out += std::string(8, ' ');
    out += glyph::SINGLE_VERTICAL;
    out += std::string(6, ' ');
    return out;
}

std::string draw_entry_row(const DirEntry* entry) {
    // Name field: 13 cells; a longer name keeps 12 and the pointer, a hidden one the shade.
    std::vector<std::string> name = draw_text_cells(entry->name);
    std::vector<std::string> cells;
    if (entry->attr & ATTR_HIDDEN) {
        cells = draw_cells_head(name, NAME_CELLS - 1, true);
        cells.emplace_back(glyph::LIGHT_SHADE);
    } else if (int(name.size()) > NAME_CELLS) {
        cells = draw_cells_head(name, NAME_CELLS - 1, true);
        cells.emplace_back(glyph::RIGHT_POINTER);
    } else {
        cells = draw_cells_head(name, NAME_CELLS, true);
    }
    cells.emplace_back(glyph::SINGLE_VERTICAL);

    if (entry->attr & ATTR_DIRECTORY) {
        cells.emplace_back(glyph::RIGHT_POINTER);
        append_ascii(&cells, entry->name[0] == '.' && entry->name[1] == '.' && !entry->name[2]
                                 ? "UP-DIR"
                                 : "SUBDIR");
        cells.emplace_back(glyph::LEFT_POINTER);
    } else {
        char size[24];
        snprintf(size, sizeof size, "%8llu", static_cast<unsigned long long>(entry->size));
        append_ascii(&cells, size);
    }
    cells.emplace_back(glyph::SINGLE_VERTICAL);

    int day = entry->date & 31;
    int month = (entry->date >> 5) & 15;
    int year = ((entry->date >> 9) + 80) % 100;
    char date[32];
    if (date_format == 0)
        snprintf(date, sizeof date, "%02d-%02d-%02d", month, day, year);
    else if (date_format == 2)
        snprintf(date, sizeof date, "%02d-%02d-%02d", year, month, day);
    else
        snprintf(date, sizeof date, "%02d-%02d-%02d", day, month, year);
    append_ascii(&cells, date);
    cells.emplace_back(glyph::SINGLE_VERTICAL);

    int hour = entry->time >> 11;
    int minute = (entry->time >> 5) & 63;
    char suffix = hour >= 12 ? 'p' : 'a';
    if (hour > 12)
        hour -= 12;
    if (hour == 0)
        hour = 12;
    char time_text[32];
    snprintf(time_text, sizeof time_text, "%2d:%02d%c", hour, minute, suffix);
    append_ascii(&cells, time_text);

    // A size of 9 digits or more pushes the row right; what passes the last column goes.
    if (int(cells.size()) > ROW_CELLS)
        cells.resize(ROW_CELLS);
    return draw_join_cells(cells);
}

void draw_entry(Window* window, const DirEntry* entry) {
    window_set_attr(window, entry->marked ? ATTR_MARKED : ATTR_PLAIN);
    window_puts(window, draw_entry_row(entry).c_str());
}

void show_cursor_bar(Panel* panels, int side, int on) {
    Panel* panel = &panels[side];
    const DirEntry* entry = panel_current_entry(panel);
    bool marked = entry != nullptr && entry->marked;
    int attr = marked ? (on ? ATTR_BAR_MARKED : ATTR_MARKED) : (on ? ATTR_BAR : ATTR_PLAIN);
    window_put_attr(panel->list_window, 0, panel->cursor_row, attr, ROW_CELLS);
    draw_status(panel);
}

std::string draw_status_text(const Panel* panel) {
    if (panel->marked_count != 0) {
        std::string text = format_number(panel->marked_bytes);
        char rest[64];
        snprintf(rest, sizeof rest, " bytes in %d selected file%c", panel->marked_count,
                 panel->marked_count > 1 ? 's' : ' ');
        text += rest;
        int length = int(text.size());
        std::string line(length < ROW_CELLS ? (ROW_CELLS - length) / 2 : 0, ' ');
        line += text;
        line.resize(ROW_CELLS, ' ');
        return line;
    }
    const char* name = "Directory is empty";
    if (panel->count > 0) {
        int index = panel->top + panel->cursor_row;
        if (index >= 0 && index < panel->count)
            name = panel->entries[index].name;
    }
    std::string line(1, ' ');
    line += draw_join_cells(draw_cells_head(draw_text_cells(name), STATUS_NAME_CELLS, true));
    return line;
}

void draw_status(Panel* panel) {
    Window* frame = panel->frame_window;
    window_set_attr(frame, panel->marked_count != 0 ? ATTR_MARKED : ATTR_PLAIN);
    window_puts_at(frame, 1, 21, draw_status_text(panel).c_str());
}

std::string format_number(uint64_t value) {
    static const char suffixes[] = {'K', 'M', 'G', 'T', 'P'};
    char suffix = 0;
    if (value > 10000000) {
        value /= 1024;
        suffix = suffixes[0];
        // Past 9,999,999 of a unit the next unit keeps the text within 10 characters.
        for (int i = 1; i < 5 && value > 9999999; i++) {
            value /= 1024;
            suffix = suffixes[i];
        }
    }
    char digits[24];
    int length = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    std::string out;
    for (int i = 0; i < length; i++) {
        out += digits[i];
        int remaining = length - 1 - i;
        if (remaining > 0 && remaining % 3 == 0)
            out += ',';
    }
    if (suffix != 0)
        out += suffix;
    return out;
}
