// Drawing a panel: the title in the top border, entry rows, the cursor bar, the status
// row and the active panel's highlight; format_number. Every text taken from a name is
// rebuilt from its display characters, so nothing in a name reaches the screen as a control.
#include "panels/draw.h"

#include <algorithm>
#include <cstdio>

#include "panels/cursor.h"
#include "panels/quick_view.h"
#include "textwin/colors.h"
#include "textwin/glyphs.h"
#include "textwin/keyboard.h"
#include "textwin/text.h"

namespace {

// The units of shortened byte counts, each 1024 times the one before.
constexpr char UNITS[] = {'K', 'M', 'G', 'T', 'P', 'E'};
constexpr int UNIT_COUNT = sizeof UNITS;

// Appends plain ASCII text, one cell per byte.
void append_ascii(std::vector<std::string>* cells, std::string_view text) {
    for (char c : text)
        cells->emplace_back(1, c);
}

// A last-write time as a row shows it. The drive-letter look keeps to the years its packed
// form holds: before 1980 is 1980-01-01 00:00, after 2107 is 2107-12-31 23:59.
struct ShownTime {
    int year, month, day, hour, minute;
};

ShownTime shown_time(uint32_t stamp, const PanelLook& look) {
    ShownTime shown = {int(stamp >> 20), int(stamp >> 16 & 15), int(stamp >> 11 & 31),
                       int(stamp >> 6 & 31), int(stamp & 63)};
    if (!look.whole_years && shown.year < 1980)
        return {1980, 1, 1, 0, 0};
    if (!look.whole_years && shown.year > 2107)
        return {2107, 12, 31, 23, 59};
    return shown;
}

// Appends "│" and the date field in the order the settings ask for.
void append_date(std::vector<std::string>* cells, const ShownTime& shown) {
    int day = shown.day;
    int month = shown.month;
    int year = shown.year % 100;
    char date[32];
    if (date_format == 0)
        snprintf(date, sizeof date, "%02d-%02d-%02d", month, day, year);
    else if (date_format == 2)
        snprintf(date, sizeof date, "%02d-%02d-%02d", year, month, day);
    else
        snprintf(date, sizeof date, "%02d-%02d-%02d", day, month, year);
    cells->emplace_back(glyph::SINGLE_VERTICAL);
    append_ascii(cells, date);
}

// Appends "│" and the time field, on the twelve-hour clock.
void append_time(std::vector<std::string>* cells, const ShownTime& shown) {
    int hour = shown.hour;
    int minute = shown.minute;
    char suffix = hour >= 12 ? 'p' : 'a';
    if (hour > 12)
        hour -= 12;
    if (hour == 0)
        hour = 12;
    char time_text[32];
    snprintf(time_text, sizeof time_text, "%2d:%02d%c", hour, minute, suffix);
    cells->emplace_back(glyph::SINGLE_VERTICAL);
    append_ascii(cells, time_text);
}

// The mark before the name of an entry that is no plain file or directory (the platform's
// look), or null.
const char* kind_mark(unsigned kind) {
    switch (kind) {
    case PANEL_ENTRY_LINK:
    case PANEL_ENTRY_BROKEN_LINK:
        return glyph::RIGHT_ARROW;
    case PANEL_ENTRY_FIFO:
        return "|";
    case PANEL_ENTRY_SOCKET:
        return "=";
    case PANEL_ENTRY_CHAR_DEVICE:
        return "%";
    case PANEL_ENTRY_BLOCK_DEVICE:
        return "#";
    default:
        return nullptr;
    }
}

// Appends the cells of a text to *cells, and where warn is given a flag for each cell
// beside them. With escapes, each byte that is no part of a valid UTF-8 sequence shows as
// the four cells of \xNN, flagged 1 (the warning colour), so that no two names that
// differ in such bytes look alike.
void append_text_cells(std::vector<std::string>* cells, std::vector<uint8_t>* warn,
                       std::string_view text, bool escapes) {
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t valid;
        if (escapes && text_decode_utf8(text, pos, &valid) == 0) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[pos]));
            append_ascii(cells, escaped);
            if (warn != nullptr)
                warn->resize(cells->size(), 1);
            pos++;
            continue;
        }
        TextChar shown = text_decode(text, pos);
        pos += shown.bytes;
        std::string utf8;
        text_append_utf8(shown.ch, utf8);
        if (shown.width <= 0) {
            // A combining mark has no cell of its own: it goes with the character before,
            // which the window composes with it where it can.
            size_t base = cells->size();
            if (base > 0 && (*cells)[base - 1].empty())
                base--;
            if (base > 0)
                (*cells)[base - 1] += utf8;
            continue;
        }
        cells->push_back(utf8);
        if (shown.width == 2)
            cells->emplace_back(); // the right half of a wide character
        if (warn != nullptr)
            warn->resize(cells->size(), 0);
    }
}

