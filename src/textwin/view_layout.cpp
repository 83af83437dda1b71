// The viewer's rows: each character of the file decoded as the screen shows it, with the
// bytes it stands for, so that rows can begin anywhere a previous row ended and the match
// found is marked on the cells of its bytes.
#include "textwin/view_layout.h"

#include <algorithm>
#include <cstring>

#include "textwin/text.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

uint64_t data_end(const ViewBytes& data) {
    return data.base + data.bytes.size();
}

unsigned char byte_at(const ViewBytes& data, uint64_t pos) {
    return static_cast<unsigned char>(data.bytes[size_t(pos - data.base)]);
}

bool overlaps(uint64_t start, uint64_t end, uint64_t match_start, uint64_t match_end) {
    return match_start < match_end && start < match_end && match_start < end;
}

// The end of the line piece that starts at start without wrap: after its line feed, or
// VIEW_LINE_MAX bytes on, or at the file's end. False when the bytes end before it is known.
bool piece_end(const ViewBytes& data, uint64_t start, uint64_t* end) {
    uint64_t available = data_end(data);
    uint64_t limit = std::min(available, start + VIEW_LINE_MAX);
    const char* from = data.bytes.data() + (start - data.base);
    const void* feed = memchr(from, '\n', size_t(limit - start));
    if (feed != nullptr) {
        *end = start + uint64_t(static_cast<const char*>(feed) - from) + 1;
        return true;
    }
    if (start + VIEW_LINE_MAX <= available || data.at_end) {
        *end = limit;
        return true;
    }
    return false;
}

