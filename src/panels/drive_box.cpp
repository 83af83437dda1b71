// The box of places to go to: its rows from the mount table, their columns and text fitted
// to the room there is, its keys, and the box itself with the figures of each file system
// read on the worker, so that one that hangs shows as such and never holds the box.
#include "panels/drive_box.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <sys/statvfs.h>

#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "platform/drives.h"
#include "platform/keys.h"
#include "platform/mounts.h"
#include "platform/system.h"
#include "platform/worker.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"
#include "textwin/text.h"
#include "textwin/window.h"

namespace {

constexpr int DIRECTORY_KEPT = 10;   // cells a directory keeps before other columns give way
constexpr int TYPE_MOST = 8;         // a longer type is cut ("fuse.ssh►")
constexpr int FIGURE_CELLS = 6;      // a size or free space: "1023G" and a blank to spare
constexpr int LONE_FIGURE_CELLS = 9; // the free space alone: room for "no answer"
// Interior cells the box takes at least where the screen has them, even over a panel that
// is narrower: below them the figures would give way.
constexpr int NARROWEST_BOX = 36;
constexpr const char* HOT_KEYS = "123456789abcdefghijklmnopqrstuvwxyz";

// True when path is dir or lies below it (host paths without a trailing "/").
bool lies_in(const std::string& path, const std::string& dir) {
    if (dir.empty() || path.compare(0, dir.size(), dir) != 0)
        return false;
    return path.size() == dir.size() || dir == "/" || path[dir.size()] == '/';
}

// A host path with ~ for the home directory and what lies below it.
std::string home_form(const std::string& path, const std::string& home) {
    if (home.empty() || home == "/" || !lies_in(path, home))
        return path;
    return "~" + path.substr(home.size());
}

// The row of a directory: its file system's type and device from the table.
DriveBoxRow row_at(DriveBoxRowKind kind, const std::string& directory,
                   const std::vector<MountEntry>& all) {
    DriveBoxRow row;
    row.kind = kind;
    row.directory = directory;
    if (const MountEntry* mount = mounts_holding(all, directory)) {
        row.type = mount->type;
        row.source = mount->source;
    }
    return row;
}

std::string spaces(int cells) {
    return std::string(static_cast<size_t>(std::max(cells, 0)), ' ');
}

// text (at most cells wide) in cells cells, blanks after it.
std::string left_in(const std::string& text, int cells) {
    return text + spaces(cells - text_width(text));
}

// text (at most cells wide) in cells cells, blanks before it.
std::string right_in(const std::string& text, int cells) {
    return spaces(cells - text_width(text)) + text;
}

// Cells of a row but its directory.
int fixed_cells(const DriveBoxColumns& columns) {
    int cells = 3 + 1; // blank, hot key, blank; the blank at the end
    for (int field : {columns.type_cells, columns.size_cells, columns.free_cells})
        cells += field > 0 ? field + 1 : 0;
    return cells;
}

// A figure as its column shows it.
std::string figure_text(const DriveBoxRow& row, uint64_t bytes) {
    switch (row.figures) {
    case DRIVE_BOX_ARRIVED:
        return drive_box_size_text(bytes);
    case DRIVE_BOX_FAILED:
        return "-";
    default:
        return "";
    }
}

} // namespace

std::vector<DriveBoxRow> drive_box_rows(std::string_view table, const std::string& home,
                                        const std::vector<DriveBoxLetter>& letters) {
    const std::vector<MountEntry> all = mounts_parse(table);
    std::vector<DriveBoxRow> rows;
    const bool has_home = !home.empty() && home[0] == '/';
    if (has_home)
        rows.push_back(row_at(DRIVE_BOX_HOME, home, all));
    for (const MountEntry& mount : mounts_choices(table)) {
        if (has_home && mount.point == home)
            continue; // the home row stands for it
        DriveBoxRow row;
        row.directory = mount.point;
        row.type = mount.type;
        row.source = mount.source;
        rows.push_back(std::move(row));
    }
    std::string taken;
    for (const DriveBoxLetter& letter : letters) {
        DriveBoxRow row = row_at(DRIVE_BOX_LETTER, letter.root, all);
        row.letter = letter.letter;
        row.key = letter.letter;
        taken += char(letter.letter | 0x20);
        rows.push_back(std::move(row));
    }
    const char* next = HOT_KEYS;
    for (DriveBoxRow& row : rows) {
        if (row.kind == DRIVE_BOX_LETTER)
            continue;
        while (*next != '\0' && taken.find(*next) != std::string::npos)
            next++;
        if (*next != '\0')
            row.key = *next++;
    }
    return rows;
}