// Writes a row at the window's text cursor in attr, its flagged cells in warn_attr.
void write_row(Window* window, const DrawRow& row, int attr, int warn_attr) {
    size_t start = 0;
    while (start < row.cells.size()) {
        bool warn = start < row.warn.size() && row.warn[start] != 0;
        size_t end = start + 1;
        while (end < row.cells.size() && (end < row.warn.size() && row.warn[end] != 0) == warn)
            end++;
        std::string text;
        for (size_t i = start; i < end; i++)
            text += row.cells[i];
        window_set_attr(window, warn ? warn_attr : attr);
        window_puts(window, text.c_str());
        start = end;
    }
}

// Gives the flagged cells of a row written at (col, row_index) the colour warn_attr.
void put_warn_attr(Window* window, const DrawRow& row, int col, int row_index, int warn_attr) {
    for (size_t i = 0; i < row.warn.size(); i++)
        if (row.warn[i] != 0)
            window_put_attr(window, col + int(i), row_index, warn_attr, 1);
}

} // namespace

std::vector<std::string> draw_text_cells(std::string_view text) {
    std::vector<std::string> cells;
    cells.reserve(text.size());
    append_text_cells(&cells, nullptr, text, false);
    return cells;
}

std::vector<std::string> draw_name_cells(std::string_view name, const PanelLook& look,
                                         std::vector<uint8_t>* warn) {
    std::vector<std::string> cells;
    cells.reserve(name.size());
    warn->clear();
    append_text_cells(&cells, warn, name, look.byte_escapes);
    warn->resize(cells.size(), 0);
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
    const LayoutPanel& geometry = panel_layout(panel);
    const int width = geometry.width;
    std::vector<std::string> cells;
    cells.emplace_back(glyph::DOUBLE_TOP_LEFT);
    for (int i = 1; i < width - 1; i++)
        cells.emplace_back(layout_column_edge(geometry.columns, i - 1) ? glyph::DOUBLE_DOWN_SINGLE
                                                                       : glyph::DOUBLE_HORIZONTAL);
    cells.emplace_back(glyph::DOUBLE_TOP_RIGHT);

    // The path is centred between the corners, shortened where it would touch them.
    std::vector<std::string> path = draw_path_cells(panel_shown_path(panel), width - 4);
    int n = int(path.size());
    int start = geometry.centre - (n + 1) / 2;
    for (int i = 0; i < n; i++)
        cells[start + i] = path[i];
    return draw_join_cells(cells);
}

std::vector<std::string> draw_path_cells(const std::string& path, int max_cells) {
    std::vector<std::string> cells = draw_text_cells(path);
    if (int(cells.size()) <= max_cells)
        return cells;
    std::vector<std::string> shown = draw_cells_head(cells, 3, true);
    shown.insert(shown.end(), 3, ".");
    std::vector<std::string> tail = draw_cells_tail(cells, max_cells - 6);
    shown.insert(shown.end(), tail.begin(), tail.end());
    return shown;
}

namespace {

// The bar over the path in the title of the active panel.
void highlight_title(Panel* panel) {
    if (panel->frame_window == nullptr)
        return;
    const LayoutPanel& geometry = panel_layout(panel);
    int n = std::min(text_width(panel_shown_path(panel)), geometry.width - 4);
    window_put_attr(panel->frame_window, geometry.centre - (n + 1) / 2, 0, COLOR_TITLE_HIGHLIGHT,
                    n);
}

} // namespace

