// The screen's geometry computed from its size: the two panels side by side over all rows
// but the last two, the command line and the key bar below them, the boxes around the
// middle, and the columns of an entry row.
#include "textwin/layout.h"

#include <algorithm>

#include "textwin/screen.h"

namespace {

// The fixed fields of an entry row; the name takes what is left.
constexpr int SIZE_CELLS = 8;
constexpr int DATE_CELLS = 8;
constexpr int TIME_CELLS = 6;
// Below this many cells for the name, the time and then the date give way.
constexpr int NAME_READABLE = 12;
// Rows of a frame that are not list rows: the title, the separator, the status row and
// the lower border; and the two rows under the panels.
constexpr int FRAME_ROWS = 4;
constexpr int BOTTOM_ROWS = 2;
// Cells between the screen's edges and the wide boxes.
constexpr int BOX_MARGIN = 3;
// Rows above the text box.
constexpr int TEXT_BOX_TOP = 2;

// The layout in use, laid out at the base size until told otherwise.
Layout& current() {
    static Layout layout = layout_compute(LAYOUT_BASE_COLS, LAYOUT_BASE_ROWS);
    return layout;
}

LayoutPanel make_panel(int x0, int x1, int rows) {
    LayoutPanel panel = {};
    const int bottom = rows - BOTTOM_ROWS - 1;
    panel.frame = {x0, 0, x1, bottom};
    panel.list = {x0 + 1, 1, x1 - 1, bottom - 3};
    panel.info = {x0 + 1, 1, x1 - 1, bottom - 1};
    panel.width = x1 - x0 + 1;
    panel.centre = panel.width / 2;
    panel.separator_row = bottom - 2;
    panel.status_row = bottom - 1;
    panel.bottom_row = bottom;
    panel.columns = layout_columns(panel.width - 2);
    return panel;
}

} // namespace

LayoutColumns layout_columns(int row_cells) {
    LayoutColumns columns = {};
    columns.row_cells = row_cells;
    columns.size_cells = SIZE_CELLS;
    columns.date_cells = DATE_CELLS;
    columns.time_cells = TIME_CELLS;
    // Each field after the name comes with its "│".
    int fixed = SIZE_CELLS + 1 + DATE_CELLS + 1 + TIME_CELLS + 1;
    if (row_cells - fixed < NAME_READABLE) {
        fixed -= TIME_CELLS + 1;
        columns.time_cells = 0;
    }
    if (row_cells - fixed < NAME_READABLE) {
        fixed -= DATE_CELLS + 1;
        columns.date_cells = 0;
    }
    columns.name_cells = row_cells - fixed > 1 ? row_cells - fixed : 1;
    columns.size = columns.name_cells + 1;
    columns.date = columns.size + columns.size_cells + 1;
    columns.time = columns.date + columns.date_cells + (columns.date_cells > 0 ? 1 : 0);
    return columns;
}

bool layout_column_edge(const LayoutColumns& columns, int col) {
    return col == columns.size - 1 || (columns.date_cells > 0 && col == columns.date - 1) ||
           (columns.time_cells > 0 && col == columns.time - 1);
}

Layout layout_compute(int cols, int rows) {
    const int asked_cols = cols;
    const int asked_rows = rows;
    cols = cols > LAYOUT_MIN_COLS ? cols : LAYOUT_MIN_COLS;
    rows = rows > LAYOUT_MIN_ROWS ? rows : LAYOUT_MIN_ROWS;
    cols = cols < LAYOUT_MAX_COLS ? cols : LAYOUT_MAX_COLS;
    rows = rows < LAYOUT_MAX_ROWS ? rows : LAYOUT_MAX_ROWS;
    Layout layout = {};
    layout.cols = cols;
    layout.rows = rows;
    layout.asked_cols = asked_cols;
    layout.asked_rows = asked_rows;
    layout.screen = {0, 0, cols - 1, rows - 1};
    const int half = cols / 2;
    layout.panels[0] = make_panel(0, half - 1, rows);
    layout.panels[1] = make_panel(half, cols - 1, rows);
    layout.list_rows = rows - BOTTOM_ROWS - FRAME_ROWS;
    layout.bottom = {0, rows - BOTTOM_ROWS, cols - 1, rows - 1};
    layout.command_row = rows - 2;
    layout.key_bar_row = rows - 1;
    // The ten labels share the width, the odd cells spread among them.
    for (int key = 0; key <= 10; key++)
        layout.key_label_x[key] = key * cols / 10;
    layout.centre = half;
    // The boxes keep their height on the screen as it grows: rows 6 and 8 of 25.
    layout.box_top = rows * 6 / 25;
    layout.message_row = rows * 8 / 25;
    layout.input_x0 = BOX_MARGIN;
    layout.input_x1 = cols - 1 - BOX_MARGIN;
    layout.text_box = {BOX_MARGIN, TEXT_BOX_TOP, cols - 1 - BOX_MARGIN, rows - 4};
    // Both keep a box's frame on the screen: a centred box spans its interior rounded down
    // to even and its frame; a message of n cells spans n + 3 rounded down to even and four
    // cells of frame and margin.
    layout.box_room = 2 * half - 2;
    layout.message_room = 2 * half - 6;
    return layout;
}

