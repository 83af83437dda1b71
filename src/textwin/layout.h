// The geometry of the screen: one record computed from a size in cells that gives every
// window and box its rectangle and every entry row its columns. Nothing else in the program
// knows how big the screen is or where a panel, a row or a box lies.
#pragma once

// The size the program lays its screen out at, whatever the terminal's size: a smaller
// terminal shows the top left of it, a bigger one shows it in its top left corner.
constexpr int LAYOUT_BASE_COLS = 80;
constexpr int LAYOUT_BASE_ROWS = 25;
// The smallest size the layout holds at; a smaller size is laid out at this one.
constexpr int LAYOUT_MIN_COLS = 40;
constexpr int LAYOUT_MIN_ROWS = 10;

// A rectangle of screen cells, both corners included.
struct LayoutRect {
    int x0, y0, x1, y1;
};

// The fields of an entry row, in list-window columns: where each starts and how many
// cells it has. A "│" stands before each field but the name; a field of 0 cells is not
// shown, nor its "│".
struct LayoutColumns {
    int row_cells;  // the whole row, the list window's width
    int name_cells; // the name starts at column 0
    int size, size_cells;
    int date, date_cells;
    int time, time_cells;
};

// One panel's half of the screen; rows of the frame window count from its top border.
struct LayoutPanel {
    LayoutRect frame;  // the frame window: borders, title, separator, status row
    LayoutRect list;   // the list window, inside the frame above the separator
    LayoutRect info;   // the interior of an information window shown over this panel
    int width;         // cells of a frame row
    int centre;        // frame column the title's path is centred on
    int separator_row; // the rule under the list
    int status_row;
    int bottom_row; // the frame's lower border
    LayoutColumns columns;
};

struct Layout {
    int cols, rows;    // the size laid out
    LayoutRect screen; // all of it
    LayoutPanel panels[2];
    int list_rows;          // entry rows of a panel's list
    LayoutRect bottom;      // the window of the command line and the key bar
    int command_row;        // screen row of the command line
    int key_bar_row;        // screen row of the function-key bar
    int key_label_cells;    // cells of each of the ten labels of the key bar
    int centre;             // boxes are centred on the gap before this column
    int box_top;            // first interior row of the centred boxes
    int message_row;        // the row of a message box's text
    int input_x0, input_x1; // interior columns of the wide input boxes
    LayoutRect text_box;    // the interior of the scrolling text box
    int message_room;       // the widest text a message box shows with its frame on screen
    int box_room;           // the widest interior of a centred box with its frame on screen
};

// The layout of a screen of cols x rows cells (at least LAYOUT_MIN_COLS x LAYOUT_MIN_ROWS).
Layout layout_compute(int cols, int rows);
// The columns of an entry row of row_cells cells: wider rows give the name more cells,
// narrower ones drop the time first, then the date, to keep the name readable.
LayoutColumns layout_columns(int row_cells);
// True when a "│" stands in column col of an entry row (the tee of the title and the
// separator above and below it).
bool layout_column_edge(const LayoutColumns& columns, int col);
// The interior of a box centred on the screen, `cells` wide (rounded down to even), over
// rows y0 to y1.
LayoutRect layout_centred(const Layout& layout, int cells, int y0, int y1);
// The interior of a wide input box of `rows` rows from box_top.
LayoutRect layout_input_box(const Layout& layout, int rows);

// What a cell of the screen belongs to, as the layout places things.
enum LayoutHitKind {
    LAYOUT_HIT_NONE,         // nothing the layout places there
    LAYOUT_HIT_LIST_ROW,     // a row of a panel's list
    LAYOUT_HIT_FRAME,        // the rest of a panel: its frame, title, separator, status row
    LAYOUT_HIT_COMMAND_LINE, // the command line's row
    LAYOUT_HIT_KEY_LABEL,    // one of the ten labels of the key bar
};

struct LayoutHit {
    LayoutHitKind kind = LAYOUT_HIT_NONE;
    int side = 0;   // the panel, 0 left and 1 right (list rows and frames)
    int row = 0;    // the list row, from 0
    int column = 0; // the cell of the command line's row, from its first
    int key = 0;    // the label: 0 for F1 to 9 for F10
};

// What the cell at column x, row y belongs to.
LayoutHit layout_hit(const Layout& layout, int x, int y);

// The layout every window takes its rectangle from.
const Layout& layout_current();
// Lays the screen out again for the size the program draws at (the base size).
void layout_update();