void activate_panel(PanelPair* panels, int side) {
    panels->active = side;
    Panel* other = panels_other(panels);
    Panel* panel = panels_active(panels);
    if (other->frame_window != nullptr)
        window_put_attr(other->frame_window, 0, 0, COLOR_PANEL, panel_layout(other).width);
    other->active = false;
    highlight_title(panel);
    panel->active = true;
}

void redraw_title(Panel* panel) {
    if (panel->frame_window == nullptr || panel_mode(panel) == PanelMode::QUICK_VIEW)
        return;
    std::string title = make_title(panel);
    window_set_attr(panel->frame_window, COLOR_PANEL);
    window_puts_at(panel->frame_window, 0, 0, title.c_str());
    if (panel->active)
        highlight_title(panel);
}

namespace {

// The list of a panel that waits for its directory: empty rows, and on the middle one the
// word that it is reading.
void draw_waiting(Panel* panel) {
    Window* list = panel->list_window;
    const int rows = panel_rows(panel);
    const int row_cells = panel_layout(panel).columns.row_cells;
    window_set_attr(list, COLOR_PANEL);
    std::string empty = draw_empty_row(panel->side);
    std::string reading(row_cells, ' ');
    const std::string word = "Reading...";
    reading.replace((row_cells - int(word.size())) / 2, word.size(), word);
    for (int row = 0; row < rows; row++)
        window_puts_at(list, 0, row, row == rows / 2 ? reading.c_str() : empty.c_str());
}

} // namespace

void draw_panel(Panel* panel) {
    if (panel_mode(panel) == PanelMode::QUICK_VIEW) {
        quick_view_draw(panel);
        return;
    }
    Window* list = panel->list_window;
    panel_draw_bottom_border(panel);
    if (panel_waiting(panel)) {
        draw_waiting(panel);
        draw_status(panel);
        return;
    }
    const int rows = panel_rows(panel);
    panel_fetch_details(panel, panel->top, panel->top + rows);
    int row = 0;
    for (int i = panel->top; i >= 0 && i < panel->count && row < rows; i++, row++) {
        DirEntry* entry = &panel->entries[i];
        window_goto(list, 0, row);
        draw_entry(panel, entry);
    }
    window_set_attr(list, COLOR_PANEL);
    std::string empty = draw_empty_row(panel->side);
    for (; row < rows; row++)
        window_puts_at(list, 0, row, empty.c_str());
    if (panel->top + panel->cursor_row >= panel->count)
        move_cursor(panel, panel->count - panel->top - panel->cursor_row - 1);
    // The status row names the entry under the cursor of this listing, whichever panel is
    // active, so that no panel keeps a status from before its re-read.
    draw_status(panel);
}

std::string draw_empty_row(int side) {
    const LayoutColumns& columns = layout_current().panels[side == 1 ? 1 : 0].columns;
    std::string out;
    for (int col = 0; col < columns.row_cells; col++) {
        if (layout_column_edge(columns, col))
            out += glyph::SINGLE_VERTICAL;
        else
            out += ' ';
    }
    return out;
}