// Builds one row from start: its cells and its end. With allow_cut, bytes that run out end
// the row where they end; otherwise that gives false.
bool make_row(const ViewBytes& data, uint64_t start, const ViewTextOptions& options, bool allow_cut,
              ViewRow* row) {
    row->start = start;
    row->cells.clear();
    const int width = std::max(options.width, 1);
    const uint64_t available = data_end(data);
    uint64_t limit = available;
    if (!options.wrap) {
        if (!piece_end(data, start, &limit)) {
            if (!allow_cut)
                return false;
            limit = available;
        }
    }
    const int first = options.wrap ? 0 : std::max(options.column, 0);
    const int last = first + width; // columns [first, last) are shown
    // Places a run of cells of the character at columns [col, col + cells).
    auto place = [&](int col, const ViewCell* cells, int count, bool wide) {
        for (int i = 0; i < count; i++) {
            int at = col + i;
            if (at < first || at >= last)
                continue;
            ViewCell cell = cells[i];
            // Half of a wide character at an edge shows as a blank.
            if (wide && (col < first || col + 1 >= last))
                cell.ch = U' ';
            size_t index = size_t(at - first);
            if (row->cells.size() < index)
                row->cells.resize(index);
            row->cells.push_back(cell);
        }
    };
    int col = 0;
    uint64_t pos = start;
    bool ended = false; // by a line feed, a full row, or a character left for the next one
    while (pos < limit) {
        unsigned char byte = byte_at(data, pos);
        if (byte == '\n') {
            pos++;
            ended = true;
            break;
        }
        if (byte == '\r') {
            // A CR before a line feed is part of the line's end.
            if (pos + 1 >= available && !data.at_end) {
                if (!allow_cut)
                    return false;
            } else if (pos + 1 < available && byte_at(data, pos + 1) == '\n') {
                pos++;
                continue;
            }
        }
        ViewCell cells[8];
        int count = 0;
        size_t length = 1;
        bool wide = false;
        uint8_t match =
            overlaps(pos, pos + 1, options.match_start, options.match_end) ? VIEW_CELL_MATCH : 0;
        if (byte == '\t') {
            count = VIEW_TAB_WIDTH - col % VIEW_TAB_WIDTH;
            if (options.wrap)
                count = std::min(count, width - col);
            for (int i = 0; i < count; i++)
                cells[i] = ViewCell{U' ', match};
        } else {
            std::string_view rest = data.bytes.substr(size_t(pos - data.base));
            char32_t valid = 0;
            length = text_decode_utf8(rest, 0, &valid);
            if (length == 0) {
                length = 1;
                if (byte >= 0xC2 && byte <= 0xF4 && rest.size() < 4 && !data.at_end &&
                    pos + rest.size() >= available && !allow_cut)
                    return false; // a character the bytes cut off
                const char escaped[4] = {'\\', 'x', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 15]};
                count = 4;
                for (int i = 0; i < 4; i++)
                    cells[i] = ViewCell{char32_t(escaped[i]), uint8_t(VIEW_CELL_WARNING | match)};
            } else {
                match = overlaps(pos, pos + length, options.match_start, options.match_end)
                            ? VIEW_CELL_MATCH
                            : 0;
                TextChar shown = text_decode(rest, 0);
                if (shown.width == 0) {
                    // A combining mark goes with the character before it where they compose;
                    // otherwise it is left out, and the columns stay straight.
                    if (!row->cells.empty() && col > first && col <= last) {
                        ViewCell& base = row->cells.back();
                        char32_t composed = text_compose(base.ch, shown.ch);
                        if (composed != 0 && text_char_width(composed) == text_char_width(base.ch))
                            base.ch = composed;
                        base.flags |= match;
                    }
                    pos += length;
                    continue;
                }
                uint8_t flags = match;
                if (shown.ch != valid)
                    flags |= VIEW_CELL_WARNING; // a control or a format character, shown
                if (valid == 0)
                    shown.ch = VIEW_NUL_GLYPH; // its glyph would be a blank
                count = shown.width;
                wide = count == 2;
                cells[0] = ViewCell{shown.ch, flags};
                if (wide)
                    cells[1] = ViewCell{0, flags};
            }
        }
        if (options.wrap && col + count > width && col > 0) {
            ended = true;
            break; // it goes whole onto the next row
        }
        if (options.wrap && col + count > width) {
            // Wider than the whole row (a \xNN in a row of fewer cells): what fits.
            count = width;
            if (wide)
                cells[0].ch = U' ';
            wide = false;
        }
        place(col, cells, count, wide);
        col += count;
        pos += length;
        if (options.wrap && col >= width) {
            // A line that fills the row exactly leaves no empty row for its line feed.
            if (pos < available && byte_at(data, pos) == '\n') {
                pos++;
            } else if (pos + 1 < available && byte_at(data, pos) == '\r' &&
                       byte_at(data, pos + 1) == '\n') {
                pos += 2;
            } else if (pos >= available && !data.at_end && !allow_cut) {
                return false;
            } else if (pos + 1 == available && byte_at(data, pos) == '\r' && !data.at_end &&
                       !allow_cut) {
                return false;
            }
            ended = true;
            break;
        }
        if (!options.wrap && col >= last) {
            pos = limit; // the rest of the piece is not shown
            ended = true;
            break;
        }
    }
    if (!options.wrap)
        pos = std::max(pos, limit);
    else if (!ended && !data.at_end && !allow_cut)
        return false; // the line may go on in bytes not yet given
    if (pos == start && pos < available)
        pos = start + 1; // never a row of nothing that would not move on
    row->end = pos;
    return true;
}

// The anchor rows before pos are counted from: the start of the line that holds byte
// pos - 1, or where the bytes given say no line can be found. False when the bytes begin
// too late to know.
bool line_anchor(const ViewBytes& data, uint64_t pos, uint64_t* anchor) {
    uint64_t last = pos - 1; // the byte whose row is wanted
    if (last < data.base || last >= data_end(data))
        return false;
    uint64_t floor = last >= VIEW_LINE_SCAN ? last - VIEW_LINE_SCAN : 0;
    uint64_t from = std::max(floor, data.base);
    const char* begin = data.bytes.data() + (from - data.base);
    size_t span = size_t(last - from);
    const void* feed = span > 0 ? memrchr(begin, '\n', span) : nullptr;
    if (feed != nullptr) {
        *anchor = from + uint64_t(static_cast<const char*>(feed) - begin) + 1;
        return true;
    }
    if (from == 0) {
        *anchor = 0;
        return true;
    }
    if (from > floor)
        return false; // the bytes begin after the scan's limit: more are wanted
    // No line start within reach: rows are counted from a multiple of the line limit.
    *anchor = last - last % VIEW_LINE_MAX;
    return true;
}

} // namespace

