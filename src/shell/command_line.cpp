// The command line and the function-key bar on the two rows under the panels: creating
// the bottom window, the sideways-scrolling redraw, and the editing, recall and completion keys.
#include "shell/command_line.h"

#include "shell/history.h"
#include "textwin/colors.h"
#include "textwin/layout.h"
#include "textwin/text.h"

namespace {

// The labels of the key bar, F1 to F10, each after its number.
constexpr const char* KEY_LABELS[10] = {"Help",   "Menu",  "View",   "Edit",   "Copy",
                                        "RenMov", "Mkdir", "Delete", "PullDn", "Quit"};
// While the quick view has the keys: the viewer's keys it takes.
constexpr const char* QUICK_VIEW_LABELS[10] = {"Help", "Wrap", "View", "Hex", "",
                                               "",     "",     "",     "",    "Quit"};

// Cells of the command line's row.
int row_cells() {
    const LayoutRect& bottom = layout_current().bottom;
    return bottom.x1 - bottom.x0 + 1;
}

// The command line's row in the bottom window.
int line_row() {
    const Layout& layout = layout_current();
    return layout.command_row - layout.bottom.y0;
}

// Start of the character that holds byte pos (pos itself when it starts one), so that a
// cursor or offset never stands inside a character.
size_t char_start(std::string_view text, size_t pos) {
    if (pos >= text.size())
        return text.size();
    size_t start = 0;
    while (true) {
        size_t next = text_next(text, start);
        if (next > pos || next <= start)
            return start;
        start = next;
    }
}

// Brings cursor and offset into the text and onto character boundaries.
void clamp_positions(CommandLine& line) {
    int size = static_cast<int>(line.text.size());
    if (line.cursor < 0)
        line.cursor = 0;
    if (line.cursor > size)
        line.cursor = size;
    line.cursor = static_cast<int>(char_start(line.text, static_cast<size_t>(line.cursor)));
    if (line.offset < 0)
        line.offset = 0;
}

bool fits(size_t bytes) {
    return bytes <= static_cast<size_t>(COMMAND_LINE_MAX);
}

// Inserts text at the cursor when the line then holds at most COMMAND_LINE_MAX bytes,
// else changes nothing and returns false; the cursor moves behind what was inserted.
bool insert_at_cursor(CommandLine& line, std::string_view text) {
    clamp_positions(line);
    if (!fits(line.text.size() + text.size()))
        return false;
    if (text.empty())
        return true;
    line.text.insert(static_cast<size_t>(line.cursor), text.data(), text.size());
    line.cursor += static_cast<int>(text.size());
    line.redraw = true;
    return true;
}

// Replaces the whole text by a history entry, the cursor at its end; an entry longer
// than the line holds leaves the line as it was.
bool show_entry(CommandLine& line, const std::string& entry) {
    if (!fits(entry.size()))
        return false;
    line.text = entry;
    line.cursor = static_cast<int>(line.text.size());
    line.redraw = true;
    return true;
}

} // namespace

// The notice names the limit: the two stay together.
static_assert(COMMAND_LINE_MAX == 4096);
const char* const COMMAND_LINE_FULL_TEXT = "Too long: the command line holds 4096 bytes";

// The blank command line and the function-key bar with its numbers recoloured.
Window* create_bottom_window() {
    Window* window = window_create_placed({LAYOUT_PLACE_BOTTOM}, 0, COLOR_BLANK, COLOR_BLANK);
    if (!window)
        return nullptr;
    window_set_wrap(window, 0);
    command_line_draw_key_bar(window);
    window_open(window);
    window_cursor(window);
    window_cursor_shape(window, 12, 13);
    window_cursor_visible(window, 1);
    return window;
}