int drive_box_current_row(const std::vector<DriveBoxRow>& rows, const std::string& host_path) {
    int best = -1;
    for (size_t i = 0; i < rows.size(); i++) {
        if (lies_in(host_path, rows[i].directory) &&
            (best < 0 || rows[i].directory.size() > rows[size_t(best)].directory.size()))
            best = int(i);
    }
    return best < 0 ? 0 : best;
}

int drive_box_row_of_key(const std::vector<DriveBoxRow>& rows, int ch) {
    if (ch <= ' ' || ch > '~')
        return -1;
    const int asked = ch >= 'A' && ch <= 'Z' ? ch | 0x20 : ch;
    for (size_t i = 0; i < rows.size(); i++) {
        const int key = rows[i].key >= 'A' && rows[i].key <= 'Z' ? rows[i].key | 0x20 : rows[i].key;
        if (rows[i].key != 0 && key == asked)
            return int(i);
    }
    return -1;
}

std::string drive_box_shown_directory(const DriveBoxRow& row, const std::string& home) {
    switch (row.kind) {
    case DRIVE_BOX_HOME:
        return "~";
    case DRIVE_BOX_LETTER:
        return std::string(1, row.letter) + ": " + home_form(row.directory, home);
    case DRIVE_BOX_MOUNT:
        break;
    }
    return home_form(row.directory, home);
}

std::string drive_box_size_text(uint64_t bytes) {
    static const char units[] = "BKMGTPE";
    int unit = 0;
    uint64_t whole = bytes;
    uint64_t rest = 0; // what the division by 1024 left, of the last step
    while (whole >= 1024 && unit < 6) {
        rest = whole % 1024;
        whole /= 1024;
        unit++;
    }
    char text[16];
    if (unit > 0 && whole < 10)
        snprintf(text, sizeof text, "%u.%u%c", unsigned(whole), unsigned(rest * 10 / 1024),
                 units[unit]);
    else
        snprintf(text, sizeof text, "%u%c", unsigned(whole), units[unit]);
    return text;
}

DriveBoxColumns drive_box_columns(const std::vector<DriveBoxRow>& rows, const std::string& home,
                                  const std::string& title, int room) {
    int directory_wanted = 1;
    int type_wanted = 0;
    for (const DriveBoxRow& row : rows) {
        directory_wanted =
            std::max(directory_wanted, text_width(drive_box_shown_directory(row, home)));
        type_wanted = std::max(type_wanted, std::min(text_width(row.type), TYPE_MOST));
    }
    DriveBoxColumns columns;
    columns.type_cells = type_wanted;
    columns.size_cells = FIGURE_CELLS;
    columns.free_cells = FIGURE_CELLS;
    const int title_cells = text_width(title) + 2;
    room = std::max(room, 1);
    for (;;) {
        const int fixed = fixed_cells(columns);
        columns.width = std::min(room, std::max(fixed + directory_wanted, title_cells));
        columns.directory_cells = std::max(columns.width - fixed, 0);
        if (columns.directory_cells >= std::min(directory_wanted, DIRECTORY_KEPT))
            break;
        if (columns.type_cells > 0) {
            columns.type_cells = 0;
        } else if (columns.size_cells > 0) {
            columns.size_cells = 0;
            columns.free_cells = LONE_FIGURE_CELLS;
        } else if (columns.free_cells > 0) {
            columns.free_cells = 0;
        } else {
            break;
        }
    }
    return columns;
}