DrawRow draw_entry_cells(const DirEntry* entry, int side, const PanelLook& look) {
    const LayoutColumns& columns = layout_current().panels[side == 1 ? 1 : 0].columns;
    // The name field: a longer name keeps one cell less and the pointer, a hidden one the
    // shade. A link or special file has its mark before the name, within the field.
    const int name_cells = columns.name_cells;
    std::vector<uint8_t> name_warn;
    std::vector<std::string> name = draw_name_cells(entry->name, look, &name_warn);
    const char* mark = look.kind_marks ? kind_mark(entry->kind) : nullptr;
    if (mark != nullptr) {
        name.insert(name.begin(), mark);
        name_warn.insert(name_warn.begin(), 0);
    }
    if (look.kind_marks && entry->kind == PANEL_ENTRY_BROKEN_LINK)
        std::fill(name_warn.begin(), name_warn.end(), 1);
    DrawRow row;
    std::vector<std::string>& cells = row.cells;
    int kept = name_cells;
    if (entry->attr & ATTR_HIDDEN) {
        kept = name_cells - 1;
        cells = draw_cells_head(name, kept, true);
        cells.emplace_back(glyph::LIGHT_SHADE);
    } else if (int(name.size()) > name_cells) {
        kept = name_cells - 1;
        cells = draw_cells_head(name, kept, true);
        cells.emplace_back(glyph::RIGHT_POINTER);
    } else {
        cells = draw_cells_head(name, name_cells, true);
    }
    row.warn.assign(name_warn.begin(), name_warn.begin() + std::min<int>(kept, name_warn.size()));
    cells.emplace_back(glyph::SINGLE_VERTICAL);

    if (entry->attr & ATTR_DIRECTORY) {
        cells.emplace_back(glyph::RIGHT_POINTER);
        append_ascii(&cells, entry->name[0] == '.' && entry->name[1] == '.' && !entry->name[2]
                                 ? "UP-DIR"
                                 : "SUBDIR");
        cells.emplace_back(glyph::LEFT_POINTER);
    } else if (entry->details) {
        std::string size = draw_size_text(entry->size, columns.size_cells);
        if (int(size.size()) < columns.size_cells)
            size.insert(0, columns.size_cells - size.size(), ' ');
        append_ascii(&cells, size);
    }
    if (!entry->details) {
        // Not read yet (their file system is slow to answer): the fields stay blank.
        std::vector<std::string> empty = draw_text_cells(draw_empty_row(side));
        for (size_t i = cells.size(); i < empty.size(); i++)
            cells.push_back(empty[i]);
    } else {
        ShownTime shown = shown_time(entry->stamp, look);
        if (columns.date_cells > 0)
            append_date(&cells, shown);
        if (columns.time_cells > 0)
            append_time(&cells, shown);
        // Every field keeps to its cells; a row never passes the list's width.
        if (int(cells.size()) > columns.row_cells)
            cells.resize(columns.row_cells);
    }
    row.warn.resize(cells.size(), 0);
    return row;
}

std::string draw_entry_row(const DirEntry* entry, int side, const PanelLook& look) {
    return draw_join_cells(draw_entry_cells(entry, side, look).cells);
}

void draw_entry(const Panel* panel, const DirEntry* entry) {
    DrawRow row = draw_entry_cells(entry, panel->side, panel_look(panel->path_style));
    write_row(panel->list_window, row, entry->marked ? COLOR_PANEL_MARKED : COLOR_PANEL,
              COLOR_PANEL_WARNING);
}

void show_cursor_bar(Panel* panel, int on) {
    if (panel_mode(panel) == PanelMode::QUICK_VIEW)
        return; // never the active side: it shows no bar
    if (panel_waiting(panel)) {
        panel->bar_shown = false;
        draw_status(panel);
        return;
    }
    panel->bar_shown = on != 0;
    const DirEntry* entry = panel_current_entry(panel);
    bool marked = entry != nullptr && entry->marked;
    int attr =
        marked ? (on ? COLOR_BAR_MARKED : COLOR_PANEL_MARKED) : (on ? COLOR_BAR : COLOR_PANEL);
    window_put_attr(panel->list_window, 0, panel->cursor_row, attr,
                    panel_layout(panel).columns.row_cells);
    const PanelLook& look = panel_look(panel->path_style);
    if (entry != nullptr && (look.kind_marks || look.byte_escapes))
        put_warn_attr(panel->list_window, draw_entry_cells(entry, panel->side, look), 0,
                      panel->cursor_row, on ? COLOR_BAR_WARNING : COLOR_PANEL_WARNING);
    draw_status(panel);
}

