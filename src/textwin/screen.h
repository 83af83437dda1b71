// The screen cell layer: a model of what the terminal shows, and a queue of escape
// sequences that brings the terminal in line with the model, written in one write().
// This is the only code that writes to the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// One screen cell: the character shown and its IBM attribute (background in the high
// nibble, foreground in the low nibble). A wide character fills its cell and the next,
// whose ch is CELL_WIDE_TAIL. Cells that a child program drew in colours or styles no
// attribute can say carry pen, an index into the layer's table of child pens, and are
// sent in that pen (attr then holds the nearest attribute); 0 is the attribute's own
// pen, as in every cell the program draws itself.
struct Cell {
    char32_t ch;
    uint8_t attr;
    uint8_t spare = 0; // unused: a cell has no padding and compares as one word
    uint16_t pen = 0;
    bool operator==(const Cell& other) const {
        uint64_t a, b;
        std::memcpy(&a, this, sizeof a);
        std::memcpy(&b, &other, sizeof b);
        return a == b;
    }
};
static_assert(sizeof(Cell) == 8, "a cell compares as one 64-bit word");
constexpr char32_t CELL_WIDE_TAIL = 0x110000;

// Starts the layer on the terminal: the model takes the terminal's size, what the
// terminal showed is scrolled into its scrollback, the model is blank with the cursor at
// the top left. Returns 1.
int screen_init();
// Starts the layer without a terminal (tests, benchmarks): a blank model of the given
// size; output is queued and can be read with screen_pending_output.
void screen_init_detached(int cols, int rows);

// The cursor shape the terminal had at start (its own, DECSCUSR 0) is reported as this
// pair; setting this pair gives the terminal its own shape back.
constexpr unsigned SCREEN_TERMINAL_SHAPE_START = 0;
constexpr unsigned SCREEN_TERMINAL_SHAPE_END = 31;

void screen_size(int* cols, int* rows);
void screen_get_cursor_shape(int* start, int* end);
// Sets the cursor shape (scan lines 0 to 31) and shows the cursor; ignored unless both < 32.
void screen_set_cursor_shape(unsigned start, unsigned end);
void screen_hide_cursor();
void screen_get_cursor_pos(int* col, int* row);
// Moves the cursor; ignored unless col < cols and row < rows.
void screen_set_cursor_pos(unsigned col, unsigned row);
// Copies count cells of the model from (col, row) into cells.
void screen_read_cells(Cell* cells, int col, int row, int count);
// Writes a run of cells; cells already showing the same contents send nothing.
void screen_write_cells(const Cell* cells, int col, int row, int count);
// Writes cell i of the run only where mask[i] is non-zero.
void screen_write_masked(const Cell* cells, const uint8_t* mask, int col, int row, int count);
void screen_set_fill_attr(uint8_t attr);
// Writes count copies of ch in the fill attribute from the recorded cursor position.
void screen_fill(char32_t ch, int count);
// Writes one character at (col, row) in attr and leaves the recorded cursor there.
void screen_put_char(char32_t ch, int col, int row, uint8_t attr);

// Writes what is queued to the terminal in one write(). Called before every key is read
// and before a child program runs.
void screen_flush();
// The queued bytes not yet written (detached mode keeps everything here), the repaint
// owed after a resize included.
const std::string& screen_pending_output();
void screen_discard_output();

// The terminal changed size: the model takes the new size (what fits kept, new cells
// blank), and the whole screen is sent again at the next flush. Until then writes change
// the model only, so that the screen drawn anew for the size costs one repaint.
void screen_resize(int cols, int rows);
// Sends the whole model again (after something else drew on the terminal).
void screen_repaint();

// Bytes that reach the terminal from outside the cell writes (the line feeds at start,
// the echo line of a command, a child program's output): they are sent to the terminal
// unchanged and applied to the model through a terminal emulator loaded with the model,
// so that afterwards the model holds exactly what the terminal shows.
void screen_passthrough_begin();
void screen_passthrough_feed(const char* bytes, size_t length);
// Ends the passthrough: the model, cursor position and visibility are taken back from
// the emulator. Bytes the emulator wants to send back (answers to queries) are dropped.
void screen_passthrough_end();
// Convenience: begin, feed, end. The bytes are queued, not written at once.
void screen_passthrough(const char* bytes, size_t length);

// Terminal modes other layers need sent in order with the cell output (keyboard modes
// at start and exit): queued as they stand, not applied to the model.
void screen_queue_control(const std::string& sequence);

// Puts the terminal's cursor where the model says, visible, default shape, the colours
// reset (used at shut-down and before a child program); queued.
void screen_release();
