// Fuzzing what a child program may write: any bytes, cut into pieces of any size, with
// the terminal resized between any two, pass through the emulator into the screen model
// and out again, and every stop of the feed's scanner lies inside the piece it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "textwin/feed_scan.h"
#include "textwin/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (screen_init_detached(40, 12), true);
    (void)started;
    const char* bytes = reinterpret_cast<const char*>(data);
    FeedScan scan;
    screen_passthrough_begin();
    size_t at = 0;
    while (at < size) {
        if (data[at] == 0xFF && size - at >= 3) {
            // The terminal is resized while the child writes: 0xFF, columns, rows.
            screen_resize(1 + data[at + 1] % 160, 1 + data[at + 2] % 60);
            at += 3;
            continue;
        }
        // Each piece's first byte gives its length, as reads from a terminal come.
        size_t piece = 1 + data[at] % 24;
        if (piece > size - at)
            piece = size - at;
        for (size_t from = 0; from < piece;) {
            const FeedScanResult found = feed_scan_next(&scan, bytes + at + from, piece - from);
            if (found.offset > piece - from)
                abort();
            if (found.stop == FEED_SCAN_END)
                break;
            if (found.offset == piece - from)
                abort(); // a stop is about a byte of the piece
            const int styles = feed_scan_styles(&scan, 3);
            if (styles < 0 || styles > 3)
                abort();
            from += found.offset + 1;
        }
        screen_passthrough_feed(bytes + at, piece);
        at += piece;
    }
    screen_passthrough_end();
    screen_repaint();
    screen_discard_output();
    return 0;
}
