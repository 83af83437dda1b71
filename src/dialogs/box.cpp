// The centred boxes of the file operations: made, written, taken away, and asked a
// yes-or-no question.
#include "dialogs/box.h"

#include <algorithm>

#include "shell/keyboard.h"

namespace {

constexpr int BOX_TOP = 6;
constexpr int MAX_BOX_WIDTH = 1000; // the widest interior the window manager makes

// y, Y and Enter are yes; every other key, extended keys included, is no.
bool answer_is_yes(int key) {
    return (key | 32) == 'y' || key == 13;
}

} // namespace

Window* box_create(int width, int rows, int attr) {
    int half = std::min(width, MAX_BOX_WIDTH) / 2;
    Window* box = window_create(40 - half, BOX_TOP, 39 + half, BOX_TOP + rows - 1, 2, attr, attr);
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
    int key = read_key();
    box_end(box);
    return answer_is_yes(key);
}