std::string drive_box_row_text(const DriveBoxRow& row, const std::string& home,
                               const DriveBoxColumns& columns) {
    std::string text = " ";
    text += row.key != 0 ? row.key : ' ';
    text += ' ';
    text += left_in(fit_name(drive_box_shown_directory(row, home), columns.directory_cells),
                    columns.directory_cells);
    if (columns.type_cells > 0)
        text += " " + left_in(fit_name(row.type, columns.type_cells), columns.type_cells);
    const int figures = (columns.size_cells > 0 ? columns.size_cells + 1 : 0) +
                        (columns.free_cells > 0 ? columns.free_cells + 1 : 0);
    if (row.figures == DRIVE_BOX_NOT_ANSWERING && figures > 0) {
        const char* said = columns.size_cells > 0 ? "not answering" : "no answer";
        text += right_in(fit_name(said, figures), figures);
    } else {
        if (columns.size_cells > 0)
            text += " " + right_in(figure_text(row, row.total_bytes), columns.size_cells);
        if (columns.free_cells > 0)
            text += " " + right_in(figure_text(row, row.free_bytes), columns.free_cells);
    }
    text += ' ';
    return left_in(text, columns.width);
}

std::string drive_box_title_text(const std::string& title, const DriveBoxColumns& columns) {
    std::string text = " " + fit_name(title, std::max(columns.width - 2, 0));
    int at = text_width(text);
    // Each label ends where its column ends.
    int column_end = 3 + columns.directory_cells;
    if (columns.type_cells > 0)
        column_end += 1 + columns.type_cells;
    const struct {
        int cells;
        const char* label;
    } labels[] = {{columns.size_cells, "Size"}, {columns.free_cells, "Free"}};
    for (const auto& label : labels) {
        if (label.cells <= 0)
            continue;
        column_end += 1 + label.cells;
        const int start = column_end - 4;
        if (start <= at)
            continue;
        text += spaces(start - at) + label.label;
        at = column_end;
    }
    return left_in(text, columns.width);
}

DriveBoxAction drive_box_key(const std::vector<DriveBoxRow>& rows, int* current, int page, int ch,
                             int scan) {
    const int count = int(rows.size());
    if (ch == KEY_CHAR_ESC)
        return DRIVE_BOX_CLOSE;
    if (count == 0)
        return DRIVE_BOX_STAY;
    if (ch == KEY_CHAR_ENTER)
        return DRIVE_BOX_CHOOSE;
    if (ch != 0) {
        const int row = drive_box_row_of_key(rows, ch);
        if (row < 0)
            return DRIVE_BOX_STAY;
        *current = row;
        return DRIVE_BOX_CHOOSE;
    }
    page = std::max(page, 1);
    int next = *current;
    switch (scan) {
    case KEY_SCAN_UP:
        next -= 1;
        break;
    case KEY_SCAN_DOWN:
        next += 1;
        break;
    case KEY_SCAN_PGUP:
        next -= page;
        break;
    case KEY_SCAN_PGDN:
        next += page;
        break;
    case KEY_SCAN_HOME:
    case KEY_SCAN_CTRL_HOME:
        next = 0;
        break;
    case KEY_SCAN_END:
    case KEY_SCAN_CTRL_END:
        next = count - 1;
        break;
    default:
        break;
    }
    *current = std::clamp(next, 0, count - 1);
    return DRIVE_BOX_STAY;
}

int drive_box_first_shown(int first, int current, int count, int page) {
    page = std::max(page, 1);
    if (current < first)
        first = current;
    if (current >= first + page)
        first = current - page + 1;
    return std::clamp(first, 0, std::max(count - page, 0));
}

