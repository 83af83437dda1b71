// The scanner of what the emulator is fed: the SGR sequences it stops at for dim and
// invisible, the styles each leaves, the arguments past the emulator's limit and the stray
// controls at a string's end, over output cut into pieces anywhere.
#include "textwin/feed_scan.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Scans pieces in order from no styles; returns its stops as text: the styles after
// each SGR stop ("1": dim, "3": dim and invisible), "e" for each ESC held back inside a
// string, "r" with the times and the character for each REP, "8" for each ESC 8, "x" for
// each byte left out.
std::string stops(const std::vector<std::string>& pieces) {
    // One scanner serves all the pieces, since it has to remember a sequence or a character that
    // is cut off at the end of one and goes on in the next.
    FeedScan scan;
    // Bit 1 is dim and bit 2 invisible. The scanner is handed the styles so far and returns the
    // new ones, so the running value is kept here.
    int styles = 0;
    std::string seen;
    for (const std::string& piece : pieces) {
        size_t from = 0;
        while (from < piece.size()) {
            const FeedScanResult found =
                feed_scan_next(&scan, piece.data() + from, piece.size() - from);
            if (found.stop == FEED_SCAN_END) {
                // The end is reported only when nothing is left to stop at, so the offset has to
                // cover all the remaining bytes.
                EXPECT_EQ(found.offset, piece.size() - from);
                break;
            }
            // The offset counts from where this call began, not from the start of the piece.
            const size_t at = from + found.offset;
            if (!seen.empty())
                seen += " ";
            if (found.stop == FEED_SCAN_STYLES) {
                EXPECT_EQ(piece[at], 'm');
                // Asked while the scanner still stands at the sequence's final byte; the arguments
                // belong to the sequence just read.
                styles = feed_scan_styles(&scan, styles);
                seen += std::to_string(styles);
            } else if (found.stop == FEED_SCAN_REPEAT) {
                EXPECT_EQ(piece[at], 'b');
                // The last character may take several bytes, such as E4 B8 80, so it is copied by
                // its size. Before any character the size is 0 and only the count shows: "r1" for
                // a REP of 0, which counts as 1.
                seen += "r" + std::to_string(feed_scan_repeat(&scan)) +
                        std::string(scan.last, static_cast<size_t>(scan.last_size));
            } else if (found.stop == FEED_SCAN_RESTORE) {
                EXPECT_EQ(piece[at], '8');
                seen += "8";
            } else if (found.stop == FEED_SCAN_STRING_ESCAPE) {
                EXPECT_EQ(piece[at], '\x1b');
                seen += "e";
            } else {
                seen += "x";
            }
            // The byte stopped at has been dealt with, so scanning goes on just behind it; this
            // also makes each round advance.
            from = at + 1;
        }
    }
    return seen;
}

struct ScanCase {
    const char* name;
    // Each piece is scanned by calls of its own, so where a text is divided is part of the case.
    std::vector<std::string> pieces;
    const char* stops;
};

