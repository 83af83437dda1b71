// The information window over the other half of the screen: the program's name and
// version, the file system (at the default look) with its size and free space, the space
// the listed files take, the path, and (at the default look) how the last command ended.
#include "panels/info.h"

#include <cstdio>

#include "dialogs/fit.h"
#include "panels/draw.h"
#include "platform/drives.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "textwin/colors.h"
#include "textwin/glyphs.h"
#include "textwin/keyboard.h"
#include "textwin/text.h"
#include "version.h"

namespace {

// The credit line says whether the mouse works.
constexpr const char* CREDIT_KEYBOARD = "Two panels, one keyboard, no mouse";
constexpr const char* CREDIT_MOUSE = "Two panels, keyboard and mouse";
// The lines written at fixed columns (name, credit, drive figures) stand in a block as wide
// as the window is at the base size; a wider window centres the block.
constexpr int FIXED_BLOCK_CELLS = 38;

int block_inset(const Window* window) {
    return window->width > FIXED_BLOCK_CELLS ? (window->width - FIXED_BLOCK_CELLS) / 2 : 0;
}

// Writes a number ending in column 9 of the block in the highlight, then the text from
// column 10.
void write_figure(Window* window, int row, uint64_t value, const std::string& text) {
    std::string number = format_number(value);
    const int inset = block_inset(window);
    window_set_attr(window, COLOR_PANEL_MARKED);
    window_puts_at(window, inset + 10 - int(number.size()), row, number.c_str());
    window_set_attr(window, COLOR_PANEL);
    window_puts_at(window, inset + 10, row, text.c_str());
}

// The line of `width` cells that shows the path, centred with a blank at each end, or
// shortened to its two ends.
std::string path_line(const std::string& path, int width) {
    std::vector<std::string> cells = draw_path_cells(path, width - 2);
    int n = int(cells.size());
    std::vector<std::string> line(width, " ");
    int start = width / 2 - (n + 1) / 2;
    for (int i = 0; i < n; i++)
        line[start + i] = cells[i];
    return draw_join_cells(line);
}

// Rows 6 to 8: the file system's size and free space (zeros where it cannot say) and the
// space the listed files take.
void write_figures(Panel* panel, const FsInfo& figures) {
    Window* window = panel->info_window;
    const int width = window->width;
    // With drive letters the figures name the drive; at the default rows 4 and 5 name the
    // file system instead.
    std::string where;
    if (panel->path_style == PATH_STYLE_DRIVES) {
        char drive = panel->path.empty() ? '?' : char(panel->path[0] & 0x5F);
        where = std::string(" on drive ") + drive + ":";
    }
    write_figure(window, 6, figures.unit * figures.total_units, " total bytes" + where);
    write_figure(window, 7, figures.unit * figures.free_units, " bytes free" + where);
    uint64_t used = info_used_bytes(panel, figures.unit);
    const int files = info_file_count(panel);
    char line[96];
    int length = snprintf(line, sizeof line, "%d %s %s bytes in", files,
                          files == 1 ? "file uses" : "files use", format_number(used).c_str());
    window_puts_at(window, width / 2 - (length + 1) / 2, 8, line);
}

// Rows 4 and 5 at the default look: the file system that holds the panel's directory, as
// the kernel knows the mount of its open directory (so a link that led onto another file
// system names that one), else by its path.
void write_file_system(Panel* panel) {
    Window* window = panel->info_window;
    const std::vector<MountEntry> mounts = mounts_parse(mounts_read_table());
    const MountEntry* mount = mounts_with_id(mounts, mounts_id_of_descriptor(panel->directory_fd));
    if (mount == nullptr)
        mount = mounts_holding(mounts, panel->host_path);
    const std::vector<std::string> lines = info_file_system_lines(mount, window->width - 2);
    for (size_t i = 0; i < lines.size(); i++) {
        const int length = text_width(lines[i]);
        window_puts_at(window, window->width / 2 - (length + 1) / 2, 4 + int(i), lines[i].c_str());
    }
}

} // namespace

InfoCommandEnd info_last_command;

