// The full-screen viewer: the title row (name, size, line, position), the document's rows
// and the viewer's own key bar, at any size of the screen; the boxes of the search and of
// Go to; the editor run on the file at the line shown. Nothing here waits for the file:
// the document reads on the worker and the loop waits for keys and its news together.
#include "fileops/viewer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "dialogs/box.h"
#include "dialogs/field.h"
#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "dialogs/text_box.h"
#include "dialogs/view_document.h"
#include "fileops/run.h"
#include "platform/keys.h"
#include "platform/quote.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"
#include "textwin/text.h"

namespace {

constexpr int POLL_MS = 50;            // a wait looks for Esc this often
constexpr int FIELD_BYTES = 255;       // the most a search or a Go to field takes
constexpr int PROGRESS_GRACE_MS = 300; // a wait shorter than this shows no box

// The key bar's labels, F1 to F10; F2 and F4 name what they change to.
const char* key_label(int key, const ViewDocument* doc) {
    switch (key) {
    case 0:
        return "Help";
    case 1:
        return doc->hex ? "" : doc->wrap ? "Unwrap" : "Wrap";
    case 2:
        return "Quit";
    case 3:
        return doc->hex ? "Text" : "Hex";
    case 4:
        return "Goto";
    case 5:
        return "Edit";
    case 6:
        return "Search";
    case 7:
        return doc->follow ? "Stop" : "Follow";
    case 9:
        return "Quit";
    default:
        return "";
    }
}

long long now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A count with its thousands grouped: 2,147,483,648 (the panels' form shortens large ones).
std::string grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(size_t(at), ",");
    return digits;
}

// The key bar on the window's last row, as the panels' bar looks.
void draw_key_bar(Window* window, const ViewDocument* doc) {
    const Layout& layout = layout_current();
    const int row = window->height - 1;
    std::string bar;
    for (int key = 0; key < 10; key++) {
        const int cells = layout.key_label_x[key + 1] - layout.key_label_x[key];
        const int room = key < 9 ? cells - 1 : cells;
        std::string label = std::to_string(key + 1) + key_label(key, doc);
        if (int(label.size()) > room)
            label.resize(size_t(std::max(room, 0)));
        label.resize(size_t(std::max(cells, 0)), ' ');
        bar += label;
    }
    window_set_attr(window, COLOR_KEY_LABEL);
    window_puts_at(window, 0, row, bar.c_str());
    for (int key = 0; key < 10; key++) {
        const int digits = key + 1 < 10 ? 1 : 2;
        const int x = layout.key_label_x[key];
        if (key == 0)
            window_put_attr(window, x, row, COLOR_KEY_NUMBER, digits);
        else
            window_put_attr(window, x - 1, row, COLOR_KEY_NUMBER, digits + 1);
    }
}

// The title row: the name at the left; the line, the position and the size at the right.
void draw_title(Window* window, ViewDocument* doc) {
    ViewStatus status = view_document_status(doc);
    std::string right;
    if (!status.note.empty())
        right += status.note + "  ";
    if (status.line_known)
        right += "Line " + grouped(status.line) + "  ";
    right += std::to_string(status.percent) + "%  " + grouped(status.size) +
             (status.decoding ? "+" : "") + " bytes" + (doc->follow ? "  following" : "") + " ";
    int width = window->width;
    int right_cells = text_width(right);
    if (right_cells > width - 10) {
        right = right.substr(0, text_fit(right, std::max(width - 10, 0)));
        right_cells = text_width(right);
    }
    std::string name = " " + fit_name(doc->name, std::max(width - right_cells - 2, 1));
    int name_cells = text_width(name);
    std::string row =
        name + std::string(size_t(std::max(width - name_cells - right_cells, 0)), ' ') + right;
    window_set_attr(window, COLOR_VIEWER_TITLE);
    window_puts_at(window, 0, 0, row.c_str());
    window_clear_eol(window, text_width(row), 0);
}

void draw_all(Window* window, ViewDocument* doc) {
    window_set_update(window, 0);
    int rows = std::max(window->height - 2, 1);
    view_document_draw(doc, window, 1, rows);
    draw_title(window, doc);
    draw_key_bar(window, doc);
    window_set_update(window, 1);
}

// A box of one row of words over a wait, shown once the wait has lasted a while.
struct WaitBox {
    Window* box = nullptr;
    long long started = now_ms();
    void show(const std::string& text) {
        if (box == nullptr && now_ms() - started < PROGRESS_GRACE_MS)
            return;
        int width = std::min(text_width(text) + 4, fit_box_room());
        if (box == nullptr) {
            box = box_create(width, 1, COLOR_BOX);
            if (box != nullptr)
                window_open(box);
        }
        if (box != nullptr) {
            window_set_attr(box, COLOR_BOX);
            window_clear(box);
            box_text(box, 2, 0, text);
        }
        screen_flush();
    }
    ~WaitBox() { box_end(box); }
};

// Waits for a job of the document until done() says it has ended, showing progress()
// after a while; Esc gives it up (stop()), F10 ends the program. False when given up.
template <typename Done, typename Progress, typename Stop>
bool wait_for(Done done, Progress progress, Stop stop) {
    WaitBox box;
    bool finished = false; // done() takes the result: it is asked until it says so, no more
    auto ended = [&] { return finished || (finished = done()); };
    for (;;) {
        if (ended())
            return true;
        box.show(progress());
        long long until = now_ms() + POLL_MS;
        while (now_ms() < until && !ended())
            usleep(2000);
        for (;;) {
            int scan = 0;
            int key = keyboard_poll_key(&scan);
            if (key == KEYBOARD_NO_KEY)
                break;
            if ((key == KEY_CHAR_ESC && !keyboard_last_key_pasted()) ||
                keyboard_shutdown_requested()) {
                stop();
                return false;
            }
            if (key == 0 && scan == KEY_SCAN_F10) {
                terminal_request_shutdown();
                stop();
                return false;
            }
        }
    }
}

// The search box: the text (or, in hex, the bytes), with or without case, and its
// direction, F2 and F3 changing them. False on Esc.
bool ask_search(ViewDocument* doc, std::string* text, bool* ignore_case, bool* backward) {
    const int width = std::min(60, fit_box_room());
    Window* box = box_create(width, 3, COLOR_BOX);
    if (box == nullptr)
        return false;
    const char* prompt = doc->hex ? "Search for the bytes (hex):" : "Search for:";
    auto draw_options = [&] {
        std::string options =
            doc->hex ? std::string("")
                     : std::string("F2 Case: ") + (*ignore_case ? "ignored" : "matched") + "   ";
        options += std::string("F3 Direction: ") + (*backward ? "backward" : "forward");
        window_set_attr(box, COLOR_BOX);
        window_clear_eol(box, 0, 2);
        box_text(box, 1, 2, options);
    };
    window_set_attr(box, COLOR_BOX);
    box_text(box, 1, 0, prompt);
    draw_options();
    window_open(box);
    int rc = edit_field(*text, 1, 1, FIELD_BYTES, box, [&](int scan) {
        if (scan == KEY_SCAN_F2 && !doc->hex)
            *ignore_case = !*ignore_case;
        else if (scan == KEY_SCAN_F3)
            *backward = !*backward;
        draw_options();
    });
    box_end(box);
    return rc == 0 && !text->empty();
}

// Runs the search and waits for it, its progress in a box; says so when nothing is found.
void run_search(Window* window, ViewDocument* doc, const ViewPattern& pattern, bool backward) {
    view_document_search(doc, pattern, backward);
    bool found = false;
    bool ended = wait_for([&] { return view_document_search_done(doc, &found); },
                          [&] {
                              uint64_t done, total;
                              view_document_search_progress(doc, &done, &total);
                              return "Searching " +
                                     std::to_string(std::min<uint64_t>(done * 100 / total, 100)) +
                                     "%   Esc stops";
                          },
                          [&] { view_document_search_stop(doc); });
    draw_all(window, doc);
    if (ended && !found)
        show_message("Not found");
}

// Go to: a line, an offset given as 0x..., or a percentage (N%). In hex, a plain number is
// an offset too.
void go_to(Window* window, ViewDocument* doc) {
    const int width = std::min(50, fit_box_room());
    Window* box = box_create(width, 3, COLOR_BOX);
    if (box == nullptr)
        return;
    window_set_attr(box, COLOR_BOX);
    box_text(box, 1, 0, doc->hex ? "Go to the offset:" : "Go to the line:");
    box_text(box, 1, 2, "0x offset in hex, or N% of the file");
    window_open(box);
    std::string typed;
    int rc = edit_field(typed, 1, 1, 40, box);
    box_end(box);
    if (rc != 0 || typed.empty())
        return;
    errno = 0;
    char* end = nullptr;
    bool hex_offset = typed.size() > 2 && typed[0] == '0' && (typed[1] == 'x' || typed[1] == 'X');
    unsigned long long value =
        strtoull(typed.c_str() + (hex_offset ? 2 : 0), &end, hex_offset ? 16 : 10);
    bool percent = end != nullptr && *end == '%' && end[1] == '\0';
    if (errno != 0 || end == typed.c_str() || (*end != '\0' && !percent)) {
        show_message("Type a line number, 0x and an offset, or N%");
        return;
    }
    uint64_t size = doc->shared->source.size.load();
    if (percent) {
        value = std::min<unsigned long long>(value, 100);
        view_document_show_offset(doc, size / 100 * value + size % 100 * value / 100);
        return;
    }
    if (hex_offset || doc->hex) {
        view_document_show_offset(doc, value);
        return;
    }
    view_document_goto_line(doc, value);
    int result = 0;
    bool ended = wait_for([&] { return view_document_goto_done(doc, &result); },
                          [&] { return std::string("Counting lines   Esc stops"); },
                          [&] { view_document_goto_stop(doc); });
    draw_all(window, doc);
    if (ended && result == ERANGE)
        show_message("The file has fewer lines");
    else if (ended && result != 0)
        show_message((std::string("Cannot read the file: ") + strerror(result)).c_str());
}

void show_keys() {
    show_text_box("Viewer keys", {"Up Down PgUp PgDn   a row, a page",
                                  "Home End            the start, the end (as the file is now)",
                                  "Left Right          sideways without wrap (Ctrl: 20 columns)",
                                  "F2                  wrap long lines, or cut them",
                                  "F4                  hex, or text",
                                  "F5                  go to a line, 0xOFFSET or N%",
                                  "F6                  the editor at the line shown",
                                  "F7                  search (F2 in the box: case; F3: direction)",
                                  "Shift-F7            the next match",
                                  "F8                  follow the end as the file grows",
                                  "Esc F3 F10          close the viewer"});
}

} // namespace

