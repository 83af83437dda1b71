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

bool box_confirm(Window* box, int column, int row, const std::string& words) {
    if (box == nullptr)
        return false;
    const std::string question = words.empty() ? BOX_YES_NO : words + " " + BOX_YES_NO;
    column = std::max(0, column);
    box_text(box, column, row, question);
    window_open(box);
    int key = 0;
    for (;;) {
        MouseEvent mouse;
        key = message_read_input(nullptr, &mouse);
        if (mouse.button == MOUSE_BUTTON_NONE)
            break;
        // The box's place now: a resize may have centred it again.
        const int hit = message_answer_at(question, mouse.x - (box->x0 + column));
        if (mouse.button == MOUSE_BUTTON_LEFT && mouse.y == box->y0 + row && hit != 0) {
            key = hit;
            break;
        }
    }
    box_end(box);
    return answer_is_yes(key);
}
