// The centred boxes of the file operations: made, written, taken away, and asked a
// yes-or-no question.
#include "dialogs/box.h"

#include <algorithm>

#include "dialogs/message.h"
#include "platform/keys.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"

namespace {

constexpr int MAX_BOX_WIDTH = 1000; // the widest interior the window manager makes

// y, Y and Enter are yes; every other key, extended keys included, is no.
bool answer_is_yes(int key) {
    return (key | 32) == 'y' || key == KEY_CHAR_ENTER;
}

} // namespace

Window* box_create(int width, int rows, int attr) {
    const LayoutPlace place = {LAYOUT_PLACE_CENTRED, 0, std::min(width, MAX_BOX_WIDTH), rows};
    Window* box = window_create_placed(place, 2, attr, attr);
    if (box != nullptr)
        window_set_wrap(box, 0);
    return box;
}

void box_text(Window* box, int column, int row, const std::string& text) {
    if (box != nullptr)
        window_puts_at(box, std::max(0, column), row, text.c_str());
}

void box_end(Window* box) {
    if (box == nullptr)
        return;
    window_close(box);
    window_delete(box);
}

bool box_confirm(Window* box) {
    if (box == nullptr)
        return false;
    window_open(box);
    int key = message_read_key();
    box_end(box);
    return answer_is_yes(key);
}