bool viewer_is_builtin(const std::string& viewer) {
    return viewer.find_first_not_of(" \t") == std::string::npos;
}

std::string viewer_editor_command(const std::string& editor, const std::string& quoted_name,
                                  uint64_t line) {
    std::string command = editor + " " + quoted_name;
    if (line == 0)
        return command;
    // The program's base name, from the command's first word.
    size_t start = editor.find_first_not_of(" \t");
    if (start == std::string::npos)
        return command;
    size_t end = editor.find_first_of(" \t", start);
    std::string program = editor.substr(start, end == std::string::npos ? end : end - start);
    size_t slash = program.rfind('/');
    if (slash != std::string::npos)
        program = program.substr(slash + 1);
    static const char* const TAKE_LINE[] = {"vi",    "vim",         "nvim",  "gvim", "nano",
                                            "emacs", "emacsclient", "micro", "kak"};
    for (const char* known : TAKE_LINE)
        if (program == known)
            return editor + " +" + std::to_string(line) + " " + quoted_name;
    return command;
}

void viewer_show(PanelPair* panels, int panel_dir_fd, const std::string& name,
                 const std::string& editor) {
    // A descriptor of the viewer's own: the panel's goes when it is read again (after F6's
    // editor), and its number may then name another directory or file.
    SystemFd own = panel_dir_fd >= 0 ? system_dup(panel_dir_fd) : SystemFd();
    const int dir_fd = own.valid() ? own.get() : panel_dir_fd;
    std::unique_ptr<ViewDocument> doc = view_document_open(dir_fd, name);
    if (doc->opened && doc->open_error != 0) {
        std::string why = doc->open_error == ENODEV ? " is not a regular file"
                                                    : std::string(": ") + strerror(doc->open_error);
        std::string text = fit_text("Cannot view ", name, why, fit_message_room());
        show_message(text.c_str());
        return;
    }
    Window* window =
        window_create_placed({LAYOUT_PLACE_SCREEN}, 0, COLOR_VIEWER_TEXT, COLOR_VIEWER_TEXT);
    if (window == nullptr)
        return;
    window_set_wrap(window, 0);
    window_open(window);
    window_cursor(window);
    window_cursor_visible(window, 0);
    ViewPattern pattern;
    bool have_pattern = false;
    bool ignore_case = true;
    bool backward = false;
    std::string typed;
    for (;;) {
        draw_all(window, doc.get());
        int scan = 0;
        MouseEvent mouse;
        int ch = message_read_input(&scan, &mouse, true, view_document_event_fd(doc.get()));
        if (keyboard_shutdown_requested())
            break;
        if (ch == KEY_WORK_EVENT) {
            view_document_take_events(doc.get());
            continue;
        }
        if (ch == 0 && scan == KEYBOARD_SCAN_RESIZED)
            continue;
        int rows = std::max(window->height - 2, 1);
        if (mouse.button != MOUSE_BUTTON_NONE) {
            if (mouse.button == MOUSE_WHEEL_UP || mouse.button == MOUSE_WHEEL_DOWN) {
                for (int i = 0; i < 3; i++)
                    view_document_key(doc.get(), 0,
                                      mouse.button == MOUSE_WHEEL_UP ? KEY_SCAN_UP : KEY_SCAN_DOWN,
                                      rows);
                continue;
            }
            LayoutHit hit = layout_hit(layout_current(), mouse.x, mouse.y);
            if (mouse.button != MOUSE_BUTTON_LEFT || hit.kind != LAYOUT_HIT_KEY_LABEL)
                continue;
            ch = 0;
            scan = KEY_SCAN_F1 + hit.key;
        }
        if (ch == KEY_CHAR_ESC || (ch == 0 && (scan == KEY_SCAN_F3 || scan == KEY_SCAN_F10)))
            break;
        if (ch == 0 && scan == KEY_SCAN_F1) {
            show_keys();
        } else if (ch == 0 && scan == KEY_SCAN_F5) {
            go_to(window, doc.get());
        } else if (ch == 0 && scan == KEY_SCAN_F8) {
            view_document_follow(doc.get(), !doc->follow);
        } else if (ch == 0 && (scan == KEY_SCAN_F7 || scan == KEY_SCAN_SHIFT_F1 + 6)) {
            if (scan == KEY_SCAN_F7 || !have_pattern) {
                if (!ask_search(doc.get(), &typed, &ignore_case, &backward))
                    continue;
                pattern.ignore_case = ignore_case && !doc->hex;
                if (doc->hex && !view_pattern_parse_hex(typed, &pattern.bytes)) {
                    show_message("Type the bytes in hex, as 1b 5b 32 4a");
                    continue;
                }
                if (!doc->hex)
                    pattern.bytes = typed;
                have_pattern = true;
            }
            run_search(window, doc.get(), pattern, backward);
        } else if (ch == 0 && scan == KEY_SCAN_F6) {
            if (editor.empty() || panels == nullptr)
                continue;
            // The line the editor opens at: the count is waited for where it has not got
            // there yet (Esc: the editor opens without it).
            uint64_t line = 0;
            ViewSource& source = doc->shared->source;
            if (!view_source_decodes(source.format)) {
                wait_for([&] { return view_document_line(doc.get(), &line); },
                         [] { return std::string("Counting lines   Esc stops"); }, [] {});
            }
            uint64_t top = doc->top;
            bool hex = doc->hex;
            bool wrap = doc->wrap;
            std::string command =
                viewer_editor_command(editor, shell_quote_name(name, ShellKind::POSIX), line);
            run_command(command, panels, "", false, RunShell::SYSTEM);
            // The file as the editor left it, from the same place.
            doc = view_document_open(dir_fd, name);
            doc->hex = hex;
            doc->wrap = wrap;
            view_document_show_offset(doc.get(), top);
            window_open(window);
            window_cursor(window);
            window_cursor_visible(window, 0);
        } else {
            view_document_key(doc.get(), ch, scan, rows);
        }
    }
    window_close(window);
    window_delete(window);
}
