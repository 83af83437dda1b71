// The window manager: a pool of overlapping text windows, each drawn from its own cell
// buffer through a visibility mask, with one shared copy of what lies under them all.
#include "textwin/window.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "textwin/text.h"

namespace {

struct Manager {
    std::unique_ptr<Window[]> pool;
    std::unique_ptr<Window*[]> order; // bottom first
    int count = 0;
    int max = 0;
    std::unique_ptr<Cell[]> underlay; // cols x rows, what lies under the windows
    std::unique_ptr<Cell[]> row_buffer;
    int saved_cursor_start = 0;
    int saved_cursor_end = 0;
    int saved_cursor_col = 0;
    int saved_cursor_row = 0;
    int cols = 0;
    int rows = 0;
    Window* cursor_owner = nullptr;
    bool beneath_kept = false; // window_keep_beneath took the whole of what lies beneath
};

Manager manager;

// Largest coordinate a window may use; keeps every derived value far from overflow.
constexpr int COORDINATE_LIMIT = 1000000;

bool live(const Window* window) {
    return window && window->magic == WINDOW_MAGIC;
}

// True for an interior rectangle the manager can make a window of.
bool rectangle_allowed(int x0, int y0, int x1, int y1) {
    return x1 >= x0 && y1 >= y0 && x0 >= -COORDINATE_LIMIT && y0 >= -COORDINATE_LIMIT &&
           x1 <= COORDINATE_LIMIT && y1 <= COORDINATE_LIMIT && x1 - x0 <= 1000 && y1 - y0 <= 1000;
}

// Sets the interior rectangle and what follows from it: the outer rectangle one frame cell
// around it when the window has a frame, and the sizes. Buffers are the caller's.
void set_rectangle(Window* window, int x0, int y0, int x1, int y1) {
    const int frame = window->border_style != 0 ? 1 : 0;
    window->x0 = x0;
    window->y0 = y0;
    window->x1 = x1;
    window->y1 = y1;
    window->ox0 = x0 - frame;
    window->oy0 = y0 - frame;
    window->ox1 = x1 + frame;
    window->oy1 = y1 + frame;
    window->col_offset = frame;
    window->row_offset = frame;
    window->width = x1 - x0 + 1;
    window->height = y1 - y0 + 1;
    window->outer_width = window->ox1 - window->ox0 + 1;
    window->outer_height = window->oy1 - window->oy0 + 1;
    window->mask_size = window->outer_width * window->outer_height;
}

Cell& cell_at(Window* window, int outer_col, int outer_row) {
    return window->cells[static_cast<size_t>(outer_row) * window->outer_width + outer_col];
}

// The interior cell at (col, row).
Cell& interior_at(Window* window, int col, int row) {
    return cell_at(window, col + window->col_offset, row + window->row_offset);
}

bool overlap(const Window* a, const Window* b) {
    return a->ox0 <= b->ox1 && b->ox0 <= a->ox1 && a->oy0 <= b->oy1 && b->oy0 <= a->oy1;
}

// Clears lower's mask over the cells that upper covers.
void mask_out(Window* lower, const Window* upper) {
    const int left = lower->ox0 > upper->ox0 ? lower->ox0 : upper->ox0;
    const int right = lower->ox1 < upper->ox1 ? lower->ox1 : upper->ox1;
    const int top = lower->oy0 > upper->oy0 ? lower->oy0 : upper->oy0;
    const int bottom = lower->oy1 < upper->oy1 ? lower->oy1 : upper->oy1;
    if (left <= right) {
        uint8_t* const mask = lower->mask;
        const size_t width = static_cast<size_t>(lower->outer_width);
        const size_t first = static_cast<size_t>(left - lower->ox0);
        const size_t length = static_cast<size_t>(right - left + 1);
        for (int y = top; y <= bottom; ++y)
            std::memset(mask + static_cast<size_t>(y - lower->oy0) * width + first, 0, length);
    }
    lower->fully_visible = 0;
}

void mask_fill(Window* window) {
    std::memset(window->mask, 1, static_cast<size_t>(window->mask_size));
    window->fully_visible = 1;
}

int order_index(const Window* window) {
    for (int i = 0; i < manager.count; ++i) {
        if (manager.order[i] == window)
            return i;
    }
    return -1;
}

// Masks every live window against the open windows above it.
void recompute_masks() {
    for (int i = 0; i < manager.count; ++i)
        mask_fill(manager.order[i]);
    for (int upper = manager.count - 1; upper >= 0; --upper) {
        const Window* top = manager.order[upper];
        if (!top->open)
            continue;
        for (int lower = upper - 1; lower >= 0; --lower) {
            Window* below = manager.order[lower];
            if (below->open && overlap(below, top))
                mask_out(below, top);
        }
    }
}

// Masks the window against every other open window, above or below it, so that it
// touches only the cells that belong to nobody else.
void temporary_mask(Window* window) {
    mask_fill(window);
    for (int i = 0; i < manager.count; ++i) {
        const Window* other = manager.order[i];
        if (other != window && other->open && overlap(window, other))
            mask_out(window, other);
    }
}

// The part of an outer row's columns [first, last] (outer coordinates) that lies on the
// screen; false when none does.
bool clip_span(const Window* window, int outer_row, int* first, int* last) {
    const int y = window->oy0 + outer_row;
    if (y < 0 || y >= manager.rows)
        return false;
    if (window->ox0 + *first < 0)
        *first = -window->ox0;
    if (window->ox0 + *last >= manager.cols)
        *last = manager.cols - 1 - window->ox0;
    return *first <= *last;
}

// Takes what the screen shows under the window into the underlay.
void save_under(Window* window) {
    temporary_mask(window);
    for (int outer_row = 0; outer_row < window->outer_height; ++outer_row) {
        int first = 0;
        int last = window->outer_width - 1;
        if (!clip_span(window, outer_row, &first, &last))
            continue;
        const int y = window->oy0 + outer_row;
        screen_read_cells(manager.row_buffer.get(), 0, y, manager.cols);
        const uint8_t* mask = window->mask + static_cast<size_t>(outer_row) * window->outer_width;
        Cell* under = manager.underlay.get() + static_cast<size_t>(y) * manager.cols;
        for (int col = first; col <= last; ++col) {
            if (window->fully_visible || mask[col]) {
                const int x = window->ox0 + col;
                under[x] = manager.row_buffer[x];
            }
        }
    }
}

// Gives the screen back what lay under the window, where no other window lies.
void restore_under(Window* window) {
    temporary_mask(window);
    for (int outer_row = 0; outer_row < window->outer_height; ++outer_row) {
        int first = 0;
        int last = window->outer_width - 1;
        if (!clip_span(window, outer_row, &first, &last))
            continue;
        const int y = window->oy0 + outer_row;
        const int x = window->ox0 + first;
        const Cell* under = manager.underlay.get() + static_cast<size_t>(y) * manager.cols + x;
        if (window->fully_visible) {
            screen_write_cells(under, x, y, last - first + 1);
        } else {
            const uint8_t* mask =
                window->mask + static_cast<size_t>(outer_row) * window->outer_width + first;
            screen_write_masked(under, mask, x, y, last - first + 1);
        }
    }
}

// Draws outer columns [first, last] of one outer row from the cell buffer, clipped, whole
// when the window is fully visible, else through its mask. A run that would split a wide
// character takes the whole of it.
void draw_outer_span(Window* window, int outer_row, int first, int last) {
    if (first > 0 && cell_at(window, first, outer_row).ch == CELL_WIDE_TAIL)
        --first;
    if (last + 1 < window->outer_width && cell_at(window, last + 1, outer_row).ch == CELL_WIDE_TAIL)
        ++last;
    if (!clip_span(window, outer_row, &first, &last))
        return;
    const Cell* cells = &cell_at(window, first, outer_row);
    const int x = window->ox0 + first;
    const int y = window->oy0 + outer_row;
    if (window->fully_visible) {
        screen_write_cells(cells, x, y, last - first + 1);
    } else {
        const uint8_t* mask =
            window->mask + static_cast<size_t>(outer_row) * window->outer_width + first;
        screen_write_masked(cells, mask, x, y, last - first + 1);
    }
}

// Draws the frame's glyphs into the outer cells around the interior.
void draw_frame(Window* window) {
    const int style = window->border_style;
    if (style == 0)
        return;
    // Corners, horizontal edge, vertical edge, as code page 437 bytes.
    static constexpr unsigned char STYLES[4][6] = {
        {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
        {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
        {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},
        {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},
    };
    char32_t glyphs[6];
    for (int i = 0; i < 6; ++i) {
        glyphs[i] = style >= 1 && style <= 4 ? text_cp437(STYLES[style - 1][i])
                                             : text_cp437(static_cast<unsigned char>(style & 0xFF));
    }
    const uint8_t attr = static_cast<uint8_t>(window->border_attr);
    const int right = window->outer_width - 1;
    const int bottom = window->outer_height - 1;
    for (int x = 1; x < right; ++x) {
        cell_at(window, x, 0) = {glyphs[4], attr};
        cell_at(window, x, bottom) = {glyphs[4], attr};
    }
    for (int y = 1; y < bottom; ++y) {
        cell_at(window, 0, y) = {glyphs[5], attr};
        cell_at(window, right, y) = {glyphs[5], attr};
    }
    cell_at(window, 0, 0) = {glyphs[0], attr};
    cell_at(window, right, 0) = {glyphs[1], attr};
    cell_at(window, 0, bottom) = {glyphs[2], attr};
    cell_at(window, right, bottom) = {glyphs[3], attr};
}

// Gives the hardware cursor to its owner where the owner's cursor cell can be seen,
// else hides it.
void place_cursor() {
    Window* owner = manager.cursor_owner;
    if (live(owner) && owner->open && owner->cursor_visible) {
        const int x = owner->x0 + owner->cursor_col;
        const int y = owner->y0 + owner->cursor_row;
        if (x >= 0 && y >= 0 && x < manager.cols && y < manager.rows) {
            const size_t index =
                static_cast<size_t>(owner->cursor_row + owner->row_offset) * owner->outer_width +
                owner->cursor_col + owner->col_offset;
            if (owner->fully_visible || owner->mask[index]) {
                screen_set_cursor_shape(static_cast<unsigned>(owner->cursor_start),
                                        static_cast<unsigned>(owner->cursor_end));
                screen_set_cursor_pos(static_cast<unsigned>(x), static_cast<unsigned>(y));
                return;
            }
        }
    }
    screen_hide_cursor();
}

// Draws the whole window when it is open, then places the cursor; clears dirty.
void refresh_window(Window* window) {
    if (window->open) {
        for (int outer_row = 0; outer_row < window->outer_height; ++outer_row)
            draw_outer_span(window, outer_row, 0, window->outer_width - 1);
        place_cursor();
    }
    window->dirty = 0;
}

// Shows interior columns [first, last] of an interior row that just changed, or marks
// the window dirty when its updates are off.
void show_change(Window* window, int row, int first, int last) {
    if (first > last)
        return;
    if (!window->update_active) {
        window->dirty = 1;
        return;
    }
    draw_outer_span(window, row + window->row_offset, first + window->col_offset,
                    last + window->col_offset);
}

// The interior columns a write touched.
struct Span {
    int first = 1 << 30;
    int last = -1;
    void add(int col) {
        first = col < first ? col : first;
        last = col > last ? col : last;
    }
};

// Stores a character of the given width (1 or 2) at interior (col, row), blanking the
// other half of any wide character it overwrites half of.
void store_char(Window* window, int col, int row, char32_t ch, int width, uint8_t attr,
                Span* span) {
    if (interior_at(window, col, row).ch == CELL_WIDE_TAIL && col > 0) {
        Cell& head = interior_at(window, col - 1, row);
        head.ch = U' ';
        span->add(col - 1);
    }
    const int last = col + width - 1;
    if (last + 1 < window->width && interior_at(window, last + 1, row).ch == CELL_WIDE_TAIL) {
        interior_at(window, last + 1, row).ch = U' ';
        span->add(last + 1);
    }
    interior_at(window, col, row) = {ch, attr};
    if (width == 2)
        interior_at(window, col + 1, row) = {CELL_WIDE_TAIL, attr};
    span->add(col);
    span->add(last);
}

// Where one row's worth of text writing ended.
struct RowWrite {
    size_t pos;        // bytes of the text consumed
    int col;           // column after the last cell written
    bool reached_edge; // the row filled up to its right edge
};

// Writes characters of text from byte pos into interior row `row` from column col until
// the text ends or the row is full, and shows the change.
RowWrite write_row(Window* window, std::string_view text, size_t pos, int col, int row,
                   uint8_t attr) {
    Span span;
    int previous = -1; // column of the last character written, for combining marks
    bool reached_edge = false;
    while (pos < text.size()) {
        const TextChar c = text_decode(text, pos);
        if (c.width == 0) {
            if (previous >= 0) {
                Cell& base = interior_at(window, previous, row);
                const char32_t composed = text_compose(base.ch, c.ch);
                if (composed != 0 && text_char_width(composed) == text_char_width(base.ch)) {
                    base.ch = composed;
                    span.add(previous);
                }
            }
            pos += c.bytes;
            continue;
        }
        if (col + c.width > window->width) {
            // A wide character with one cell left: that cell shows the cut half as a
            // blank. With wrap on it goes whole onto the next row where it can fit.
            store_char(window, col, row, U' ', 1, attr, &span);
            ++col;
            if (!(window->wrap && window->width >= 2))
                pos += c.bytes;
            reached_edge = true;
            break;
        }
        store_char(window, col, row, c.ch, c.width, attr, &span);
        previous = col;
        col += c.width;
        pos += c.bytes;
        if (col >= window->width) {
            reached_edge = true;
            break;
        }
    }
    show_change(window, row, span.first, span.last);
    return {pos, col, reached_edge};
}

// Moves the text cursor to the start of the next row, scrolling at the bottom.
void next_row(Window* window) {
    window->cursor_col = 0;
    if (window->cursor_row + 1 < window->height) {
        ++window->cursor_row;
    } else {
        window->cursor_row = window->height - 1;
        window_scroll_up(window, 1);
    }
}

// Writes text at the text cursor as window_puts does.
void write_at_cursor(Window* window, std::string_view text) {
    const uint8_t attr = static_cast<uint8_t>(window->text_attr);
    size_t start = 0;
    while (start <= text.size()) {
        size_t stop = text.find('\n', start);
        const bool newline = stop != std::string_view::npos;
        if (!newline)
            stop = text.size();
        const std::string_view piece = text.substr(start, stop - start);
        size_t pos = 0;
        while (pos < piece.size()) {
            const RowWrite done =
                write_row(window, piece, pos, window->cursor_col, window->cursor_row, attr);
            pos = done.pos;
            if (!done.reached_edge) {
                window->cursor_col = done.col;
                break;
            }
            if (!window->wrap) {
                window->cursor_col = window->width - 1;
                break;
            }
            next_row(window);
        }
        if (!newline)
            break;
        next_row(window);
        start = stop + 1;
    }
    place_cursor();
}

} // namespace

// Frees every window and the manager's arrays; the manager is stopped afterwards.
static void free_manager() {
    for (int i = 0; i < manager.max; ++i) {
        Window& window = manager.pool[i];
        if (window.magic == WINDOW_MAGIC) {
            delete[] window.cells;
            delete[] window.mask;
        }
        window = Window{};
    }
    manager.pool.reset();
    manager.order.reset();
    manager.underlay.reset();
    manager.row_buffer.reset();
    manager.max = 0;
    manager.count = 0;
    manager.cursor_owner = nullptr;
}

// Sets up the manager's arrays over a screen layer that is already started.
static int start_manager(int max) {
    free_manager();
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    manager.pool.reset(new (std::nothrow) Window[max]());
    manager.order.reset(new (std::nothrow) Window*[max]());
    manager.underlay.reset(new (std::nothrow) Cell[static_cast<size_t>(cols) * rows]);
    manager.row_buffer.reset(new (std::nothrow) Cell[cols]);
    if (!manager.pool || !manager.order || !manager.underlay || !manager.row_buffer) {
        manager.pool.reset();
        manager.order.reset();
        manager.underlay.reset();
        manager.row_buffer.reset();
        manager.max = 0;
        return 0;
    }
    for (int row = 0; row < rows; ++row)
        screen_read_cells(manager.underlay.get() + static_cast<size_t>(row) * cols, 0, row, cols);
    manager.cols = cols;
    manager.rows = rows;
    screen_get_cursor_shape(&manager.saved_cursor_start, &manager.saved_cursor_end);
    screen_get_cursor_pos(&manager.saved_cursor_col, &manager.saved_cursor_row);
    manager.cursor_owner = nullptr;
    manager.count = 0;
    for (int i = 0; i < max; ++i)
        manager.pool[i].magic = 0;
    manager.max = max;
    return 1;
}

int window_init(int max) {
    if (max <= 0)
        return 0;
    screen_init();
    layout_update();
    return start_manager(max);
}

int window_init_detached(int max, int cols, int rows) {
    if (max <= 0)
        return 0;
    screen_init_detached(cols, rows);
    layout_update();
    return start_manager(max);
}

void window_exit() {
    if (manager.max <= 0)
        return;
    free_manager();
    screen_set_cursor_pos(static_cast<unsigned>(manager.saved_cursor_col),
                          static_cast<unsigned>(manager.saved_cursor_row));
    screen_set_cursor_shape(static_cast<unsigned>(manager.saved_cursor_start),
                            static_cast<unsigned>(manager.saved_cursor_end));
}

// Takes a free slot for a closed window at the top of the stack, blank with its frame.
Window* window_create(int x0, int y0, int x1, int y1, int border_style, int border_attr,
                      int text_attr) {
    if (manager.max <= 0 || !rectangle_allowed(x0, y0, x1, y1))
        return nullptr;
    Window* window = nullptr;
    for (int i = 0; i < manager.max; ++i) {
        if (manager.pool[i].magic != WINDOW_MAGIC) {
            window = &manager.pool[i];
            break;
        }
    }
    if (!window || manager.count >= manager.max)
        return nullptr;

    Window w = {};
    w.border_style = border_style;
    set_rectangle(&w, x0, y0, x1, y1);
    w.cells = new (std::nothrow) Cell[w.mask_size];
    w.mask = new (std::nothrow) uint8_t[w.mask_size];
    if (!w.cells || !w.mask) {
        delete[] w.cells;
        delete[] w.mask;
        return nullptr;
    }
    w.border_attr = border_attr;
    w.text_attr = text_attr;
    w.magic = WINDOW_MAGIC;
    w.update_wanted = 1;
    w.wrap = 1;
    w.cursor_visible = 1;
    w.cursor_start = manager.saved_cursor_start;
    w.cursor_end = manager.saved_cursor_end;
    w.fully_visible = 1;
    *window = w;
    manager.order[manager.count++] = window;

    const Cell blank = {U' ', static_cast<uint8_t>(text_attr)};
    std::fill_n(window->cells, window->mask_size, blank);
    draw_frame(window);
    recompute_masks();
    place_cursor();
    return window;
}

Window* window_create_placed(const LayoutPlace& place, int border_style, int border_attr,
                             int text_attr) {
    const LayoutRect rect = layout_place(layout_current(), place);
    Window* window =
        window_create(rect.x0, rect.y0, rect.x1, rect.y1, border_style, border_attr, text_attr);
    if (window != nullptr)
        window->place = place;
    return window;
}

// Frees a window's slot; callers close it first, so the screen is left alone.
void window_delete(Window* window) {
    if (!live(window))
        return;
    const int index = order_index(window);
    if (index >= 0) {
        for (int i = index; i + 1 < manager.count; ++i)
            manager.order[i] = manager.order[i + 1];
        --manager.count;
    }
    delete[] window->cells;
    delete[] window->mask;
    *window = Window{};
    if (manager.cursor_owner == window) {
        manager.cursor_owner = nullptr;
        place_cursor();
    }
}

// Shows a window at its place in the stack, saving what it covers.
void window_open(Window* window) {
    if (!live(window) || window->open)
        return;
    window->open = 1;
    window->update_active = window->update_wanted ? 1 : 0;
    save_under(window);
    recompute_masks();
    refresh_window(window);
    place_cursor();
}

// Gives back what the window covered and draws again the windows below it.
void window_close(Window* window) {
    if (!live(window) || !window->open)
        return;
    restore_under(window);
    window->open = 0;
    window->update_active = 0;
    recompute_masks();
    const int index = order_index(window);
    for (int i = 0; i < index; ++i) {
        Window* below = manager.order[i];
        if (below->open && overlap(below, window))
            refresh_window(below);
    }
    window->fully_visible = 0;
    place_cursor();
}

// Closes every open window, top first, so that the screen ends as it was beneath them.
void window_close_all() {
    for (int i = manager.count - 1; i >= 0; --i) {
        Window* window = manager.order[i];
        if (!window->open)
            continue;
        restore_under(window);
        window->open = 0;
        window->update_active = 0;
        window->fully_visible = 0;
    }
    recompute_masks();
    place_cursor();
}

// Moves a window to the top of the stack and draws it whole when open.
void window_top(Window* window) {
    if (!live(window))
        return;
    const int index = order_index(window);
    if (index < 0)
        return;
    for (int i = index; i + 1 < manager.count; ++i)
        manager.order[i] = manager.order[i + 1];
    manager.order[manager.count - 1] = window;
    recompute_masks();
    if (window->open)
        refresh_window(window);
}

// Puts the window at its new interior top left: an open window gives back what it covered
// and covers its new place, as closing and opening it would.
int window_move(Window* window, int x0, int y0) {
    if (!live(window) ||
        !rectangle_allowed(x0, y0, x0 + window->width - 1, y0 + window->height - 1))
        return 0;
    const bool was_open = window->open != 0;
    if (was_open)
        window_close(window);
    set_rectangle(window, x0, y0, x0 + window->width - 1, y0 + window->height - 1);
    if (was_open)
        window_open(window);
    else
        recompute_masks();
    place_cursor();
    return 1;
}

// Gives the window the interior of width x height cells from (x0, y0), in new buffers:
// the old interior copied into their top left, blanks where it did not reach, the frame
// drawn anew, the text cursor kept inside. Touches neither the screen nor the masks.
// False (nothing changed) when memory is short.
static bool reshape(Window* window, int x0, int y0, int width, int height) {
    const int frame = window->border_style != 0 ? 1 : 0;
    const size_t size = static_cast<size_t>(width + 2 * frame) * (height + 2 * frame);
    std::unique_ptr<Cell[]> cells(new (std::nothrow) Cell[size]);
    std::unique_ptr<uint8_t[]> mask(new (std::nothrow) uint8_t[size]);
    if (!cells || !mask)
        return false;
    Window old = *window;
    window->cells = cells.release();
    window->mask = mask.release();
    set_rectangle(window, x0, y0, x0 + width - 1, y0 + height - 1);
    const Cell blank = {U' ', static_cast<uint8_t>(window->text_attr)};
    for (int i = 0; i < window->mask_size; ++i)
        window->cells[i] = blank;
    for (int row = 0; row < height && row < old.height; ++row) {
        for (int col = 0; col < width && col < old.width; ++col)
            interior_at(window, col, row) = interior_at(&old, col, row);
        // A wide character whose right half no longer fits leaves a blank.
        if (width < old.width && interior_at(&old, width, row).ch == CELL_WIDE_TAIL)
            interior_at(window, width - 1, row).ch = U' ';
    }
    delete[] old.cells;
    delete[] old.mask;
    draw_frame(window);
    if (window->cursor_col >= width)
        window->cursor_col = width - 1;
    if (window->cursor_row >= height)
        window->cursor_row = height - 1;
    return true;
}

// Gives the window new interior buffers of the new size, its top left staying; an open
// window is closed and opened around the change.
int window_resize(Window* window, int width, int height) {
    if (!live(window) || width < 1 || height < 1)
        return 0;
    if (!rectangle_allowed(window->x0, window->y0, window->x0 + width - 1, window->y0 + height - 1))
        return 0;
    const bool was_open = window->open != 0;
    if (was_open)
        window_close(window);
    const bool done = reshape(window, window->x0, window->y0, width, height);
    if (was_open)
        window_open(window);
    else
        recompute_masks();
    place_cursor();
    return done ? 1 : 0;
}

void window_clear(Window* window) {
    if (!live(window))
        return;
    const Cell blank = {U' ', static_cast<uint8_t>(window->text_attr)};
    for (int row = 0; row < window->height; ++row) {
        for (int col = 0; col < window->width; ++col)
            interior_at(window, col, row) = blank;
    }
    if (window->update_active)
        refresh_window(window);
    else
        window->dirty = 1;
    place_cursor();
}

// Blanks one interior row from col to the right edge and shows that row.
void window_clear_eol(Window* window, int col, int row) {
    if (!live(window))
        return;
    if (col < 0)
        col = 0;
    if (row >= 0 && row < window->height && col < window->width) {
        Span span;
        const uint8_t attr = static_cast<uint8_t>(window->text_attr);
        for (int c = col; c < window->width; ++c)
            store_char(window, c, row, U' ', 1, attr, &span);
        show_change(window, row, span.first, span.last);
    }
    place_cursor();
}

void window_goto(Window* window, int col, int row) {
    if (!live(window))
        return;
    if (col >= 0 && col < window->width && row >= 0 && row < window->height) {
        window->cursor_col = col;
        window->cursor_row = row;
    }
    place_cursor();
}

void window_puts(Window* window, const char* text) {
    if (!live(window))
        return;
    write_at_cursor(window, text ? std::string_view(text) : std::string_view());
}

// Writes text from (col, row) without moving the text cursor; wraps only where a row
// follows, never scrolls.
void window_puts_at(Window* window, int col, int row, const char* text) {
    if (!live(window) || !text || col < 0 || col >= window->width || row < 0 ||
        row >= window->height)
        return;
    const std::string_view view(text);
    const uint8_t attr = static_cast<uint8_t>(window->text_attr);
    size_t pos = 0;
    while (pos < view.size()) {
        const RowWrite done = write_row(window, view, pos, col, row, attr);
        pos = done.pos;
        if (!done.reached_edge || !window->wrap || row + 1 >= window->height)
            break;
        col = 0;
        ++row;
    }
}

// Formats into a string of whatever length it takes, then writes it as window_puts.
int window_printf(Window* window, const char* format, ...) {
    if (!live(window) || !format)
        return 0;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        va_end(args);
        return length;
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(length));
    write_at_cursor(window, text);
    return length;
}

// Writes one character at an interior position; a wide one needs room for both halves.
void window_putc_at(Window* window, int col, int row, char32_t ch) {
    if (!live(window) || col < 0 || col >= window->width || row < 0 || row >= window->height)
        return;
    const char32_t shown = text_display_char(ch);
    int width = text_char_width(shown);
    Span span;
    const uint8_t attr = static_cast<uint8_t>(window->text_attr);
    if (width == 0) {
        place_cursor();
        return; // a combining mark alone has nothing to sit on
    }
    if (width == 2 && col + 1 >= window->width)
        store_char(window, col, row, U' ', 1, attr, &span);
    else
        store_char(window, col, row, shown, width, attr, &span);
    show_change(window, row, span.first, span.last);
    place_cursor();
}

void window_set_attr(Window* window, int attr) {
    if (!live(window))
        return;
    window->text_attr = attr;
}

// Recolours count cells from (col, row), continuing on following rows as wrap allows.
void window_put_attr(Window* window, int col, int row, int attr, int count) {
    if (!live(window) || col < 0 || col >= window->width || row < 0 || row >= window->height)
        return;
    const uint8_t value = static_cast<uint8_t>(attr);
    while (count > 0) {
        Span span;
        for (; col < window->width && count > 0; ++col, --count) {
            interior_at(window, col, row).attr = value;
            span.add(col);
        }
        // Both halves of a wide character keep one colour.
        if (span.first > 0 && interior_at(window, span.first, row).ch == CELL_WIDE_TAIL) {
            interior_at(window, span.first - 1, row).attr = value;
            span.add(span.first - 1);
        }
        if (span.last + 1 < window->width &&
            interior_at(window, span.last + 1, row).ch == CELL_WIDE_TAIL) {
            interior_at(window, span.last + 1, row).attr = value;
            span.add(span.last + 1);
        }
        show_change(window, row, span.first, span.last);
        if (count <= 0 || !window->wrap || row + 1 >= window->height)
            break;
        col = 0;
        ++row;
    }
}

void window_set_wrap(Window* window, int on) {
    if (!live(window))
        return;
    window->wrap = on;
}

// Draws the window whole after its interior moved, or marks it dirty; places the cursor.
static void show_scrolled(Window* window) {
    if (window->update_active)
        refresh_window(window);
    else
        window->dirty = 1;
    place_cursor();
}

// Copies interior row `from` onto interior row `to`.
static void copy_row(Window* window, int from, int to) {
    for (int col = 0; col < window->width; ++col)
        interior_at(window, col, to) = interior_at(window, col, from);
}

static void blank_row(Window* window, int row) {
    const Cell blank = {U' ', static_cast<uint8_t>(window->text_attr)};
    for (int col = 0; col < window->width; ++col)
        interior_at(window, col, row) = blank;
}

// Moves the interior up by n rows, blanking the rows that come free at the bottom.
void window_scroll_up(Window* window, int n) {
    if (!live(window) || n < 1)
        return;
    if (n > window->height)
        n = window->height;
    for (int row = 0; row + n < window->height; ++row)
        copy_row(window, row + n, row);
    for (int row = window->height - n; row < window->height; ++row)
        blank_row(window, row);
    show_scrolled(window);
}

// Moves interior rows from `row` down by n, blanking the rows that come free.
void window_scroll_down(Window* window, int row, int n) {
    if (!live(window) || n <= 0)
        return;
    if (n > window->height)
        n = window->height;
    if (row < 0)
        row = 0;
    for (int from = window->height - n - 1; from >= row; --from)
        copy_row(window, from, from + n);
    for (int r = row; r < row + n && r < window->height; ++r)
        blank_row(window, r);
    show_scrolled(window);
}

// Draws pending changes, then turns immediate drawing on or off.
int window_set_update(Window* window, int on) {
    if (!live(window))
        return 0;
    if (window->dirty)
        refresh_window(window);
    window->update_wanted = on;
    window->update_active = (on && window->open) ? 1 : 0;
    return window->update_active;
}

void window_cursor(Window* window) {
    if (window && !live(window))
        return;
    manager.cursor_owner = window;
    place_cursor();
}

void window_cursor_visible(Window* window, int on) {
    if (!live(window))
        return;
    window->cursor_visible = on;
    place_cursor();
}

void window_cursor_shape(Window* window, int start, int end) {
    if (!live(window))
        return;
    if (static_cast<unsigned>(start) < 32 && static_cast<unsigned>(end) < 32) {
        window->cursor_start = start;
        window->cursor_end = end;
    }
    place_cursor();
}

// Gives the underlay the screen's size when it has another. Anchored (what lies beneath
// was kept whole), its rows count from the bottom, as the console scrolls: the last rows
// stay next to the command line, the top rows go first and new rows come blank at the top.
// Otherwise what fits stays at the top left and the new cells take what the screen model
// holds there (blank after a resize). False when memory is short (the old one stays).
static bool fit_underlay(bool anchored = false) {
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    if (cols == manager.cols && rows == manager.rows)
        return true;
    std::unique_ptr<Cell[]> underlay(new (std::nothrow) Cell[static_cast<size_t>(cols) * rows]);
    std::unique_ptr<Cell[]> row_buffer(new (std::nothrow) Cell[cols]);
    if (!underlay || !row_buffer)
        return false;
    const int shift = anchored ? manager.rows - rows : 0;
    const Cell blank = {U' ', 7};
    for (int row = 0; row < rows; ++row) {
        Cell* line = underlay.get() + static_cast<size_t>(row) * cols;
        if (anchored) {
            for (int col = 0; col < cols; ++col)
                line[col] = blank;
        } else {
            screen_read_cells(line, 0, row, cols);
        }
        const int old_row = row + shift;
        if (old_row < 0 || old_row >= manager.rows)
            continue;
        for (int col = 0; col < cols && col < manager.cols; ++col)
            line[col] = manager.underlay[static_cast<size_t>(old_row) * manager.cols + col];
        // A wide character cut by the new right edge loses its head too.
        if (line[cols - 1].ch != CELL_WIDE_TAIL && text_char_width(line[cols - 1].ch) == 2)
            line[cols - 1].ch = U' ';
    }
    manager.underlay.swap(underlay);
    manager.row_buffer.swap(row_buffer);
    manager.cols = cols;
    manager.rows = rows;
    return true;
}

// Follows a new screen size, then draws every open window bottom first.
void window_redraw_all() {
    if (manager.max <= 0 || !fit_underlay())
        return;
    for (int i = 0; i < manager.count; ++i) {
        Window* window = manager.order[i];
        if (window->open)
            refresh_window(window);
    }
    place_cursor();
}

// The underlay takes what the screen shows wherever no open window covers it: there the
// screen itself shows what lies beneath.
static void take_uncovered() {
    const int cols = manager.cols;
    const int rows = manager.rows;
    std::vector<uint8_t> covered(static_cast<size_t>(cols) * rows, 0);
    for (int i = 0; i < manager.count; ++i) {
        const Window* window = manager.order[i];
        if (!window->open)
            continue;
        const int left = window->ox0 > 0 ? window->ox0 : 0;
        const int right = window->ox1 < cols - 1 ? window->ox1 : cols - 1;
        for (int y = window->oy0 > 0 ? window->oy0 : 0; y <= window->oy1 && y < rows; ++y) {
            for (int x = left; x <= right; ++x)
                covered[static_cast<size_t>(y) * cols + x] = 1;
        }
    }
    for (int y = 0; y < rows; ++y) {
        screen_read_cells(manager.row_buffer.get(), 0, y, cols);
        Cell* under = manager.underlay.get() + static_cast<size_t>(y) * cols;
        for (int x = 0; x < cols; ++x) {
            if (!covered[static_cast<size_t>(y) * cols + x])
                under[x] = manager.row_buffer[x];
        }
    }
}

void window_keep_beneath() {
    if (manager.max <= 0 || !fit_underlay())
        return;
    take_uncovered();
    manager.beneath_kept = true;
}

void window_relayout() {
    if (manager.max <= 0)
        return;
    const bool kept = manager.beneath_kept;
    manager.beneath_kept = false;
    if (!fit_underlay(kept))
        return;

    const Layout& layout = layout_current();
    for (int i = 0; i < manager.count; ++i) {
        Window* window = manager.order[i];
        if (window->place.kind == LAYOUT_PLACE_FIXED)
            continue;
        const LayoutRect rect = layout_place(layout, window->place);
        if (!rectangle_allowed(rect.x0, rect.y0, rect.x1, rect.y1))
            continue;
        if (rect.x0 != window->x0 || rect.y0 != window->y0 || rect.x1 != window->x1 ||
            rect.y1 != window->y1)
            reshape(window, rect.x0, rect.y0, rect.x1 - rect.x0 + 1, rect.y1 - rect.y0 + 1);
    }
    recompute_masks();

    if (kept) {
        for (int y = 0; y < manager.rows; ++y)
            screen_write_cells(manager.underlay.get() + static_cast<size_t>(y) * manager.cols, 0, y,
                               manager.cols);
    } else {
        // The screen shows what lies beneath wherever no window lies now; the windows
        // that come there later take it from the underlay.
        take_uncovered();
    }
    for (int i = 0; i < manager.count; ++i) {
        Window* window = manager.order[i];
        if (window->open)
            refresh_window(window);
    }
    place_cursor();
}
