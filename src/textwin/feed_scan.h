// Reads terminal output, piece by piece, as our emulator (libvterm) parses it, to find
// what must change on its way in: the SGR sequences that set what the emulator's cells do
// not keep (dim, invisible), the arguments of a CSI past the sixteen that it holds, which
// would write past its own array, the ESC \ that ends a string, which it would read past
// the bytes it was given unless both come in one write, the bytes of text that it would
// read as a character moving the cursor left, and the REP, which it carries out unsafely.
// A pure scanner.
#pragma once

#include <cstddef>

// The styles that the emulator's cells keep in their font number (SGR 10 to 19), which
// no terminal we know shows.
enum FeedExtraStyle { FEED_EXTRA_DIM = 1, FEED_EXTRA_INVISIBLE = 2 };

// The arguments of one CSI sequence that the emulator holds.
constexpr int FEED_SCAN_ARGUMENTS = 16;
// The longest character the emulator reads: UTF-8 of up to six bytes.
constexpr int FEED_SCAN_CHARACTER = 6;

// Where a scan stands between two pieces, and the arguments of the CSI it reads.
struct FeedScan {
    int state = 0;
    bool excess = false;                  // the CSI's arguments went past the emulator's limit
    bool candidate = false;               // an argument of the CSI may be a style of ours or a font
    int count = 0;                        // arguments read so far, the one being read included
    int values[FEED_SCAN_ARGUMENTS] = {}; // -1 for an argument without digits
    bool more[FEED_SCAN_ARGUMENTS] = {};  // a colon follows: the next is its sub-argument
    int left_out = 0;                     // bytes after a stop that are left out too
    // The screen is one column wide (set by the caller before each piece): the emulator
    // would write a wide character past its row, so every byte of text from 0x80 on is
    // left out (also those that would complete a character begun before).
    bool narrow = false;
    // The last character of text, which a REP repeats (none: size 0).
    char last[FEED_SCAN_CHARACTER] = {};
    int last_size = 0;
};

enum FeedScanStop {
    FEED_SCAN_END,    // nothing to change up to the end of the piece
    FEED_SCAN_STYLES, // the final byte of an SGR that sets or clears dim or invisible, or
                      // selects a font: the styles change with it (feed_scan_styles)
    FEED_SCAN_EXCESS, // a byte of a CSI's arguments past the limit: it is left out
    // The emulator reads the backslash of ESC \ that ends a string (OSC, DCS and the like)
    // wrongly unless the ESC came just before it in the same write: it takes the string
    // to end before it began, and copies what follows the backslash, past the bytes it
    // was given, into the string. So:
    FEED_SCAN_STRING_ESCAPE, // an ESC inside a string: it is held back, and written
                             // together with the byte that follows it
    FEED_SCAN_STRAY,         // NUL, DEL or another control after such an ESC: it is left
                             // out (the emulator would take the ESC as written before it).
                             // So are the bytes of a C1 control written in UTF-8 (U+0080
                             // to U+009F, which the emulator prints as a character of one
                             // column to the left), a C2 that its second byte does not
                             // follow at once (the emulator might complete it later, even
                             // to such a control), and on a narrow screen every byte of
                             // text from 0x80 on.
    FEED_SCAN_RESTORE,       // the 8 of ESC 8, which gives the cursor back the place saved
                             // with ESC 7: the emulator does not keep it on a screen made
                             // smaller since, so the place is checked after it
    FEED_SCAN_REPEAT,        // the final byte of a REP (CSI n b): it is left out, the CSI
                             // cancelled, and the last character written n times instead
                             // (feed_scan_repeat). The emulator's own REP loops for ever
                             // after a character of no width, and writes past the row after
                             // a wide one in the last column.
};

struct FeedScanResult {
    size_t offset; // of the byte the stop is about; the piece's length at FEED_SCAN_END
    FeedScanStop stop;
};

// Scans bytes from where the last call stopped, up to the first stop (the scan then
// stands after that byte) or the end.
FeedScanResult feed_scan_next(FeedScan* scan, const char* bytes, size_t length);

// The extra styles after the SGR of a FEED_SCAN_STYLES stop, from the styles before it.
int feed_scan_styles(const FeedScan* scan, int before);

// How many times the REP of a FEED_SCAN_REPEAT stop repeats the last character (scan->last).
int feed_scan_repeat(const FeedScan* scan);
