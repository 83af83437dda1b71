// The scanner of what our emulator is fed: a small parser of escape sequences that follows
// the emulator's own reading of strings, controls inside sequences, CAN and SUB.
#include "textwin/feed_scan.h"

#include <cstring>

namespace {

enum ScanState {
    SCAN_GROUND,
    SCAN_ESCAPE,           // after ESC, and after its intermediate bytes (ESC ( B and the like)
    SCAN_CSI_LEADER,       // at the start of a CSI, in its leader (CSI ? ...)
    SCAN_CSI,              // in a CSI's arguments
    SCAN_CSI_INTERMEDIATE, // in a CSI's intermediate bytes
    SCAN_STRING,           // in an OSC or DCS string
    SCAN_STRING_ESCAPE,    // after ESC in a string
};

// Larger numbers mean nothing to an SGR; they stop growing here.
constexpr int VALUE_LIMIT = 100000;
// values[0] of a CSI with a leader (CSI ? ...): no SGR.
constexpr int PRIVATE = -2;

constexpr unsigned char BEL = 0x07;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1A;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char DEL = 0x7F;

// What an SGR's arguments do to the extra styles, walked as the emulator walks them: a
// colour's own arguments (38;5;N, 38;2;R;G;B) are no styles, nor are sub-arguments after
// a colon. Sets *touches when an argument is one of ours or selects a font.
int walk(const FeedScan* scan, int styles, bool* touches) {
    int i = 0;
    while (i < scan->count) {
        const int value = scan->values[i];
        switch (value) {
        case -1:
        case 0:
            styles = 0;
            break;
        case 2:
            styles |= FEED_EXTRA_DIM;
            *touches = true;
            break;
        case 22: // normal intensity: neither bold nor dim
            styles &= ~FEED_EXTRA_DIM;
            *touches = true;
            break;
        case 8:
            styles |= FEED_EXTRA_INVISIBLE;
            *touches = true;
            break;
        case 28:
            styles &= ~FEED_EXTRA_INVISIBLE;
            *touches = true;
            break;
        case 38: // foreground, background and underline colours by palette or RGB
        case 48:
        case 58: {
            if (i + 1 >= scan->count)
                return styles;
            const int palette = scan->values[i + 1];
            const int left = scan->count - i - 2;
            const int used = palette == 2 ? (left < 3 ? left : 3) : palette == 5 && left > 0;
            i += 1 + used;
            break;
        }
        default:
            if (value >= 10 && value <= 19)
                *touches = true;
            break;
        }
        while (i < scan->count && scan->more[i])
            ++i;
        ++i;
    }
    return styles;
}

// Notes an argument just ended whose number may be a style of ours or a font (or may be a
// colour's own argument: the walk at the end tells).
void note_argument(FeedScan* scan) {
    const int value = scan->values[scan->count - 1];
    if (value == 2 || value == 8 || value == 22 || value == 28 || (value >= 10 && value <= 19))
        scan->candidate = true;
}

// The state after ESC (and any intermediate bytes) and the byte that follows, as the
// emulator reads it: a CSI, an OSC or a DCS begins even after intermediate bytes; ESC _,
// ESC ^ and ESC X are controls of their own, no strings; and a byte from 0x80 on it skips,
// still waiting for the escape's end.
int after_escape(FeedScan* scan, unsigned char byte) {
    if (byte == '[') {
        scan->count = 1;
        scan->values[0] = -1;
        scan->more[0] = false;
        scan->excess = false;
        scan->candidate = false;
        return SCAN_CSI_LEADER;
    }
    if (byte == ']' || byte == 'P')
        return SCAN_STRING;
    if (byte >= 0x30 && byte <= 0x7E)
        return SCAN_GROUND;
    return SCAN_ESCAPE; // an intermediate byte, or one skipped
}

// The bytes of the UTF-8 character that begins with this byte, as the emulator reads
// them (up to six); 0 for a byte that begins none.
int character_size(unsigned char byte) {
    if (byte < 0x80)
        return 1;
    if (byte < 0xC0)
        return 0;
    if (byte < 0xE0)
        return 2;
    if (byte < 0xF0)
        return 3;
    if (byte < 0xF8)
        return 4;
    if (byte < 0xFC)
        return 5;
    return byte < 0xFE ? 6 : 0;
}

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Keeps the last printable byte of a stretch of ASCII text and controls as the last
// character, where there is one.
void keep_last_ascii(FeedScan* scan, const char* bytes, size_t from, size_t to) {
    while (to > from) {
        const unsigned char byte = static_cast<unsigned char>(bytes[--to]);
        if (byte >= 0x20 && byte != DEL) {
            scan->last[0] = static_cast<char>(byte);
            scan->last_size = 1;
            return;
        }
    }
}

// Reads the character of text at bytes[i], from 0x80 on. Returns true at a stop (the
// byte left out, and scan->left_out those after it); otherwise sets *i to the
// character's last byte. The emulator's reader of UTF-8 prints U+0080 to U+009F, the C1
// controls, as characters one column to the left. It reads them from C2 80 to C2 9F, and
// a C2 that no second byte follows at once may wait, across controls, sequences and other
// text, for one that completes it so: a C2 is kept only with its second byte (A0 to BF).
bool read_character(FeedScan* scan, const char* bytes, size_t length, size_t* i) {
    const size_t at = *i;
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    const int size = character_size(lead);
    const int next = at + 1 < length ? static_cast<unsigned char>(bytes[at + 1]) : -1;
    if (scan->narrow)
        return true; // a byte of a character that may be wide, or complete one later
    if (lead == 0xC2) {
        if (next >= 0x80 && next <= 0x9F) {
            scan->left_out = 1; // a C1 control
            return true;
        }
        if (next < 0xA0 || next > 0xBF)
            return true; // the emulator might wait for a second byte
    }
    int have = 1;
    while (have < size && at + have < length &&
           continuation(static_cast<unsigned char>(bytes[at + have])))
        ++have;
    if (size > 0 && have == size) {
        std::memcpy(scan->last, bytes + at, static_cast<size_t>(size));
        scan->last_size = size;
    } else {
        scan->last_size = 0; // shown as U+FFFD
    }
    *i = at + have - 1;
    return false;
}

} // namespace

