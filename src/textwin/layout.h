// The geometry of the screen: one record computed from a size in cells that gives every
// window and box its rectangle and every entry row its columns. Nothing else in the program
// knows how big the screen is or where a panel, a row or a box lies.
#pragma once

// The size the screens were first drawn for: there every cell lies where it always has,
// and every other size grows or shrinks from it.
constexpr int LAYOUT_BASE_COLS = 80;
constexpr int LAYOUT_BASE_ROWS = 25;
// The smallest size the layout holds at; a smaller screen is laid out at this one and
// shows what fits of it.
constexpr int LAYOUT_MIN_COLS = 40;
constexpr int LAYOUT_MIN_ROWS = 10;
// The largest: the widest and tallest window the window manager makes. A larger screen is
// laid out at this size in its top left corner.
constexpr int LAYOUT_MAX_COLS = 1000;
constexpr int LAYOUT_MAX_ROWS = 1000;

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
    int cols, rows;             // the size laid out
    int asked_cols, asked_rows; // the size it was computed for, before the limits
    LayoutRect screen;          // all of it
    LayoutPanel panels[2];
    int list_rows;          // entry rows of a panel's list
    LayoutRect bottom;      // the window of the command line and the key bar
    int command_row;        // screen row of the command line
    int key_bar_row;        // screen row of the function-key bar
    int key_label_x[11];    // the key bar's ten labels: label k from column key_label_x[k]
                            // up to key_label_x[k + 1] - 1
    int centre;             // boxes are centred on the gap before this column
    int box_top;            // first interior row of the centred boxes
    int message_row;        // the row of a message box's text
    int input_x0, input_x1; // interior columns of the wide input boxes
    LayoutRect text_box;    // the interior of the scrolling text box
    int message_room;       // the widest text a message box shows with its frame on screen
    int box_room;           // the widest interior of a centred box with its frame on screen
};

// The layout of a screen of cols x rows cells (kept within LAYOUT_MIN_* and LAYOUT_MAX_*).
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

// Where a window lies in the layout, so that a new layout can place it again.
enum LayoutPlaceKind {
    LAYOUT_PLACE_FIXED,      // where it was made; a new layout leaves it there
    LAYOUT_PLACE_SCREEN,     // the whole screen
    LAYOUT_PLACE_FRAME,      // the frame window of panel `side`
    LAYOUT_PLACE_LIST,       // the list window of panel `side`
    LAYOUT_PLACE_INFO,       // the information window's interior over panel `side`
    LAYOUT_PLACE_BOTTOM,     // the command line and the key bar
    LAYOUT_PLACE_CENTRED,    // a box `cells` wide and `rows` tall from box_top, centred
    LAYOUT_PLACE_MESSAGE,    // a box `cells` wide on the message row, centred
    LAYOUT_PLACE_INPUT,      // a wide input box `rows` tall from box_top
    LAYOUT_PLACE_TEXT_BOX,   // the scrolling text box
    LAYOUT_PLACE_OVER_PANEL, // a box `cells` wide and `rows` tall from box_top, centred
                             // over panel `side` (moved in to keep its frame on screen)
};

struct LayoutPlace {
    LayoutPlaceKind kind = LAYOUT_PLACE_FIXED;
    int side = 0;
    int cells = 0;
    int rows = 0;
};

// The rectangle (a window's interior) of a place in the layout; a fixed place has none and
// gives the screen.
LayoutRect layout_place(const Layout& layout, const LayoutPlace& place);

// The layout every window takes its rectangle from.
const Layout& layout_current();
// Lays the screen out again for the screen's size as the screen layer has it now.
void layout_update();