std::string info_command_end_line(const InfoCommandEnd& end) {
    if (!end.ran)
        return std::string();
    if (end.code < 0)
        return "Last command: exit status not known";
    if (end.killed)
        return "Last command: killed by signal " + std::to_string(end.code);
    return "Last command: exit status " + std::to_string(end.code);
}

int info_file_count(const Panel* panel) {
    int files = 0;
    for (int i = 0; i < panel->count; i++) {
        if (!(panel->entries[i].attr & ATTR_DIRECTORY))
            files++;
    }
    return files;
}

std::vector<std::string> info_file_system_lines(const MountEntry* mount, int cells) {
    if (mount == nullptr)
        return {};
    // Where even the words do not fit, the line is cut as a whole.
    std::vector<std::string> lines = {
        fit_text("Type " + mount->type + ", device ", mount->source, "", cells),
        fit_text("Mounted on ", mount->point, "", cells)};
    for (std::string& line : lines)
        line = fit_name(line, cells);
    return lines;
}

uint64_t info_used_bytes(const Panel* panel, uint64_t unit) {
    uint64_t used = 0;
    for (int i = 0; i < panel->count; i++) {
        const DirEntry& entry = panel->entries[i];
        if (entry.attr & ATTR_DIRECTORY)
            continue;
        uint64_t size = entry.size;
        if (unit == 0) {
            used += size;
            continue;
        }
        if (size == 0)
            used += unit; // an empty file still takes a whole unit
        else if (size % unit != 0)
            used += (size / unit + 1) * unit;
        else
            used += size;
    }
    return used;
}

void toggle_info(Panel* panel, int side) {
    if (panel->info_window != nullptr) {
        window_close(panel->info_window);
        window_delete(panel->info_window);
        panel->info_window = nullptr;
        panel_forget_figures(panel);
        return;
    }
    // The window covers the other panel's half of the screen.
    panel->info_window =
        window_create_placed({LAYOUT_PLACE_INFO, 1 - side}, 2, COLOR_PANEL, COLOR_PANEL);
    if (panel->info_window == nullptr)
        return;
    fill_info(panel);
    window_open(panel->info_window);
    window_top(panel->info_window);
}

void fill_info(Panel* panel) {
    Window* window = panel->info_window;
    const int width = window->width;
    window_set_update(window, 0);
    window_set_attr(window, COLOR_PANEL);
    window_clear(window);

    std::string rule;
    for (int i = 0; i < width; i++)
        rule += glyph::SINGLE_HORIZONTAL;
    char title[64];
    snprintf(title, sizeof title, "qz, Version %s", QZ_VERSION);
    const int inset = block_inset(window);
    window_puts_at(window, inset + 4, 0, title);
    window_puts_at(window, inset + 2, 1, keyboard_mouse_on() ? CREDIT_MOUSE : CREDIT_KEYBOARD);
    window_puts_at(window, 0, 3, rule.c_str());
    window_puts_at(window, 0, 11, rule.c_str());

    window_puts_at(window, 0, 9,
                   path_line(paths_shown(panel->path_style, panel->path), width).c_str());
    if (panel->path_style != PATH_STYLE_DRIVES) {
        write_file_system(panel);
        // The row under the path: how the last command line ended.
        std::string ended = fit_name(info_command_end_line(info_last_command), width - 2);
        window_puts_at(window, width / 2 - (text_width(ended) + 1) / 2, 10, ended.c_str());
    }
    // The figures read afresh, off the main thread; they are written when they arrive.
    panel_forget_figures(panel);
    FsInfo figures{0, 0, 0};
    if (panel_fetch_figures(panel, &figures))
        write_figures(panel, figures);
    else
        window_puts_at(window, width / 2 - 5, 7, "Reading...");

    window_set_update(window, 1);
}

void info_write_figures(Panel* panel) {
    FsInfo figures{0, 0, 0};
    if (panel->info_window == nullptr || !panel_fetch_figures(panel, &figures))
        return;
    Window* window = panel->info_window;
    window_set_update(window, 0);
    window_set_attr(window, COLOR_PANEL);
    std::string blank(window->width, ' ');
    for (int row = 6; row <= 8; row++)
        window_puts_at(window, 0, row, blank.c_str());
    write_figures(panel, figures);
    window_set_update(window, 1);
}
