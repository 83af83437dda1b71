// Following the terminal's size: the screen model, the layout and every window placed
// again, then the owners' own drawing, all of it sent as one repaint.
#include "textwin/resize.h"

#include "platform/terminal.h"
#include "textwin/layout.h"
#include "textwin/screen.h"
#include "textwin/window.h"

namespace {

// A burst of resizes has ended when none came for this long; a burst that never ends is
// still followed this often.
constexpr int RESIZE_QUIET_MS = 40;
constexpr int RESIZE_LONGEST_MS = 2000;

void (*owner_redraw)() = nullptr;

// The layout for the screen's size, the windows at their places, the owners' drawing.
void lay_out_again() {
    layout_update();
    window_relayout();
    if (owner_redraw != nullptr)
        owner_redraw();
}

} // namespace

void resize_set_handler(void (*redraw)()) {
    owner_redraw = redraw;
}

void resize_follow(int cols, int rows) {
    window_keep_beneath();
    screen_resize(cols, rows);
    lay_out_again();
}

void resize_follow_terminal() {
    terminal_settle_resizes(RESIZE_QUIET_MS, RESIZE_LONGEST_MS);
    int cols = 0;
    int rows = 0;
    terminal_get_size(&cols, &rows);
    resize_follow(cols, rows);
}

void resize_catch_up() {
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    const Layout& layout = layout_current();
    if (layout.asked_cols != cols || layout.asked_rows != rows)
        lay_out_again();
}