namespace {

// Figures asked for and not yet answered, by directory. A box opened again while one is
// still out waits on that same call instead of asking anew, so a file system that hangs
// holds one thread of the worker however often the box is opened.
std::map<std::string, WorkHandle>& figures_out() {
    static std::map<std::string, WorkHandle> out;
    return out;
}

// The statvfs of a directory, asked on the worker (the answer in the job's fs, or its
// error).
WorkHandle ask_figures(const std::string& directory) {
    std::map<std::string, WorkHandle>& out = figures_out();
    auto found = out.find(directory);
    if (found != out.end() && !worker_done(found->second))
        return found->second;
    WorkHandle job = worker_call([directory](WorkJob& asked) {
        if (system_retry([&] { return statvfs(directory.c_str(), &asked.fs); }) < 0)
            asked.error = errno;
    });
    out[directory] = job;
    return job;
}

// Forgets the calls that have answered (their results were taken or are no longer asked).
void forget_answered() {
    std::map<std::string, WorkHandle>& out = figures_out();
    for (auto at = out.begin(); at != out.end();)
        at = worker_done(at->second) ? out.erase(at) : std::next(at);
}

// Takes the figures that have arrived into their rows; true when a row changed.
bool take_figures(std::vector<DriveBoxRow>& rows, const std::vector<WorkHandle>& jobs) {
    bool changed = false;
    for (size_t i = 0; i < rows.size(); i++) {
        DriveBoxRow& row = rows[i];
        if (row.figures == DRIVE_BOX_ARRIVED || row.figures == DRIVE_BOX_FAILED ||
            !worker_done(jobs[i]))
            continue;
        const WorkJob& job = *jobs[i];
        if (job.error != 0) {
            row.figures = DRIVE_BOX_FAILED;
        } else {
            const uint64_t unit = job.fs.f_frsize != 0 ? job.fs.f_frsize : job.fs.f_bsize;
            row.total_bytes = unit * uint64_t(job.fs.f_blocks);
            row.free_bytes = unit * uint64_t(job.fs.f_bavail);
            row.figures = DRIVE_BOX_ARRIVED;
        }
        changed = true;
    }
    return changed;
}

// The open box: its window, columns and first row shown.
struct DriveBoxView {
    Window* window = nullptr;
    DriveBoxColumns columns;
    int first = 0;
};

// Rows of the list the window shows under its title.
int page_rows(const DriveBoxView& view) {
    return view.window != nullptr ? std::max(view.window->height - 1, 1) : 1;
}

// Makes the window for the layout as it is now: over the panel's half from the boxes' top
// row, as tall as its rows need down to the panel's lower border, as wide as they need
// within the half (or the narrowest box where the half is narrower).
void make_view(DriveBoxView* view, int side, const std::vector<DriveBoxRow>& rows,
               const std::string& home, const std::string& title) {
    const Layout& layout = layout_current();
    const LayoutPanel& half = layout.panels[side];
    const int room = std::max(half.width - 2, std::min(layout.box_room, NARROWEST_BOX));
    view->columns = drive_box_columns(rows, home, title, room);
    const int height = std::min(1 + int(rows.size()), std::max(half.frame.y1 - layout.box_top, 2));
    view->window = window_create_placed(
        {LAYOUT_PLACE_OVER_PANEL, side, view->columns.width, height}, 2, COLOR_BOX, COLOR_BOX);
    if (view->window == nullptr)
        return;
    window_set_wrap(view->window, 0);
    window_cursor(view->window);
    window_cursor_visible(view->window, 0);
}

void drop_view(DriveBoxView* view) {
    if (view->window == nullptr)
        return;
    window_close(view->window);
    window_delete(view->window);
    view->window = nullptr;
}

// Draws the title and the rows shown, the current one in the bar's colour.
void draw_view(DriveBoxView* view, const std::vector<DriveBoxRow>& rows, int current,
               const std::string& home, const std::string& title) {
    Window* window = view->window;
    if (window == nullptr)
        return;
    const int page = page_rows(*view);
    view->first = drive_box_first_shown(view->first, current, int(rows.size()), page);
    window_set_update(window, 0);
    window_set_attr(window, COLOR_BOX);
    window_puts_at(window, 0, 0, drive_box_title_text(title, view->columns).c_str());
    for (int line = 0; line < page; line++) {
        const int index = view->first + line;
        std::string text = spaces(view->columns.width);
        if (index < int(rows.size()))
            text = drive_box_row_text(rows[size_t(index)], home, view->columns);
        window_set_attr(window, index == current ? COLOR_BAR : COLOR_BOX);
        window_puts_at(window, 0, line + 1, text.c_str());
    }
    window_set_attr(window, COLOR_BOX);
    window_set_update(window, 1);
}

// $HOME as a host path without a trailing "/", or empty where it is not absolute.
std::string home_directory() {
    const char* value = getenv("HOME");
    std::string home = value != nullptr && value[0] == '/' ? value : "";
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

// The letters of the drive table, where QZ_DRIVES sets one: whoever set it reaches them
// by their letters here too.
std::vector<DriveBoxLetter> table_letters() {
    std::vector<DriveBoxLetter> letters;
    const char* set = getenv("QZ_DRIVES");
    if (set == nullptr || set[0] == '\0')
        return letters;
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        std::string root = drives_host_root(letter);
        if (!root.empty())
            letters.push_back({letter, root});
    }
    return letters;
}

} // namespace

