// The viewer's rows made from a file's bytes, as pure functions of bytes and a width: text
// rows (UTF-8 with wide and combining characters in straight columns, tabs expanded, stray
// bytes as \xNN and controls as glyphs, both marked for the warning colour; wrapped or cut),
// hex rows, where rows begin before a position, and the search for a text or bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A line longer than this is shown as rows of at most this many bytes each: no row ever
// needs more of the file than this.
constexpr size_t VIEW_LINE_MAX = 16 * 1024;
// How far back the start of a line is looked for; a longer run without a line feed is cut
// into rows counted from the file's start instead.
constexpr size_t VIEW_LINE_SCAN = 1 << 20;
// What a NUL byte shows as in text (code page 437 shows it blank, which would hide it).
constexpr char32_t VIEW_NUL_GLYPH = U'\u00B7';
// Tab stops every so many columns.
constexpr int VIEW_TAB_WIDTH = 8;

// What a cell of a row shows.
enum ViewCellFlags : uint8_t {
    VIEW_CELL_WARNING = 1, // a byte that is no UTF-8 (\xNN), a control's glyph
    VIEW_CELL_MATCH = 2,   // part of the match found
    VIEW_CELL_DIM = 4,     // the offset column and the gaps of a hex row
};

// One cell: the character shown (0 for the right half of a wide one) and its flags.
struct ViewCell {
    char32_t ch = U' ';
    uint8_t flags = 0;
};

// One row as the viewer shows it: the bytes [start, end) it stands for (end is where the
// next row starts) and its cells, at most the width asked for.
struct ViewRow {
    uint64_t start = 0;
    uint64_t end = 0;
    std::vector<ViewCell> cells;
};

// How the text rows are made.
struct ViewTextOptions {
    int width = 80;           // cells of a row
    bool wrap = false;        // a line longer than a row goes on in the next rows; else it is cut
    int column = 0;           // without wrap: the first column shown
    uint64_t match_start = 0; // bytes [match_start, match_end) are marked VIEW_CELL_MATCH
    uint64_t match_end = 0;
};

// The file's bytes that a layout is given: from offset base on, and whether they reach the
// end of the file (else more may follow).
struct ViewBytes {
    std::string_view bytes;
    uint64_t base = 0;
    bool at_end = false;
};

// The text rows from the row that starts at `start` (within the bytes), up to `rows` of
// them, appended to *out. False when the bytes ran out before the rows or the file's end
// did (the rows made so far are kept): more bytes are wanted.
bool view_layout_text(const ViewBytes& data, uint64_t start, const ViewTextOptions& options,
                      int rows, std::vector<ViewRow>* out);
// Where the row before the one that starts at pos begins (pos > 0): the start of its line
// looked for in the bytes, which end at pos or later and must begin at least VIEW_LINE_SCAN
// before pos, or at the file's start (base 0). False when they begin too late.
bool view_layout_row_before(const ViewBytes& data, uint64_t pos, const ViewTextOptions& options,
                            uint64_t* start);
// The start of the row that holds byte pos, found as view_layout_row_before finds one.
bool view_layout_row_of(const ViewBytes& data, uint64_t pos, const ViewTextOptions& options,
                        uint64_t* start);

// Bytes a hex row shows in `width` cells: 16, 8 or 4 (4 even where they do not fit).
int view_layout_hex_per_row(int width, int offset_digits);
// Hex digits of the offsets of a file of `size` bytes: 8, or more for a larger file.
int view_layout_offset_digits(uint64_t size);
// The hex rows from offset start on (a multiple of per_row), up to `rows` of them or the
// end of the bytes, appended to *out: the offset, the bytes in hex, the bytes as text (a
// printable ASCII character as itself, any other byte as "."). match_* as in text rows.
void view_layout_hex(const ViewBytes& data, uint64_t start, int per_row, int offset_digits,
                     int width, uint64_t match_start, uint64_t match_end, int rows,
                     std::vector<ViewRow>* out);

// What the search looks for: bytes as they stand, or a text with or without case.
struct ViewPattern {
    std::string bytes; // the text as UTF-8, or the bytes (hex search)
    bool ignore_case = false;
};

// Parses hex bytes typed as "41 42 0a", "41420A" or "0x41 0x42" into *bytes; false for
// anything else (an odd digit count, other characters, nothing at all).
bool view_pattern_parse_hex(std::string_view typed, std::string* bytes);
// Bytes of the haystack that a match may take at most (for the overlap of chunks).
size_t view_pattern_span(const ViewPattern& pattern);
// The first match that starts at or after from (backward: the last that starts before
// from) and ends within the text; its start in *at and its length in *length. False when
// there is none.
bool view_pattern_find(const ViewPattern& pattern, std::string_view text, size_t from,
                       bool backward, size_t* at, size_t* length);
