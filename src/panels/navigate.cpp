// Moving a panel into and out of directories with its saved positions, to another drive
// chosen in a small window, and hiding and showing both panels.
#include "panels/navigate.h"

#include <cerrno>

#include "dialogs/message.h"
#include "panels/cursor.h"
#include "panels/draw.h"
#include "panels/drive_box.h"
#include "panels/info.h"
#include "platform/drives.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"

namespace {

constexpr int DRIVE_BOX_WIDTH = 23;  // interior cells of the drive box
constexpr int DRIVE_LETTERS_ROW = 2; // the box's row of the letters that map somewhere

// The drive letter a left click names, where it lands on one of the letters shown from
// screen column x, row y; 0 for any other click.
int clicked_letter(const MouseEvent& mouse, const std::string& letters, int x, int y) {
    const int at = mouse.x - x;
    if (mouse.button != MOUSE_BUTTON_LEFT || mouse.y != y || at < 0 ||
        at >= static_cast<int>(letters.size()))
        return 0;
    const char letter = letters[static_cast<size_t>(at)];
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// The user's path of the panel's host path, on the panel's own drive where the host path
// lies under it (so entering a directory never changes the drive letter).
void path_from_host(Panel* panel) {
    paths_from_host(panel->path_style, panel->host_path, panel->path, &panel->path);
}

// Brings host_path in line with path when something set path alone (Ctrl-\, start-up).
// A path that still names host_path keeps it, so that names holding a backslash survive.
// In the POSIX style the two are one.
void host_from_path(Panel* panel) {
    if (panel->path_style == PATH_STYLE_POSIX) {
        panel->host_path = panel->path;
        return;
    }
    std::string expected;
    if (!panel->host_path.empty() && !panel->path.empty() &&
        drives_path_on_drive(panel->path[0], panel->host_path, &expected)) {
        std::string shown = panel->path;
        while (shown.size() > 3 && shown.back() == '\\')
            shown.pop_back();
        if (expected == shown) {
            panel->path = shown;
            return;
        }
    }
    std::string host;
    drives_to_host(panel->path, &host); // empty where the drive maps nowhere
    panel->host_path = host;
    if (!host.empty())
        path_from_host(panel);
}

// After a drive choice: the panel is shown, and the other panel's information window that
// lay over it is closed.
void show_chosen_panel(PanelPair* panels, int side) {
    Panel* panel = &panels->sides[side];
    if (!panel->visible) {
        window_open(panel->frame_window);
        window_open(panel->list_window);
        panel->visible = true;
    }
    if (panels->sides[1 - side].info_window != nullptr)
        toggle_info(&panels->sides[1 - side], 1 - side);
}

// Writes the title row of the panel in the plain attribute.
void write_title(Panel* panel) {
    std::string title = make_title(panel);
    window_set_attr(panel->frame_window, COLOR_PANEL);
    window_puts_at(panel->frame_window, 0, 0, title.c_str());
}

// The mapped letters, A to Z.
std::string mapped_letters() {
    std::string letters;
    for (char letter = 'A'; letter <= 'Z'; letter++)
        if (!drives_host_root(letter).empty())
            letters += letter;
    return letters;
}

} // namespace

std::string drive_letters_text(int width) {
    std::string letters = mapped_letters();
    std::string spaced;
    for (char letter : letters) {
        if (!spaced.empty())
            spaced += ' ';
        spaced += letter;
    }
    if (static_cast<int>(spaced.size()) <= width)
        return spaced;
    if (static_cast<int>(letters.size()) <= width)
        return letters;
    std::string runs;
    for (size_t i = 0; i < letters.size();) {
        size_t end = i;
        while (end + 1 < letters.size() && letters[end + 1] == letters[end] + 1)
            end++;
        if (end - i >= 2) {
            runs += letters[i];
            runs += '-';
            runs += letters[end];
        } else {
            runs.append(letters, i, end - i + 1);
        }
        i = end + 1;
    }
    return runs;
}

void switch_to_panel(PanelPair* panels, int side) {
    activate_panel(panels, side);
    Panel* panel = &panels->sides[side];
    paths_set_current_at(panel->path_style, panel->path, panel->host_path, panel->directory_fd);
}

namespace {

// Reads the panel's directory at `next` and draws what came of it: the new listing, or
// the panel saying it is reading, or (it cannot be read) the message, the panel staying
// where it was. enter and climb as panel_read_place.
void read_and_draw(Panel* panel, const PanelPlace& next, bool enter, bool climb) {
    bool reread = next.path == panel->path && next.host_path == panel->host_path;
    int result = panel_read_place(panel, next, enter, climb);
    if (result < 0) {
        show_message(PANEL_CANNOT_ACCESS_TEXT);
        if (!reread)
            return;
    }
    draw_panel(panel);
    write_title(panel);
}

// Moves the panel as change_directory does from the place `from`, without the highlight
// of the active panel. Another directory is entered only when it can be read and
// searched; otherwise the panel stays where it stands, listing and marks and all. A parent
// that has vanished too gives way to its own parent that exists.
void enter_directory(Panel* panel, const PanelPlace& from, const std::string& name) {
    // The new place is worked out on the panel's own fields, which then go back.
    PanelPlace stands = panel_place(panel);
    panel_set_place(panel, from);
    std::string left; // going up: the directory left, where the bar goes in its parent
    if (name == "..") {
        host_from_path(panel);
        const std::string below = panel->host_path;
        go_to_parent(panel);
        if (!below.empty() && panel->host_path != below)
            system_split_path(below, nullptr, &left);
    } else {
        if (!name.empty()) {
            panel->saved_depth += 1;
            if (panel->saved_depth < PANEL_SAVED_LEVELS) {
                panel->saved_positions[panel->saved_depth].cursor_row = panel->cursor_row;
                panel->saved_positions[panel->saved_depth].top = panel->top;
            }
            host_from_path(panel);
            if (!panel->host_path.empty()) {
                if (panel->host_path.back() != '/')
                    panel->host_path += '/';
                panel->host_path += name;
                path_from_host(panel);
            } else {
                if (panel->path.back() != '\\')
                    panel->path += '\\';
                panel->path += name;
            }
        } else {
            host_from_path(panel);
        }
        panel->top = 0;
        panel->cursor_row = 0;
    }
    PanelPlace next = panel_place(panel);
    next.cursor_name = left;
    panel_set_place(panel, stands);
    bool moved = next.path != stands.path || next.host_path != stands.host_path;
    if (name.empty() && !moved) {
        // Ctrl-R: the directory read again in place, the marks of the names still there kept
        // and the bar on its entry.
        if (read_directory(panel) != 0)
            show_message(PANEL_CANNOT_ACCESS_TEXT);
        draw_panel(panel);
        write_title(panel);
        return;
    }
    read_and_draw(panel, next, moved, !moved || name == "..");
}

// True when path names a directory inside the directory parent (host paths).
bool host_path_below(const std::string& path, const std::string& parent) {
    std::string holder;
    system_split_path(path, &holder, nullptr);
    return !parent.empty() && holder == parent && path != parent;
}

} // namespace

void change_directory(PanelPair* panels, const std::string& name) {
    Panel* panel = panels_active(panels);
    PanelPlace from = panel_place(panel);
    if (panel_waiting(panel)) {
        // While it reads, the panel takes Ctrl-PgUp alone: it gives the read up and goes to
        // the parent of the directory it waited for, which is where it stands when that was
        // one being entered.
        if (name != "..")
            return;
        from = panel_waited_place(panel);
        panel_give_up(panel);
        if (host_path_below(from.host_path, panel->host_path)) {
            switch_to_panel(panels, panels->active);
            return;
        }
    }
    enter_directory(panel, from, name);
    switch_to_panel(panels, panels->active);
}

bool go_to_host_directory(PanelPair* panels, const std::string& host,
                          const std::string& cursor_name) {
    Panel* panel = panels_active(panels);
    std::string path;
    if (!paths_from_host(panel->path_style, host, panel->path, &path))
        return false;
    PanelPlace next = panel_place(panel);
    if (host_path_below(next.host_path, host))
        system_split_path(next.host_path, nullptr, &next.cursor_name);
    if (!cursor_name.empty())
        next.cursor_name = cursor_name;
    next.path = path;
    next.host_path = host;
    next.top = 0;
    next.cursor_row = 0;
    next.saved_depth = -1;
    bool arrived = panel_read_place(panel, next, true, false) >= 0;
    if (!arrived)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    draw_panel(panel);
    write_title(panel);
    switch_to_panel(panels, panels->active);
    return arrived;
}

void go_to_root(PanelPair* panels) {
    Panel* panel = panels_active(panels);
    if (paths_is_top(panel->path_style, panel->path))
        return;
    PanelPlace next = panel_place(panel);
    paths_top(panel->path_style, panel->path, panel->host_path, panel->directory_fd, &next.path,
              &next.host_path);
    if (next.path == panel->path && next.host_path == panel->host_path)
        return; // already at the top of its file system
    next.top = 0;
    next.cursor_row = 0;
    // Only a root that can be entered is gone to.
    read_and_draw(panel, next, true, false);
    switch_to_panel(panels, panels->active);
}

void go_to_parent(Panel* panel) {
    host_from_path(panel);
    if (paths_is_top(panel->path_style, panel->path))
        return; // a root: re-read where the cursor is
    if (!panel->host_path.empty()) {
        std::string parent;
        system_split_path(panel->host_path, &parent, nullptr);
        panel->host_path = parent;
        path_from_host(panel);
    } else {
        size_t cut = panel->path.find_last_of('\\');
        panel->path.resize(cut == std::string::npos || cut < 3 ? 3 : cut);
    }
    if (panel->saved_depth >= 0) {
        if (panel->saved_depth < PANEL_SAVED_LEVELS) {
            panel->cursor_row = panel->saved_positions[panel->saved_depth].cursor_row;
            panel->top = panel->saved_positions[panel->saved_depth].top;
            // Saved at another size, the row may lie below the list's rows now.
            cursor_fit_view(panel, false);
        }
        panel->saved_depth -= 1;
    }
}

namespace {

// After a choice of drive or file system: the panel reads the place chosen (its own
// directory again for Esc), where it can be entered, and becomes the active one; a place
// that cannot be read leaves it where it stood, saying so. An empty path names no place.
void go_to_chosen(PanelPair* panels, int side, const PanelPlace& next) {
    Panel* panel = &panels->sides[side];
    bool reread = next.path == panel->path && next.host_path == panel->host_path;
    int result = next.path.empty() ? -1 : panel_read_place(panel, next, !reread, true);
    if (result < 0) {
        show_message(PANEL_CANNOT_ACCESS_TEXT);
        if (!reread) {
            show_chosen_panel(panels, side);
            return;
        }
    }
    draw_panel(panel);
    write_title(panel);
    activate_panel(panels, side);
    show_chosen_panel(panels, side);
}

// Alt-F1, Alt-F2 at the default look: the box of file systems. The panel goes to the row
// chosen (the home directory or a mount point, a drive letter's current directory), where
// it can be entered; one that does not answer is read as any directory is, saying so
// while it reads. Esc reads the panel's own directory again from the top. Either way the
// stack of positions is emptied.
void choose_file_system(PanelPair* panels, int side) {
    Panel* panel = &panels->sides[side];
    DriveBoxRow chosen;
    const bool picked = drive_box_choose(panels, side, &chosen);
    PanelPlace stands = panel_place(panel);
    host_from_path(panel);
    if (picked) {
        std::string host = chosen.directory;
        panel->path.clear();
        if (chosen.kind == DRIVE_BOX_LETTER) {
            drives_query_current_host(chosen.letter - 64, &host);
            panel->path = std::string(1, chosen.letter) + ":\\";
        }
        panel->host_path = host;
        path_from_host(panel); // leaves the path empty where no drive of the table holds it
    }
    PanelPlace next = panel_place(panel);
    panel_set_place(panel, stands);
    next.top = 0;
    next.cursor_row = 0;
    next.saved_depth = -1;
    go_to_chosen(panels, side, next);
}

} // namespace

void choose_drive(PanelPair* panels, int side) {
    Panel* panel = &panels->sides[side];
    if (panel->path_style != PATH_STYLE_DRIVES) {
        choose_file_system(panels, side);
        return;
    }
    // Three rows from the top of the boxes, centred in the panel's half of the screen.
    Window* window = window_create_placed({LAYOUT_PLACE_OVER_PANEL, side, DRIVE_BOX_WIDTH, 3}, 2,
                                          COLOR_BOX, COLOR_BOX);
    // The letters that map somewhere, on the row under the question; a click on one
    // chooses it.
    const std::string letters = drive_letters_text(DRIVE_BOX_WIDTH - 4);
    const int letters_x = (DRIVE_BOX_WIDTH - static_cast<int>(letters.size())) / 2;
    if (window != nullptr) {
        window_puts_at(window, letters_x, DRIVE_LETTERS_ROW, letters.c_str());
        window_goto(window, 2, 1);
        window_printf(window, "Choose %s drive: ", side == 0 ? "left" : "right");
        window_cursor(window);
        window_cursor_shape(window, 12, 13);
        window_cursor_visible(window, 1);
        window_open(window);
    }
    int key;
    for (;;) {
        MouseEvent mouse;
        key = message_read_input(nullptr, window != nullptr ? &mouse : nullptr);
        // Where the box stands now: a resize may have placed it again.
        if (mouse.button != MOUSE_BUTTON_NONE)
            key = clicked_letter(mouse, letters, window->x0 + letters_x,
                                 window->y0 + DRIVE_LETTERS_ROW);
        if (key == KEY_CHAR_ESC || (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z'))
            break;
    }
    if (window != nullptr) {
        window_close(window);
        window_delete(window);
    }
    // Esc reads the panel's own directory again from the top; a letter goes to that
    // drive's current directory, where it can be entered (one that has vanished gives way
    // to its parent). Either way the stack of positions is emptied.
    PanelPlace stands = panel_place(panel);
    host_from_path(panel);
    PanelPlace next = panel_place(panel);
    panel_set_place(panel, stands);
    next.top = 0;
    next.cursor_row = 0;
    next.saved_depth = -1;
    if (key != KEY_CHAR_ESC) {
        char letter = char(key & 0x5F);
        std::string directory;
        std::string host;
        bool mapped = drives_query_current_dir(letter - 64, &directory) == 0 &&
                      drives_query_current_host(letter - 64, &host) == 0;
        if (!mapped) {
            show_message(PANEL_CANNOT_ACCESS_TEXT);
            show_chosen_panel(panels, side);
            return;
        }
        next.path = std::string(1, letter) + ":\\" + directory;
        next.host_path = host;
        if (panel->path_style == PATH_STYLE_POSIX)
            next.path = host; // the drive's directory in the user's form
    }
    go_to_chosen(panels, side, next);
}

void toggle_panels(PanelPair* panels) {
    if (panels->sides[0].visible || panels->sides[1].visible) {
        for (Panel& side : panels->sides) {
            Panel* panel = &side;
            if (!panel->visible)
                continue;
            window_close(panel->list_window);
            window_close(panel->frame_window);
            if (panel->info_window != nullptr)
                window_close(panel->info_window);
            panel->visible = false;
        }
        return;
    }
    for (Panel& side : panels->sides) {
        Panel* panel = &side;
        window_open(panel->list_window);
        window_open(panel->frame_window);
        if (panel->info_window != nullptr)
            window_open(panel->info_window);
        panel->visible = true;
    }
}
