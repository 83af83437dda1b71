// Shortening names for the boxes: the room a box has on the screen and the cut with the
// pointer glyph (a name loses its tail, a path its head).
#include "dialogs/fit.h"

#include "textwin/glyphs.h"
#include "textwin/layout.h"
#include "textwin/screen.h"
#include "textwin/text.h"

namespace {

// The layout of the screen as large as it is now.
Layout screen_layout() {
    int cols = 0;
    int rows = 0;
    screen_size(&cols, &rows);
    return layout_compute(cols, rows);
}

} // namespace

int fit_message_room() {
    const int room = screen_layout().message_room;
    return room > 1 ? room : 1;
}

int fit_box_room() {
    const int room = screen_layout().box_room;
    return room > 1 ? room : 1;
}

std::string fit_name(const std::string& name, int cells) {
    if (text_width(name) <= cells)
        return name;
    if (cells < 1)
        return glyph::RIGHT_POINTER;
    std::string shown = name.substr(0, text_fit(name, cells - 1));
    shown += glyph::RIGHT_POINTER;
    return shown;
}

std::string fit_text(const std::string& before, const std::string& name, const std::string& after,
                     int cells) {
    const int words = text_width(before) + text_width(after);
    return before + fit_name(name, cells - words) + after;
}

std::string fit_path(const std::string& path, int cells) {
    if (text_width(path) <= cells)
        return path;
    if (cells < 1)
        return glyph::LEFT_POINTER;
    size_t start = 0;
    while (start < path.size() && text_width(std::string_view(path).substr(start)) > cells - 1)
        start = text_next(path, start);
    return glyph::LEFT_POINTER + path.substr(start);
}

std::string fit_text_path(const std::string& before, const std::string& path,
                          const std::string& after, int cells) {
    const int words = text_width(before) + text_width(after);
    return before + fit_path(path, cells - words) + after;
}
