// The filter field of a panel: the text typed on the bottom border filters the panel at
// each key, names only (nothing is read from the file system), so that it keeps up with
// typing in the largest directory.
#include "shell/filter_field.h"

#include "fileops/wildcard.h"
#include "panels/draw.h"
#include "platform/keys.h"

std::function<bool(const char*)> filter_field_matcher(const std::string& text) {
    std::string pattern = "*" + text + "*";
    return [pattern](const char* name) { return wildcard_match(pattern, name); };
}

void filter_field_set(Panel* panel, const std::string& text) {
    panel_filter(panel, text, filter_field_matcher(text));
    draw_panel(panel);
    if (panel->bar_shown)
        show_cursor_bar(panel, 1);
}

void filter_field_open(Panel* panel) {
    panel->filter_typing = true;
    panel_draw_bottom_border(panel);
}

void filter_field_close(Panel* panel) {
    if (!panel->filter_typing)
        return;
    panel->filter_typing = false;
    panel_draw_bottom_border(panel);
}

namespace {

// The text without its last character (a UTF-8 sequence whole).
std::string without_last_character(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80)
        end--;
    return text.substr(0, end > 0 ? end - 1 : 0);
}

} // namespace

bool filter_field_key(Panel* panel, int code, const std::string& typed) {
    if (!typed.empty()) {
        filter_field_set(panel, panel->filter_text + typed);
        return true;
    }
    switch (code) {
    case KEY_CHAR_BACKSPACE:
    case KEY_CHAR_CTRL_BACKSPACE:
        filter_field_set(panel, without_last_character(panel->filter_text));
        return true;
    case KEY_CHAR_ENTER:
        filter_field_close(panel);
        return true;
    case KEY_CHAR_ESC:
        panel->filter_typing = false;
        filter_field_set(panel, "");
        return true;
    default:
        filter_field_close(panel);
        return false;
    }
}
