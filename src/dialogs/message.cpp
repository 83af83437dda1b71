// The message box: one line of text in a red double-framed box on the layout's message
// row, one key.
#include "dialogs/message.h"

#include <string_view>
#include <vector>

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

// The answers a text ends in, "(y/n)" or "(Yes/No/All)": each one's cells, from the first
// cell of the text, and the key it stands for. None where the text ends otherwise.
struct Answer {
    int first_cell;
    int cells;
    int key;
};

std::vector<Answer> answers_of(std::string_view text) {
    std::vector<Answer> answers;
    const size_t open = text.rfind('(');
    if (open == std::string_view::npos || text.size() < open + 3 || text.back() != ')')
        return answers;
    int cell = text_width(text.substr(0, open + 1));
    const std::string_view inside = text.substr(open + 1, text.size() - open - 2);
    size_t start = 0;
    for (;;) {
        const size_t slash = inside.find('/', start);
        const std::string_view word = inside.substr(start, slash - start);
        for (char c : word) {
            if ((c < 'a' || c > 'z') && (c < 'A' || c > 'Z'))
                return {};
        }
        if (word.empty())
            return {};
        answers.push_back({cell, static_cast<int>(word.size()), word[0] | 32});
        cell += static_cast<int>(word.size()) + 1;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return answers.size() >= 2 ? answers : std::vector<Answer>{};
}

// The key of the answer that covers the cell, 0 where none does.
int answer_at(const std::vector<Answer>& answers, int cell) {
    for (const Answer& answer : answers) {
        if (cell >= answer.first_cell && cell < answer.first_cell + answer.cells)
            return answer.key;
    }
    return 0;
}

} // namespace

int message_answer_at(std::string_view text, int cell) {
    return answer_at(answers_of(text), cell);
}

int message_read_key(int* scan, bool resize_ends_wait) {
    return message_read_input(scan, nullptr, resize_ends_wait);
}

int message_read_input(int* scan, MouseEvent* mouse, bool resize_ends_wait, int event_fd) {
    for (;;) {
        // A failure may be left over from a paste read whole; it is told before waiting.
        if (!keyboard_take_read_failure()) {
            int key = resize_ends_wait ? read_key_or_resize(scan, mouse, event_fd)
                                       : read_key_or_event(scan, mouse, event_fd);
            if (!keyboard_take_read_failure())
                return key;
        }
        // The box reads its own key through here: a keyboard that keeps failing ends the
        // program instead of opening boxes without end.
        if (error_depth >= MAX_ERROR_DEPTH) {
            terminal_request_shutdown();
            return read_key_or_mouse(scan, mouse);
        }
        error_depth++;
        show_message("Error reading keyboard");
        error_depth--;
    }
}

int show_message(const char* text) {
    int n = text_width(std::string_view(text));
    // The interior holds the text, a blank before it and two or three after it.
    const LayoutPlace place = {LAYOUT_PLACE_MESSAGE, 0, 2 * ((n + 3) / 2) + 2};
    Window* box = window_create_placed(place, 2, COLOR_WARNING, COLOR_WARNING);
    // Without a free window the box cannot be shown; the key is still read and returned,
    // so a question is answered "no" by anything but its own key.
    if (box != nullptr) {
        window_puts_at(box, 1, 0, text);
        window_open(box);
    }
    // A paste is text, never an answer: it is read whole and dropped, so that none of it
    // answers the box and none of it reaches the next reader cut. A click answers only on
    // an answer.
    const std::vector<Answer> answers = box != nullptr ? answers_of(text) : std::vector<Answer>{};
    int key = 0;
    for (;;) {
        MouseEvent mouse;
        key = message_read_input(nullptr, answers.empty() ? nullptr : &mouse);
        if (mouse.button != MOUSE_BUTTON_NONE) {
            // The box's place now: a resize may have centred it again.
            const int hit = answer_at(answers, mouse.x - (box->x0 + 1));
            if (mouse.button == MOUSE_BUTTON_LEFT && mouse.y == box->y0 && hit != 0) {
                key = hit;
                break;
            }
            continue;
        }
        if (!keyboard_last_key_pasted() || keyboard_shutdown_requested())
            break;
        keyboard_read_paste_rest();
    }
    if (box != nullptr) {
        window_close(box);
        window_delete(box);
    }
    return key;
}