void command_line_draw_key_bar(Window* window, KeyBarKeys keys) {
    const char* const* labels = keys == KeyBarKeys::QUICK_VIEW ? QUICK_VIEW_LABELS : KEY_LABELS;
    const Layout& layout = layout_current();
    const int bar_row = layout.key_bar_row - layout.bottom.y0;
    // Each key's number and label in the label's cells, cut where the cells are few; all
    // but the last keep a blank before the next number.
    std::string bar;
    for (int key = 0; key < 10; key++) {
        const int cells = layout.key_label_x[key + 1] - layout.key_label_x[key];
        const int room = key < 9 ? cells - 1 : cells;
        std::string label = std::to_string(key + 1) + labels[key];
        if (static_cast<int>(label.size()) > room)
            label.resize(static_cast<size_t>(room > 0 ? room : 0));
        label.resize(static_cast<size_t>(cells), ' ');
        bar += label;
    }
    window_set_attr(window, COLOR_KEY_LABEL);
    window_puts_at(window, 0, bar_row, bar.c_str());
    // The key numbers in their own colour: the blank before each label's number and the
    // number itself, one cell at the left edge.
    for (int key = 0; key < 10; key++) {
        const int digits = key + 1 < 10 ? 1 : 2;
        const int x = layout.key_label_x[key];
        if (key == 0)
            window_put_attr(window, x, bar_row, COLOR_KEY_NUMBER, digits);
        else
            window_put_attr(window, x - 1, bar_row, COLOR_KEY_NUMBER, digits + 1);
    }
    window_set_attr(window, COLOR_PLAIN);
}

// Brings cursor and offset into range, scrolls the text so that the cursor stays on the
// row, and writes the prompt and the text; positions count display cells.
void command_line_redraw(CommandLine& line, Window* bottom_window, const std::string& path) {
    const int cells = row_cells();
    const int last_column = cells - 1;
    const std::string& text = line.text;
    size_t length = text.size();
    size_t cursor = line.cursor < 0 ? 0 : static_cast<size_t>(line.cursor);
    size_t offset = line.offset < 0 ? 0 : static_cast<size_t>(line.offset);

    if (cursor >= length)
        cursor = length;
    cursor = char_start(text, cursor);
    if (offset >= length)
        offset = length > 0 ? text_prev(text, length) : 0;
    offset = char_start(text, offset);
    if (cursor < offset)
        offset = cursor;

    std::string prompt = path + ">";
    int prompt_cells = text_width(prompt);
    std::string_view before_cursor(text.data() + offset, cursor - offset);
    int cursor_cells = text_width(before_cursor);
    // The text moves left by whole characters until the cursor is back on the row.
    while (prompt_cells + cursor_cells > last_column && offset < cursor) {
        size_t next = text_next(text, offset);
        cursor_cells -= text_width(std::string_view(text.data() + offset, next - offset));
        offset = next;
    }

    std::string row = prompt;
    row.append(text, offset, std::string::npos);
    row.resize(text_fit(row, cells));
    int column = prompt_cells + cursor_cells;
    if (column > last_column)
        column = last_column;

    if (bottom_window) {
        window_puts_at(bottom_window, 0, line_row(), row.c_str());
        int shown_cells = text_width(row);
        if (shown_cells < cells)
            window_clear_eol(bottom_window, shown_cells, line_row());
        window_goto(bottom_window, column, line_row());
    }
    line.cursor = static_cast<int>(cursor);
    line.offset = static_cast<int>(offset);
}

void command_line_cursor_to_column(CommandLine& line, const std::string& path, int column) {
    clamp_positions(line);
    const std::string& text = line.text;
    size_t pos = char_start(text, static_cast<size_t>(line.offset));
    int cells = text_width(path + ">");
    while (pos < text.size()) {
        size_t next = text_next(text, pos);
        cells += text_width(std::string_view(text.data() + pos, next - pos));
        if (column < cells)
            break;
        pos = next;
    }
    line.cursor = static_cast<int>(pos);
    line.redraw = true;
}

// Typing an ASCII character; nothing once the line is full.
bool command_line_insert_char(CommandLine& line, int ch) {
    if (ch < 32 || ch > 126)
        return true;
    char c = static_cast<char>(ch);
    return insert_at_cursor(line, std::string_view(&c, 1));
}

// A typed character or a paste: its printable characters, all of them or none.
bool command_line_insert_text(CommandLine& line, const std::string& text) {
    // Line breaks and other control bytes never reach the command line.
    std::string printable;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte != 127)
            printable += c;
    }
    return insert_at_cursor(line, printable);
}

