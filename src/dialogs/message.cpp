// The message box: one line of text in a red double-framed box on the layout's message
// row, one key.
#include "dialogs/message.h"

#include <string_view>

#include "platform/terminal.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"
#include "textwin/text.h"
#include "textwin/window.h"

namespace {
// A failing keyboard shows at most this many boxes inside each other, then the program ends.
constexpr int MAX_ERROR_DEPTH = 2;
int error_depth = 0;
} // namespace

int message_read_key(int* scan) {
    for (;;) {
        // A failure may be left over from a paste read whole; it is told before waiting.
        if (!keyboard_take_read_failure()) {
            int key = read_key(scan);
            if (!keyboard_take_read_failure())
                return key;
        }
        // The box reads its own key through here: a keyboard that keeps failing ends the
        // program instead of opening boxes without end.
        if (error_depth >= MAX_ERROR_DEPTH) {
            terminal_request_shutdown();
            return read_key(scan);
        }
        error_depth++;
        show_message("Error reading keyboard");
        error_depth--;
    }
}

int show_message(const char* text) {
    int n = text_width(std::string_view(text));
    // The interior holds the text, a blank before it and two or three after it.
    const Layout& layout = layout_current();
    const LayoutRect rect =
        layout_centred(layout, 2 * ((n + 3) / 2) + 2, layout.message_row, layout.message_row);
    Window* box =
        window_create(rect.x0, rect.y0, rect.x1, rect.y1, 2, COLOR_WARNING, COLOR_WARNING);
    // Without a free window the box cannot be shown; the key is still read and returned,
    // so a question is answered "no" by anything but its own key.
    if (box != nullptr) {
        window_puts_at(box, 1, 0, text);
        window_open(box);
    }
    // A paste is text, never an answer: it is read whole and dropped, so that none of it
    // answers the box and none of it reaches the next reader cut.
    int key = message_read_key();
    while (keyboard_last_key_pasted() && !keyboard_shutdown_requested()) {
        keyboard_read_paste_rest();
        key = message_read_key();
    }
    if (box != nullptr) {
        window_close(box);
        window_delete(box);
    }
    return key;
}