TEST(FeedScan, StopsWhereTheEmulatorsFeedChanges) {
    // Sixteen arguments without a final letter, the second of them the 2 for dim. Adding "m" gives
    // one stop with styles 1. Adding ";8m" leaves out the ";" and the "8" as past the limit, and
    // the result is still 1, not 3. substr(1) drops the ESC so that other bytes can stand between
    // it and the "[".
    const std::string sixteen = "\x1b[1;2;1;1;1;1;1;1;1;1;1;1;1;1;1;1";
    // Some traces: 2;8 sets both styles (3) and 22 then takes dim away (2). In ";8" the empty
    // first argument is a 0, so dim is reset before invisible is set (2). The 2 in 38;5;2 is a
    // colour number and makes no stop, while the one after 38;5;100 is dim. Literals are split
    // where a hex escape would swallow the next digit, and those with a NUL inside are given a
    // length, as they would otherwise end there.
    const ScanCase cases[] = {
        {"plain text", {"hello, world\r\n"}, ""},
        {"colours only", {"\x1b[31mred\x1b[0m \x1b[1;44mx\x1b[m"}, ""},
        {"dim", {"\x1b[2mdim"}, "1"},
        {"invisible", {"\x1b[8m"}, "2"},
        {"both, then normal intensity", {"\x1b[2;8m", "\x1b[22m"}, "3 2"},
        {"visible again", {"\x1b[8;2m\x1b[28m"}, "3 1"},
        {"a reset before dim", {"\x1b[2m\x1b[0;2m\x1b[;8m"}, "1 1 2"},
        {"reset after dim in one sequence", {"\x1b[2;0m"}, "0"},
        {"a font selected", {"\x1b[2m\x1b[11m"}, "1 1"},
        {"the 2 and 8 of colours", {"\x1b[38;5;2m\x1b[48;2;8;2;8m\x1b[38:2:2:8:2m"}, ""},
        {"after a colour", {"\x1b[38;5;100;2m"}, "1"},
        {"sub-arguments", {"\x1b[4:2m\x1b[58:2:8:2:8m"}, ""},
        {"the underline colour with semicolons", {"\x1b[58;2;8;2;2m"}, ""},
        {"cut anywhere", {"\x1b", "[", "2", "2", "m\x1b[", "8", "m"}, "0 2"},
        {"a private sequence", {"\x1b[?2m\x1b[>8m"}, ""},
        {"an intermediate", {"\x1b[2 m\x1b[8$m"}, ""},
        {"a leader after an argument spoils it", {"\x1b[2?m"}, ""},
        {"a control inside is carried out", {"\x1b[2\r\nm"}, "1"},
        {"CAN and SUB cancel", {"\x1b[2\x18m\x1b[8\x1am"}, ""},
        {"ESC starts over", {"\x1b[8\x1b[2m"}, "1"},
        {"ESC in a string starts a sequence", {"\x1b]0;\x1b[2m\x07", "\x1bP\x1b\\\x1b[8m"}, "e 1 e 3"},
        {"a string ended by BEL", {"\x1b]2;[2m\x07\x1b[8m"}, "2"},
        {"an escape with an intermediate", {"\x1b(B\x1b[2m"}, "1"},
        {"two-byte escapes",
         {"\x1b"
          "7\x1b"
          "8\x1b[2m"},
         "8 1"},
        {"NUL and DEL are dropped",
         {std::string("\x1b[\x7f"
                      "2\0m",
                      6)},
         "1"},
        {"a control between a string's ESC and its end is left out",
         {std::string("\x1b]0;a\x1b\0\\", 8), "\x1bP\x1b\r\x7f\x07\\\x1b[2m"},
         "e x e x x x 1"},
        {"and so in pieces", {"\x1b]0;a\x1b", std::string(1, '\0'), "\\\x1b[8m"}, "e x 2"},
        {"CAN after a string's ESC cancels it", {"\x1b]0;\x1b\x18\x1b[2m"}, "e 1"},
        {"a huge number", {"\x1b[99999999999999999999;2m"}, "1"},
        {"sixteen arguments", {sixteen + "m"}, "1"},
        {"seventeen", {sixteen + ";8m"}, "x x 1"},
        {"past the limit in pieces", {sixteen, ";", "8:", "1", "m"}, "x x x x 1"},
        {"past the limit in a private sequence",
         {"\x1b[?1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1h"},
         "x x"},
        {"a CSI begun after an escape's intermediate", {"\x1b(" + sixteen.substr(1) + ";8m"}, "x x 1"},
        {"after bytes the escape skips",
         {std::string("\x1b\xee\0\xff", 4) + sixteen.substr(1) + ";8m"},
         "x x 1"},
        {"a leader after digits spoils a private sequence", {"\x1b[?1?;;;;;;;;;;;;;;;;;;;;2m"}, ""},
        {"ESC _, ESC ^ and ESC X begin no string", {"\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\"}, ""},
        {"a C1 control in UTF-8 is left out", {"a\xc2\x86"
                                               "b\xc2\xa0\xc2\x9f"},
         "x x x x"},
        {"a C2 that its second byte does not follow at once",
         {"\xc2\r\xc2\x1b[m\xc2\xff\xc2", "\xe4\xb8\r\xf0\x9f\x98\x1b[m"},
         "x x x x"},
        {"a character cut short by text is read on", {"\xe4\xb8" "a\x80\xe4"}, ""},
        {"a C2 before another C2 or text", {"\xc2\xc2\xc2" "a"}, "x x x"},
        {"a REP repeats the last character",
         {"ab\x1b[3b\xe4\xb8\x80\x1b[b\r\x1b[1m\x1b[2b"},
         "r3b r1\xe4\xb8\x80 r2\xe4\xb8\x80"},
        {"a REP before any character", {"\x1b[0b"}, "r1"},
        {"a private REP is none", {"\x1b[?5b\x1b[5 b"}, ""},
        {"ESC 8, also after a string's ESC and after other bytes",
         {"\x1b"
          "8\x1b]0;a\x1b"
          "8\x1b#8\x1b\xff"
          "8"},
         "8 e 8 8 8"},
        {"the next sequence counts anew", {sixteen + ";1m\x1b[1;2m"}, "x x 1 1"},
    };
    // A mismatch does not end the loop, so one run reports every failing case by its name.
    for (const ScanCase& c : cases)
        EXPECT_EQ(stops(c.pieces), c.stops) << c.name;
}

} // namespace