bool view_layout_text(const ViewBytes& data, uint64_t start, const ViewTextOptions& options,
                      int rows, std::vector<ViewRow>* out) {
    uint64_t pos = start;
    for (int made = 0; made < rows; made++) {
        if (pos >= data_end(data))
            return data.at_end;
        if (pos < data.base)
            return false;
        ViewRow row;
        if (!make_row(data, pos, options, false, &row))
            return false;
        pos = row.end;
        out->push_back(std::move(row));
    }
    return true;
}

bool view_layout_row_of(const ViewBytes& data, uint64_t pos, const ViewTextOptions& options,
                        uint64_t* start) {
    return view_layout_row_before(data, pos + 1, options, start);
}

bool view_layout_row_before(const ViewBytes& data, uint64_t pos, const ViewTextOptions& options,
                            uint64_t* start) {
    if (pos == 0) {
        *start = 0;
        return true;
    }
    uint64_t anchor;
    if (!line_anchor(data, pos, &anchor))
        return false;
    if (!options.wrap) {
        *start = anchor + (pos - 1 - anchor) / VIEW_LINE_MAX * VIEW_LINE_MAX;
        return true;
    }
    // Wrapped: the rows of the line from its start, up to the one that holds pos - 1.
    uint64_t at = anchor;
    ViewRow row;
    for (;;) {
        make_row(data, at, options, true, &row);
        if (row.end >= pos || row.end >= data_end(data)) {
            *start = at;
            return true;
        }
        at = row.end;
    }
}

int view_layout_offset_digits(uint64_t size) {
    int digits = 8;
    while (digits < 16 && size > (uint64_t(1) << (4 * digits)) - 1)
        digits++;
    return digits;
}

int view_layout_hex_per_row(int width, int offset_digits) {
    // The offset, two blanks, three cells a byte (and one more between the halves of 16),
    // a blank, a cell a byte.
    if (offset_digits + 2 + 16 * 3 + 1 + 1 + 16 <= width)
        return 16;
    if (offset_digits + 2 + 8 * 3 + 1 + 8 <= width)
        return 8;
    return 4;
}

void view_layout_hex(const ViewBytes& data, uint64_t start, int per_row, int offset_digits,
                     int width, uint64_t match_start, uint64_t match_end, int rows,
                     std::vector<ViewRow>* out) {
    uint64_t pos = std::max(start, data.base);
    for (int made = 0; made < rows && pos < data_end(data); made++) {
        ViewRow row;
        row.start = pos;
        row.end = std::min(data_end(data), pos + uint64_t(per_row));
        auto add = [&](char32_t ch, uint8_t flags) {
            if (int(row.cells.size()) < width)
                row.cells.push_back(ViewCell{ch, flags});
        };
        for (int digit = offset_digits - 1; digit >= 0; digit--)
            add(char32_t(HEX_DIGITS[(pos >> (4 * digit)) & 15]), VIEW_CELL_DIM);
        add(U' ', 0);
        add(U' ', 0);
        for (int i = 0; i < per_row; i++) {
            uint64_t at = pos + uint64_t(i);
            if (i == 8 && per_row == 16)
                add(U' ', 0);
            if (at < row.end) {
                unsigned char byte = byte_at(data, at);
                uint8_t match = overlaps(at, at + 1, match_start, match_end) ? VIEW_CELL_MATCH : 0;
                add(char32_t(HEX_DIGITS[byte >> 4]), match);
                add(char32_t(HEX_DIGITS[byte & 15]), match);
                // The blank between two matched bytes is marked too: the match reads as one.
                bool next_matched = overlaps(at + 1, at + 2, match_start, match_end) &&
                                    at + 1 < row.end && i + 1 < per_row;
                add(U' ', next_matched ? match : 0);
            } else {
                add(U' ', 0);
                add(U' ', 0);
                add(U' ', 0);
            }
        }
        add(U' ', 0);
        for (uint64_t at = pos; at < row.end; at++) {
            unsigned char byte = byte_at(data, at);
            uint8_t match = overlaps(at, at + 1, match_start, match_end) ? VIEW_CELL_MATCH : 0;
            add(byte >= 0x20 && byte < 0x7F ? char32_t(byte) : U'.', match);
        }
        pos = row.end;
        out->push_back(std::move(row));
    }
}