LayoutRect layout_centred(const Layout& layout, int cells, int y0, int y1) {
    const int half = cells / 2;
    return {layout.centre - half, y0, layout.centre - 1 + half, y1};
}

LayoutRect layout_input_box(const Layout& layout, int rows) {
    return {layout.input_x0, layout.box_top, layout.input_x1, layout.box_top + rows - 1};
}

namespace {

bool inside(const LayoutRect& rect, int x, int y) {
    return x >= rect.x0 && x <= rect.x1 && y >= rect.y0 && y <= rect.y1;
}

} // namespace

LayoutHit layout_hit(const Layout& layout, int x, int y) {
    LayoutHit hit;
    for (int side = 0; side < 2; side++) {
        const LayoutPanel& panel = layout.panels[side];
        if (!inside(panel.frame, x, y))
            continue;
        hit.side = side;
        hit.kind = inside(panel.list, x, y) ? LAYOUT_HIT_LIST_ROW : LAYOUT_HIT_FRAME;
        hit.row = y - panel.list.y0;
        return hit;
    }
    const LayoutRect& bottom = layout.bottom;
    if (x < bottom.x0 || x > bottom.x1)
        return hit;
    if (y == layout.command_row) {
        hit.kind = LAYOUT_HIT_COMMAND_LINE;
        hit.column = x - bottom.x0;
    } else if (y == layout.key_bar_row) {
        for (int key = 0; key < 10; key++) {
            if (x - bottom.x0 >= layout.key_label_x[key] &&
                x - bottom.x0 < layout.key_label_x[key + 1]) {
                hit.key = key;
                hit.kind = LAYOUT_HIT_KEY_LABEL;
            }
        }
    }
    return hit;
}

LayoutRect layout_place(const Layout& layout, const LayoutPlace& place) {
    const LayoutPanel& panel = layout.panels[place.side == 1 ? 1 : 0];
    switch (place.kind) {
    case LAYOUT_PLACE_FIXED:
    case LAYOUT_PLACE_SCREEN:
        break;
    case LAYOUT_PLACE_FRAME:
        return panel.frame;
    case LAYOUT_PLACE_LIST:
        return panel.list;
    case LAYOUT_PLACE_INFO:
        return panel.info;
    case LAYOUT_PLACE_BOTTOM:
        return layout.bottom;
    case LAYOUT_PLACE_CENTRED:
        return layout_centred(layout, place.cells, layout.box_top, layout.box_top + place.rows - 1);
    case LAYOUT_PLACE_MESSAGE:
        return layout_centred(layout, place.cells, layout.message_row, layout.message_row);
    case LAYOUT_PLACE_INPUT:
        return layout_input_box(layout, place.rows);
    case LAYOUT_PLACE_TEXT_BOX:
        return layout.text_box;
    case LAYOUT_PLACE_OVER_PANEL: {
        // A box wider than the panel stays on the screen with its frame.
        int x0 = panel.frame.x0 + panel.centre - place.cells / 2;
        x0 = std::max(std::min(x0, layout.cols - 1 - place.cells), 1);
        return {x0, layout.box_top, x0 + place.cells - 1, layout.box_top + place.rows - 1};
    }
    }
    return layout.screen;
}

const Layout& layout_current() {
    return current();
}

void layout_update() {
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    current() = layout_compute(cols, rows);
}