DrawRow draw_status_cells(const Panel* panel) {
    const int row_cells = panel_layout(panel).columns.row_cells;
    DrawRow row;
    auto centred = [row_cells, &row](const std::string& text) {
        int length = int(text.size());
        std::string line(length < row_cells ? (row_cells - length) / 2 : 0, ' ');
        line += text;
        line.resize(row_cells, ' ');
        row.cells = draw_text_cells(line);
        row.warn.assign(row.cells.size(), 0);
        return row;
    };
    if (panel_waiting(panel)) {
        // How far the read has got, and the way out of it.
        return centred(format_number(panel_read_count(panel)) + " entries read, Esc stops");
    }
    if (panel->marked_count != 0 && panel->marked_directories == 0) {
        std::string text = format_number(panel->marked_bytes);
        char rest[64];
        snprintf(rest, sizeof rest, " bytes in %d selected file%c", panel->marked_count,
                 panel->marked_count > 1 ? 's' : ' ');
        return centred(text + rest);
    }
    if (panel->marked_count != 0) {
        // Directories count no bytes (their trees are not read here): the bytes are the
        // files' alone, and directories alone show no bytes at all.
        const int directories = panel->marked_directories;
        const int files = panel->marked_count - directories;
        if (files == 0)
            return centred(std::to_string(directories) + " selected " +
                           (directories > 1 ? "directories" : "directory"));
        std::string bytes = format_number(panel->marked_bytes) + " bytes in ";
        std::string text = bytes + draw_marked_words(panel);
        if (int(text.size()) > row_cells)
            text = bytes + std::to_string(files) + (files > 1 ? " files, " : " file, ") +
                   std::to_string(directories) + (directories > 1 ? " dirs" : " dir");
        return centred(text);
    }
    const PanelLook& look = panel_look(panel->path_style);
    const DirEntry* entry = nullptr;
    if (panel->count > 0) {
        int index = panel->top + panel->cursor_row;
        if (index >= 0 && index < panel->count)
            entry = &panel->entries[index];
    }
    std::vector<uint8_t> warn;
    std::vector<std::string> name =
        draw_name_cells(entry != nullptr ? entry->name : "Directory is empty", look, &warn);
    if (entry != nullptr && look.kind_marks) {
        if (entry->kind == PANEL_ENTRY_BROKEN_LINK)
            std::fill(warn.begin(), warn.end(), 1);
        // A link names its target: "name -> target".
        if (const std::string* target = panel_link_target(panel, entry)) {
            append_ascii(&name, " -> ");
            warn.resize(name.size(), 0);
            std::vector<uint8_t> target_warn;
            std::vector<std::string> target_cells = draw_name_cells(*target, look, &target_warn);
            name.insert(name.end(), target_cells.begin(), target_cells.end());
            warn.insert(warn.end(), target_warn.begin(), target_warn.end());
        }
    }
    // A blank, then the name in all but the row's last cell.
    row.cells.emplace_back(" ");
    row.warn.push_back(0);
    std::vector<std::string> shown = draw_cells_head(name, row_cells - 2, true);
    row.cells.insert(row.cells.end(), shown.begin(), shown.end());
    row.warn.insert(row.warn.end(), warn.begin(),
                    warn.begin() + std::min<size_t>(warn.size(), shown.size()));
    row.warn.resize(row.cells.size(), 0);
    return row;
}

std::string draw_marked_words(const Panel* panel) {
    const int directories = panel->marked_directories;
    const int files = panel->marked_count - directories;
    std::string words;
    if (files > 0 || directories == 0)
        words = std::to_string(files) + (files == 1 ? " file" : " files");
    if (directories > 0)
        words += (words.empty() ? "" : " and ") + std::to_string(directories) +
                 (directories == 1 ? " directory" : " directories");
    return words;
}

std::string draw_status_text(const Panel* panel) {
    return draw_join_cells(draw_status_cells(panel).cells);
}

void draw_status(Panel* panel) {
    if (panel_mode(panel) == PanelMode::QUICK_VIEW)
        return; // its status row is the quick view's own
    Window* frame = panel->frame_window;
    panel_fetch_link_target(panel);
    window_goto(frame, 1, panel_layout(panel).status_row);
    write_row(frame, draw_status_cells(panel),
              panel->marked_count != 0 ? COLOR_PANEL_MARKED : COLOR_PANEL, COLOR_PANEL_WARNING);
}

std::string draw_size_text(uint64_t size, int cells) {
    std::string text = std::to_string(size);
    for (int unit = 0; int(text.size()) > cells && unit < UNIT_COUNT; unit++) {
        size /= 1024;
        text = std::to_string(size) + UNITS[unit];
    }
    return text;
}

std::string format_number(uint64_t value) {
    char suffix = 0;
    if (value > 10000000) {
        value /= 1024;
        suffix = UNITS[0];
        // Past 9,999,999 of a unit the next unit keeps the text within 10 characters.
        for (int i = 1; i < UNIT_COUNT && value > 9999999; i++) {
            value /= 1024;
            suffix = UNITS[i];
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