// Removes the whole character before the cursor.
void command_line_backspace(CommandLine& line) {
    clamp_positions(line);
    if (line.cursor == 0)
        return;
    size_t start = text_prev(line.text, static_cast<size_t>(line.cursor));
    line.text.erase(start, static_cast<size_t>(line.cursor) - start);
    line.cursor = static_cast<int>(start);
    line.redraw = true;
}

// Removes the whole character under the cursor.
void command_line_delete(CommandLine& line) {
    clamp_positions(line);
    size_t cursor = static_cast<size_t>(line.cursor);
    if (cursor >= line.text.size())
        return;
    line.text.erase(cursor, text_next(line.text, cursor) - cursor);
    line.redraw = true;
}

void command_line_left(CommandLine& line) {
    clamp_positions(line);
    if (line.cursor == 0)
        return;
    line.cursor = static_cast<int>(text_prev(line.text, static_cast<size_t>(line.cursor)));
    line.redraw = true;
}

void command_line_right(CommandLine& line) {
    clamp_positions(line);
    if (static_cast<size_t>(line.cursor) >= line.text.size())
        return;
    line.cursor = static_cast<int>(text_next(line.text, static_cast<size_t>(line.cursor)));
    line.redraw = true;
}

void command_line_home(CommandLine& line) {
    line.cursor = 0;
    line.redraw = true;
}

void command_line_end(CommandLine& line) {
    line.cursor = static_cast<int>(line.text.size());
    line.redraw = true;
}

void command_line_clear(CommandLine& line) {
    line.text.clear();
    line.cursor = 0;
    line.offset = 0;
    line.redraw = true;
}

// Ctrl-E: the entry of the current age, then one older, round to the newest after the
// oldest.
bool command_line_recall_older(CommandLine& line) {
    int n = history_count();
    if (n == 0)
        return true;
    int p = line.history_position;
    if (p < 0 || p >= n)
        p = 0;
    bool shown = show_entry(line, history_entry(p));
    line.history_position = (p + 1 == n) ? 0 : p + 1;
    return shown;
}

// Ctrl-X: one step back towards the newer entries, round to the oldest after the newest.
bool command_line_recall_newer(CommandLine& line) {
    int n = history_count();
    if (n == 0)
        return true;
    int p = line.history_position;
    if (p < 0 || p >= n)
        p = 0;
    p = (p - 1 < 0) ? n - 1 : p - 1;
    line.history_position = p;
    return show_entry(line, history_entry(p == 0 ? n - 1 : p - 1));
}

// Ctrl-Enter: after a non-blank, the next older history entry with the typed beginning;
// at the start or after a blank, the name under the panel cursor and a blank.
bool command_line_complete_or_insert(CommandLine& line, const DirEntry* entry, ShellKind shell) {
    clamp_positions(line);
    size_t k = static_cast<size_t>(line.cursor);
    if (k > 0 && line.text[k - 1] != ' ') {
        // Completion: the typed beginning against the history, from history_position on.
        // A match too long for the line leaves the line as it was (not even cut at the
        // cursor); the position has moved past it, so the next Ctrl-Enter goes on.
        std::string typed(line.text, 0, k);
        int n = history_count();
        int p = line.history_position;
        if (p < 0 || p >= n)
            p = 0;
        const std::string* found = nullptr;
        for (int examined = 0; examined < n; examined++) {
            const std::string& candidate = history_entry(p);
            p = (p + 1 == n) ? 0 : p + 1;
            if (candidate.size() >= k && candidate.compare(0, k, typed) == 0) {
                found = &candidate;
                break;
            }
        }
        line.history_position = p;
        if (found != nullptr && !fits(found->size()))
            return false;
        line.text = found != nullptr ? *found : typed;
        line.redraw = true;
        return true;
    }
    if (!entry || !entry->name)
        return true;
    // A name goes in whole or not at all: a cut one would name another file.
    return insert_at_cursor(line, shell_quote_name(entry->name, shell) + " ");
}
