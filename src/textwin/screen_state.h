// The screen model's state, shared by the cell writes (screen.cpp) and the emulator copy of
// child output (emulator.cpp); private to textwin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "textwin/screen.h"

constexpr Cell BLANK = {U' ', 7};

// What the terminal is known to show of cursor and colours; -1 where not known. The
// colours are an IBM attribute (0 to 255) or a child pen (PEN_CODE_BASE + its index).
struct TerminalState {
    int col = -1;
    int row = -1;
    int attr = -1;
    int visible = -1;
    int shape = -1;
};

// A child pen, as the emulator reported it, packed into one key: the foreground colour in
// bits 0 to 25, the background in bits 26 to 51, the styles above. A colour is 0 for the
// terminal's default, PEN_INDEXED | index (the 16 colours and the 256 palette) or
// PEN_RGB | 0xRRGGBB.
constexpr uint64_t PEN_INDEXED = uint64_t{1} << 24;
constexpr uint64_t PEN_RGB = uint64_t{2} << 24;
constexpr int PEN_BG_SHIFT = 26;
constexpr int PEN_STYLE_SHIFT = 52;
constexpr uint64_t PEN_COLOUR_MASK = (uint64_t{1} << PEN_BG_SHIFT) - 1;
constexpr uint64_t STYLE_BOLD = 1;
constexpr uint64_t STYLE_ITALIC = 2;
constexpr uint64_t STYLE_BLINK = 4;
constexpr uint64_t STYLE_REVERSE = 8;
constexpr uint64_t STYLE_STRIKE = 16;
constexpr int STYLE_UNDERLINE_SHIFT = 5; // 2 bits: single, double, curly
constexpr uint64_t STYLE_DIM = 128;
constexpr uint64_t STYLE_INVISIBLE = 256;
// The terminal state's colours for a cell in child pen i.
constexpr int PEN_CODE_BASE = 256;
// The pens a model may hold at once; cells past them take their nearest attribute.
constexpr size_t PEN_LIMIT = 0xFFFF;
// A table that has grown this large starts over when the model is next read back from
// the emulator (every cell of the model is then looked up anew).
constexpr size_t PEN_COMPACT_AT = 4096;

// The child pens in use: pen i is keys[i]; keys[0] stands for the attribute's own pen.
struct PenTable {
    std::vector<uint64_t> keys = {0};
    std::unordered_map<uint64_t, uint16_t> index;
};

// The model, what the terminal is known to show, and the queue of output to it.
struct Screen {
    int cols = 80;
    int rows = 25;
    std::vector<Cell> model;
    std::vector<uint8_t> changed; // scratch: one flag per column of the row being written
    int cursor_col = 0;
    int cursor_row = 0;
    bool cursor_visible = true;
    unsigned shape_start = SCREEN_TERMINAL_SHAPE_START;
    unsigned shape_end = SCREEN_TERMINAL_SHAPE_END;
    uint8_t fill_attr = 7;
    std::string out;
    // The terminal changed size: the whole model is to be sent once, at the next flush,
    // and the writes until then change the model only.
    bool repaint_owed = false;
    bool detached = true;
    TerminalState term;
    PenTable pens;
    bool in_passthrough = false;
};

// The layer's one screen (defined in screen.cpp).
extern Screen screen;

// The attribute of a blank console: light grey on black.
constexpr int DEFAULT_ATTR = 7;

// IBM colour index (0-7) to ANSI colour index: bits 0 and 2 exchanged.
inline int ansi_index(int ibm) {
    return ((ibm & 1) << 2) | (ibm & 2) | ((ibm & 4) >> 2);
}