namespace {

// The code points of a text, folded when the case is ignored.
std::vector<char32_t> pattern_points(const ViewPattern& pattern) {
    std::vector<char32_t> points;
    std::string_view text = pattern.bytes;
    for (size_t pos = 0; pos < text.size();) {
        char32_t ch;
        size_t length = text_decode_utf8(text, pos, &ch);
        if (length == 0) {
            ch = 0x110000 + static_cast<unsigned char>(text[pos]); // a stray byte stands for itself
            length = 1;
        }
        points.push_back(text_fold_case(ch));
        pos += length;
    }
    return points;
}

// The length of a match of the folded points at text[at], or 0.
size_t match_folded(const std::vector<char32_t>& points, std::string_view text, size_t at) {
    size_t pos = at;
    for (char32_t wanted : points) {
        if (pos >= text.size())
            return 0;
        char32_t ch;
        size_t length = text_decode_utf8(text, pos, &ch);
        if (length == 0) {
            ch = 0x110000 + static_cast<unsigned char>(text[pos]);
            length = 1;
        } else {
            ch = text_fold_case(ch);
        }
        if (ch != wanted)
            return 0;
        pos += length;
    }
    return pos - at;
}

// The first match at or after from, ignoring case.
bool find_folded(const std::vector<char32_t>& points, std::string_view text, size_t from,
                 size_t* at, size_t* length) {
    if (points.empty())
        return false;
    char32_t first = points[0];
    // An ASCII first letter: only its two cases can begin a match (but for the Kelvin and
    // long s signs, which fold to k and s).
    bool ascii = first < 0x80 && first != U'k' && first != U's';
    unsigned char lower = ascii ? static_cast<unsigned char>(first) : 0;
    unsigned char upper = ascii && first >= U'a' && first <= U'z' ? lower - 0x20 : lower;
    for (size_t pos = from; pos < text.size(); pos++) {
        unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (ascii && byte != lower && byte != upper)
            continue;
        if (!ascii && (byte & 0xC0) == 0x80)
            continue;
        size_t found = match_folded(points, text, pos);
        if (found != 0) {
            *at = pos;
            *length = found;
            return true;
        }
    }
    return false;
}

} // namespace

bool view_pattern_parse_hex(std::string_view typed, std::string* bytes) {
    bytes->clear();
    int high = -1;
    for (size_t i = 0; i < typed.size(); i++) {
        char c = typed[i];
        if (c == ' ' || c == ',' || c == '\t') {
            if (high >= 0)
                return false;
            continue;
        }
        if (c == '0' && i + 1 < typed.size() && (typed[i + 1] == 'x' || typed[i + 1] == 'X') &&
            high < 0) {
            i++;
            continue;
        }
        int value = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (value < 0)
            return false;
        if (high < 0) {
            high = value;
        } else {
            bytes->push_back(static_cast<char>(high << 4 | value));
            high = -1;
        }
    }
    return high < 0 && !bytes->empty();
}

size_t view_pattern_span(const ViewPattern& pattern) {
    return pattern.ignore_case ? 4 * pattern_points(pattern).size() : pattern.bytes.size();
}

bool view_pattern_find(const ViewPattern& pattern, std::string_view text, size_t from,
                       bool backward, size_t* at, size_t* length) {
    if (pattern.bytes.empty())
        return false;
    if (!pattern.ignore_case) {
        const std::string& needle = pattern.bytes;
        if (!backward) {
            if (from > text.size())
                return false;
            const void* found =
                memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
            if (found == nullptr)
                return false;
            *at = size_t(static_cast<const char*>(found) - text.data());
            *length = needle.size();
            return true;
        }
        // The last match that starts before from.
        size_t end = std::min(text.size(), from + needle.size() - 1);
        size_t found = std::string_view(text.data(), end).rfind(needle);
        if (found == std::string_view::npos)
            return false;
        *at = found;
        *length = needle.size();
        return true;
    }
    std::vector<char32_t> points = pattern_points(pattern);
    if (!backward)
        return find_folded(points, text, from, at, length);
    bool any = false;
    size_t pos = 0;
    size_t found_at, found_length;
    while (pos < from && find_folded(points, text, pos, &found_at, &found_length) &&
           found_at < from) {
        *at = found_at;
        *length = found_length;
        any = true;
        pos = found_at + 1;
    }
    return any;
}