bool drive_box_choose(PanelPair* panels, int side, DriveBoxRow* chosen) {
    const Panel* panel = &panels->sides[side];
    const std::string home = home_directory();
    const std::string title = side == 0 ? "Choose left drive:" : "Choose right drive:";
    std::vector<DriveBoxRow> rows = drive_box_rows(mounts_read_table(), home, table_letters());

    // The figures are asked for all at once and waited for the grace together: a file
    // system that answers in time shows as if read in place, one that does not says so.
    std::vector<WorkHandle> jobs;
    for (const DriveBoxRow& row : rows)
        jobs.push_back(ask_figures(row.directory));
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(panel_read_grace_ms);
    for (const WorkHandle& job : jobs) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() > 0)
            worker_wait(job, int(left.count()));
        if (worker_done(job))
            worker_drop_events(job);
    }
    take_figures(rows, jobs);
    for (DriveBoxRow& row : rows) {
        if (row.figures == DRIVE_BOX_ASKED)
            row.figures = DRIVE_BOX_NOT_ANSWERING;
    }

    int current = drive_box_current_row(rows, panel->host_path);
    DriveBoxView view;
    make_view(&view, side, rows, home, title);
    draw_view(&view, rows, current, home, title);
    if (view.window != nullptr)
        window_open(view.window);
    DriveBoxAction action = DRIVE_BOX_STAY;
    while (action == DRIVE_BOX_STAY) {
        int scan = 0;
        MouseEvent mouse;
        const int ch = message_read_input(&scan, &mouse, true, worker_event_fd());
        if (ch == KEY_WORK_EVENT) {
            // The panels take what is theirs; the figures that came are drawn.
            panels_take_work_events(panels);
            if (take_figures(rows, jobs))
                draw_view(&view, rows, current, home, title);
            continue;
        }
        if (ch == 0 && scan == KEYBOARD_SCAN_RESIZED) {
            drop_view(&view);
            make_view(&view, side, rows, home, title);
            draw_view(&view, rows, current, home, title);
            if (view.window != nullptr)
                window_open(view.window);
            continue;
        }
        if (keyboard_shutdown_requested())
            break;
        if (mouse.button != MOUSE_BUTTON_NONE) {
            // Where the box stands now: a click on a row chooses it, the wheel moves.
            Window* window = view.window;
            if (window == nullptr)
                continue;
            if (mouse.button == MOUSE_WHEEL_UP || mouse.button == MOUSE_WHEEL_DOWN) {
                current = std::clamp(current + (mouse.button == MOUSE_WHEEL_UP ? -1 : 1), 0,
                                     std::max(int(rows.size()) - 1, 0));
                draw_view(&view, rows, current, home, title);
                continue;
            }
            const int index = view.first + mouse.y - (window->y0 + 1);
            if (mouse.button == MOUSE_BUTTON_LEFT && mouse.x >= window->x0 &&
                mouse.x <= window->x1 && mouse.y > window->y0 && mouse.y <= window->y1 &&
                index < int(rows.size())) {
                current = index;
                action = DRIVE_BOX_CHOOSE;
            }
            continue;
        }
        if (keyboard_last_key_pasted()) {
            // A paste is text, never a choice: read whole and dropped.
            keyboard_read_paste_rest();
            continue;
        }
        action = drive_box_key(rows, &current, page_rows(view), ch, scan);
        if (action == DRIVE_BOX_STAY)
            draw_view(&view, rows, current, home, title);
    }
    drop_view(&view);
    forget_answered();
    if (action != DRIVE_BOX_CHOOSE || rows.empty())
        return false;
    *chosen = rows[size_t(current)];
    return true;
}
