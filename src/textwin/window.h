// The window manager: overlapping text windows over the screen cell layer, each with a
// buffer of all its cells, a stacking order, save-under and restore-under, deferred
// updates and the one window that owns the hardware cursor. Text is UTF-8.
#pragma once

#include <cstdint>

#include "textwin/layout.h"
#include "textwin/screen.h"

constexpr int32_t WINDOW_MAGIC = 0x6d77fa10;

// One text window. Callers hold a pointer to it (the handle) and use the operations
// below; the fields are the manager's.
struct Window {
    int32_t magic;         // WINDOW_MAGIC while live, 0 when the slot is free
    int32_t fully_visible; // no open window above covers any of its cells
    int32_t update_active; // changes go to the screen at once
    int32_t update_wanted; // the caller's choice (window_set_update)
    int32_t dirty;         // cells hold changes not yet drawn
    int32_t open;
    int32_t wrap;
    Cell* cells;   // outer width x outer height, row by row, frame included
    uint8_t* mask; // non-zero where the cell may be drawn
    int32_t mask_size;
    int32_t x0, y0, x1, y1;     // interior, screen coordinates, inclusive
    int32_t ox0, oy0, ox1, oy1; // outer rectangle
    int32_t col_offset, row_offset;
    int32_t border_style;
    int32_t border_attr;
    int32_t text_attr;
    int32_t cursor_col, cursor_row; // text cursor, interior coordinates
    int32_t width, height;
    int32_t outer_width, outer_height;
    int32_t cursor_visible;
    int32_t cursor_start, cursor_end;
    LayoutPlace place; // where a new layout puts it
};

// Starts the manager with a pool of max windows (and the screen layer under it, and the
// layout for the screen's size). Returns 1, or 0 when max <= 0 or memory is short.
int window_init(int max);
// Starts the manager over a detached screen model of the given size (tests, benchmarks).
int window_init_detached(int max, int cols, int rows);
// Frees everything and gives the console cursor back its saved shape and position.
void window_exit();
Window* window_create(int x0, int y0, int x1, int y1, int border_style, int border_attr,
                      int text_attr);
// As window_create, at a place of the current layout; window_relayout places it again.
Window* window_create_placed(const LayoutPlace& place, int border_style, int border_attr,
                             int text_attr);
void window_delete(Window* window);
void window_open(Window* window);
void window_close(Window* window);
void window_close_all();
void window_top(Window* window);
// Moves the window so that its interior's top left is (x0, y0); an open window leaves its
// old place as closing it would and shows at the new one. Returns 1, or 0 (nothing done)
// for a window that is not live or a place no window could be created at.
int window_move(Window* window, int x0, int y0);
// Gives the interior width x height cells, its top left staying; what fits of the contents
// stays where it was, new cells are blank in the text colour, the frame follows the new
// size and the text cursor is kept inside. Returns 1, or 0 (nothing done) for a window
// that is not live, a size no window could be created with, or memory short.
int window_resize(Window* window, int width, int height);
void window_clear(Window* window);
void window_clear_eol(Window* window, int col, int row);
void window_goto(Window* window, int col, int row);
// Writes UTF-8 text at the text cursor, advancing it; "\n" starts a new row.
void window_puts(Window* window, const char* text);
// Writes UTF-8 text from (col, row) without moving the text cursor; "\n" is a glyph.
void window_puts_at(Window* window, int col, int row, const char* text);
int window_printf(Window* window, const char* format, ...) __attribute__((format(printf, 2, 3)));
void window_putc_at(Window* window, int col, int row, char32_t ch);
void window_set_attr(Window* window, int attr);
void window_put_attr(Window* window, int col, int row, int attr, int count);
void window_set_wrap(Window* window, int on);
void window_scroll_up(Window* window, int n);
void window_scroll_down(Window* window, int row, int n);
int window_set_update(Window* window, int on);
void window_cursor(Window* window);
void window_cursor_visible(Window* window, int on);
void window_cursor_shape(Window* window, int start, int end);

// Draws every open window again from its cells, bottom first (after the screen was
// resized or a child program drew over it). The underlay is taken from the screen model.
void window_redraw_all();
// Before the screen changes size: takes the whole of what lies beneath the windows (the
// screen itself where no window lies) for window_relayout.
void window_keep_beneath();
// Follows a new layout and the screen's size: every window made at a place takes the
// place's new rectangle (its contents kept where they fit, as window_resize keeps them),
// and the screen is drawn again from what lies beneath and the open windows; their owners
// then draw what depends on the size. After window_keep_beneath, what lies beneath keeps
// its rows counted from the bottom (the console's last lines stay above the command line);
// without it (the screen changed size while every window was closed) the screen is taken
// as what lies beneath.
void window_relayout();