FeedScanResult feed_scan_next(FeedScan* scan, const char* bytes, size_t length) {
    int state = scan->state;
    for (size_t i = 0; i < length; ++i) {
        if (scan->left_out > 0) {
            --scan->left_out;
            scan->state = state;
            return {i, FEED_SCAN_STRAY};
        }
        if (state == SCAN_GROUND) {
            // Text is most of what programs write: ASCII straight to the next ESC or byte
            // from 0x80 on.
            size_t next = i;
            while (next < length && bytes[next] != static_cast<char>(ESC) &&
                   static_cast<unsigned char>(bytes[next]) < 0x80)
                ++next;
            keep_last_ascii(scan, bytes, i, next);
            if (next == length)
                break;
            i = next;
            if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
                if (read_character(scan, bytes, length, &i)) {
                    scan->state = state;
                    return {i, FEED_SCAN_STRAY};
                }
                continue;
            }
        }
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x20 || byte == DEL) {
            if (byte == CAN || byte == SUB) {
                state = SCAN_GROUND;
            } else if (byte == ESC) {
                if (state == SCAN_STRING) {
                    scan->state = SCAN_STRING_ESCAPE;
                    return {i, FEED_SCAN_STRING_ESCAPE};
                }
                state = SCAN_ESCAPE;
            } else if (state == SCAN_STRING_ESCAPE) {
                scan->state = state;
                return {i, FEED_SCAN_STRAY};
            } else if (byte == BEL && state == SCAN_STRING) {
                state = SCAN_GROUND;
            }
            // NUL and DEL the emulator drops wherever they come; any other control it
            // carries out, and a sequence around it goes on.
            continue;
        }
        switch (state) {
        case SCAN_ESCAPE:
            state = after_escape(scan, byte);
            if (byte == '8') {
                scan->state = state;
                return {i, FEED_SCAN_RESTORE};
            }
            break;
        case SCAN_CSI_LEADER:
            if (byte >= 0x3C && byte <= 0x3F) {
                scan->values[0] = PRIVATE; // CSI ? ... and the like: no SGR
                break;
            }
            state = SCAN_CSI;
            [[fallthrough]];
        case SCAN_CSI:
            if ((byte >= '0' && byte <= '9') || byte == ';' || byte == ':') {
                if (scan->excess) {
                    scan->state = state;
                    return {i, FEED_SCAN_EXCESS};
                }
                int& value = scan->values[scan->count - 1];
                if (byte >= '0' && byte <= '9') {
                    // The digits of the number, all at once.
                    int number = value < 0 ? 0 : value;
                    size_t end = i;
                    for (; end < length && bytes[end] >= '0' && bytes[end] <= '9'; ++end) {
                        number = number * 10 + (bytes[end] - '0');
                        if (number > VALUE_LIMIT)
                            number = VALUE_LIMIT;
                    }
                    if (value != PRIVATE)
                        value = number;
                    i = end - 1;
                } else if (scan->count == FEED_SCAN_ARGUMENTS) {
                    // The emulator would store this separator's argument past its array.
                    note_argument(scan);
                    scan->excess = true;
                    scan->state = state;
                    return {i, FEED_SCAN_EXCESS};
                } else {
                    note_argument(scan);
                    scan->more[scan->count - 1] = byte == ':';
                    scan->values[scan->count] = -1;
                    scan->more[scan->count] = false;
                    ++scan->count;
                }
            } else if (byte >= 0x3C && byte <= 0x3F) {
                state = SCAN_GROUND; // a leader after the leader spoils the sequence
            } else if (byte >= 0x20 && byte <= 0x2F) {
                state = SCAN_CSI_INTERMEDIATE;
            } else if (byte >= 0x40 && byte <= 0x7E) {
                state = SCAN_GROUND;
                bool touches = false;
                if (!scan->excess)
                    note_argument(scan);
                if (byte == 'b' && scan->values[0] != PRIVATE) {
                    scan->state = state;
                    return {i, FEED_SCAN_REPEAT};
                }
                if (byte == 'm' && scan->candidate && scan->values[0] != PRIVATE) {
                    walk(scan, 0, &touches);
                    if (touches) {
                        scan->state = state;
                        return {i, FEED_SCAN_STYLES};
                    }
                }
            } else if (byte >= 0x80) {
                state = SCAN_GROUND; // not part of any sequence: the emulator drops it
            }
            break;
        case SCAN_CSI_INTERMEDIATE:
            if (byte >= 0x30)
                state = SCAN_GROUND; // the final byte, or one that spoils the sequence
            break;
        case SCAN_STRING:
            break;
        case SCAN_STRING_ESCAPE:
            state = byte == '\\' ? SCAN_GROUND : after_escape(scan, byte);
            if (byte == '8') {
                scan->state = state;
                return {i, FEED_SCAN_RESTORE};
            }
            break;
        default:
            break;
        }
    }
    scan->state = state;
    return {length, FEED_SCAN_END};
}

int feed_scan_styles(const FeedScan* scan, int before) {
    bool touches = false;
    return walk(scan, before, &touches);
}

int feed_scan_repeat(const FeedScan* scan) {
    return scan->values[0] > 0 ? scan->values[0] : 1;
}
