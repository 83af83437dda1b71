// The quick view in a panel's windows: what it follows, the document or the count begun on
// the worker for each entry the bar rests on, and the frame, rows and status row it draws.
// One eventfd made for the whole run is woken by every job of it, so the main loop watches
// one descriptor whatever is shown, and a job left behind on a call that hangs wakes
// nothing that was closed.
#include "panels/quick_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/eventfd.h>
#include <unistd.h>

#include "dialogs/fit.h"
#include "panels/draw.h"
#include "platform/copy.h"
#include "platform/keys.h"
#include "platform/system.h"
#include "textwin/colors.h"
#include "textwin/glyphs.h"
#include "textwin/keyboard.h"
#include "textwin/text.h"

int quick_view_grace_ms = 50;

namespace {

constexpr long long COUNT_REPORT_MS = 100; // a count under way is shown again this often

long long now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Made once and never closed: abandoned jobs may still wake it at any time.
int wake_fd() {
    static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

void wake() {
    uint64_t one = 1;
    system_retry([&] { return write(wake_fd(), &one, sizeof one); });
}

void drain() {
    uint64_t count;
    while (read(wake_fd(), &count, sizeof count) > 0) {
    }
}

void stop_count(PanelQuickView* view) {
    if (view->count_job != nullptr && !worker_done(view->count_job))
        worker_cancel(&view->count_job);
    view->count_job.reset();
    view->count.reset();
}

// Gives up what was begun for the entry shown; nothing of it is waited for.
void abandon(PanelQuickView* view) {
    view->doc.reset();
    stop_count(view);
    view->started = false;
}

// Counts the directory name of dir_fd on the worker in bounded steps, its figures
// published as they grow and the quick view woken now and then.
void start_count(PanelQuickView* view, int dir_fd) {
    auto count = std::make_shared<QuickViewCount>();
    view->count = count;
    auto dir = std::make_shared<SystemFd>(system_dup(dir_fd));
    // Through "/." the directory itself is counted where the entry is a link to one.
    std::string name = view->name + "/.";
    auto job = std::make_shared<WorkJob>();
    job->kind = WorkKind::CALL;
    job->quiet = true;
    job->after = [count, dir, name](WorkJob& self) {
        CopyTally tally;
        copy_tally_add(&tally, dir->get(), name);
        auto publish = [&] {
            // The directory itself is none of what it holds.
            uint64_t directories = tally.directories > 0 ? tally.directories - 1 : 0;
            uint64_t entries = tally.entries > 0 ? tally.entries - 1 : 0;
            count->directories.store(directories);
            count->files.store(entries - std::min(entries, directories));
            count->bytes.store(tally.bytes);
        };
        long long reported = now_ms();
        while (!self.cancelled.load() && copy_tally_step(&tally)) {
            publish();
            if (now_ms() - reported >= COUNT_REPORT_MS) {
                reported = now_ms();
                wake();
            }
        }
        copy_tally_end(&tally);
        publish();
        count->done.store(!self.cancelled.load());
    };
    job->at_end = [](WorkJob&) { wake(); };
    view->count_job = worker_start(std::move(job));
}

// Begins reading the entry followed: a file's document (no wait, no line count) or a
// directory's count.
void start(PanelQuickView* view, const Panel* active) {
    view->started = true;
    if (view->name.empty() || view->special || active->directory_fd < 0)
        return;
    if (view->directory) {
        start_count(view, active->directory_fd);
        return;
    }
    ViewOpenOptions options;
    options.grace_ms = 0;
    options.wake_fd = wake_fd();
    options.count_lines = false;
    view->doc = view_document_open(active->directory_fd, view->name, options);
}

int list_rows(const Panel* panel) {
    return std::max(panel_rows(panel), 1);
}

// True once what was begun shows itself whole: the file's first screen (or why it cannot
// be read), the directory's count. Draws the file's rows on the way.
bool ready(Panel* panel) {
    PanelQuickView* view = panel->quick_view.get();
    if (view->count != nullptr)
        return view->count->done.load();
    if (view->doc == nullptr)
        return true;
    view_document_draw(view->doc.get(), panel->list_window, 0, list_rows(panel));
    return !view->doc->reading;
}

// Waits for the first screen up to the grace, while no key comes.
void settle(Panel* panel) {
    long long until = now_ms() + quick_view_grace_ms;
    for (;;) {
        if (ready(panel))
            return;
        long long left = until - now_ms();
        if (left <= 0 || keyboard_key_waiting(int(left), wake_fd()))
            return;
        drain();
        if (panel->quick_view->doc != nullptr)
            view_document_take_events(panel->quick_view->doc.get());
    }
}

// A count with its thousands grouped: 2,147,483,648.
std::string grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(size_t(at), ",");
    return digits;
}

std::string repeat(const char* glyph, int count) {
    std::string out;
    for (int i = 0; i < count; i++)
        out += glyph;
    return out;
}

// A frame row: the corners and the rule between, with text centred on the panel's centre.
void frame_row(Panel* panel, int row, const char* left, const char* rule, const char* right,
               const std::string& text, int text_attr) {
    const LayoutPanel& geometry = panel_layout(panel);
    std::vector<std::string> cells =
        draw_text_cells(left + repeat(rule, geometry.width - 2) + right);
    int start = 0;
    int n = 0;
    if (!text.empty()) {
        std::vector<uint8_t> warn;
        std::vector<std::string> shown =
            draw_cells_head(draw_name_cells(" " + text + " ", panel_look(panel->path_style), &warn),
                            std::max(geometry.width - 4, 0), false);
        n = int(shown.size());
        start = std::clamp(geometry.centre - (n + 1) / 2, 1, std::max(geometry.width - 1 - n, 1));
        for (int i = 0; i < n && start + i < int(cells.size()) - 1; i++)
            cells[size_t(start + i)] = shown[size_t(i)];
    }
    window_set_attr(panel->frame_window, COLOR_PANEL);
    window_puts_at(panel->frame_window, 0, row, draw_join_cells(cells).c_str());
    if (n > 0 && text_attr != COLOR_PANEL)
        window_put_attr(panel->frame_window, start, row, text_attr, n);
}

// The frame: the name followed in the title (highlighted while the keys go to the view),
// a plain rule above the status row, and the status row's text.
void draw_frame(Panel* panel, const std::string& status) {
    const LayoutPanel& geometry = panel_layout(panel);
    PanelQuickView* view = panel->quick_view.get();
    std::string title = view->name.empty() ? "Quick view" : view->name;
    frame_row(panel, 0, glyph::DOUBLE_TOP_LEFT, glyph::DOUBLE_HORIZONTAL, glyph::DOUBLE_TOP_RIGHT,
              title, view->focused ? COLOR_TITLE_HIGHLIGHT : COLOR_PANEL);
    std::string side = std::string(glyph::DOUBLE_VERTICAL) +
                       std::string(size_t(std::max(geometry.width - 2, 0)), ' ') +
                       glyph::DOUBLE_VERTICAL;
    window_set_attr(panel->frame_window, COLOR_PANEL);
    for (int row = 1; row < geometry.bottom_row; row++)
        window_puts_at(panel->frame_window, 0, row, side.c_str());
    frame_row(panel, geometry.separator_row, glyph::DOUBLE_RIGHT_SINGLE, glyph::SINGLE_HORIZONTAL,
              glyph::DOUBLE_LEFT_SINGLE, "", COLOR_PANEL);
    frame_row(panel, geometry.bottom_row, glyph::DOUBLE_BOTTOM_LEFT, glyph::DOUBLE_HORIZONTAL,
              glyph::DOUBLE_BOTTOM_RIGHT, "", COLOR_PANEL);
    panel->border_note.clear();
    std::string shown = status.substr(0, text_fit(status, std::max(geometry.width - 3, 0)));
    window_puts_at(panel->frame_window, 2, geometry.status_row, shown.c_str());
}

// The list area of a directory: its counts, "Counting..." until they are final.
void draw_count(Panel* panel) {
    Window* list = panel->list_window;
    const QuickViewCount* count = panel->quick_view->count.get();
    window_set_attr(list, COLOR_PANEL);
    window_clear(list);
    if (count == nullptr)
        return;
    const std::string lines[] = {
        "Files        " + grouped(count->files.load()),
        "Directories  " + grouped(count->directories.load()),
        "Bytes        " + grouped(count->bytes.load()),
    };
    int width = 0;
    for (const std::string& line : lines)
        width = std::max(width, text_width(line));
    int x = std::max((list->width - width) / 2, 1);
    int row = std::min(1, list_rows(panel) - 1);
    for (const std::string& line : lines)
        window_puts_at(list, x, row++, line.substr(0, text_fit(line, list->width - x)).c_str());
    if (!count->done.load())
        window_puts_at(list, x, row + 1, "Counting...");
}

// The list area when no rows of a file are there: a note on its first row.
void draw_note(Panel* panel, const std::string& note) {
    Window* list = panel->list_window;
    window_set_attr(list, COLOR_VIEWER_TEXT);
    window_clear(list);
    window_puts_at(list, 0, 0, note.substr(0, text_fit(note, list->width)).c_str());
}

// Turns the panel back into its listing, drawn as it stands now.
void turn_off(Panel* panel) {
    panel->quick_view.reset();
    panel_follow_layout(panel);
}

} // namespace

PanelQuickView::~PanelQuickView() {
    abandon(this);
}

void quick_view_toggle(PanelPair* panels) {
    if (Panel* shown = quick_view_panel(panels)) {
        turn_off(shown);
        return;
    }
    Panel* other = panels_other(panels);
    if (!other->visible || other->frame_window == nullptr || other->list_window == nullptr)
        return;
    other->quick_view = std::make_shared<PanelQuickView>();
    quick_view_follow(panels);
    quick_view_draw(other);
}

Panel* quick_view_panel(PanelPair* panels) {
    for (Panel& panel : panels->sides)
        if (panel.quick_view != nullptr)
            return &panel;
    return nullptr;
}

void quick_view_follow(PanelPair* panels) {
    Panel* panel = quick_view_panel(panels);
    if (panel == nullptr)
        return;
    Panel* active = panels_active(panels);
    if (panel == active) {
        // The user made this side active (a drive chosen for it, a click): it lists again.
        turn_off(panel);
        return;
    }
    PanelQuickView* view = panel->quick_view.get();
    std::string name;
    bool directory = false;
    bool special = false;
    if (const DirEntry* entry = panel_current_entry(active)) {
        name = entry->name;
        directory = (entry->attr & ATTR_DIRECTORY) != 0;
        // Opening a device can act on it (a tape rewinds): the bar passing one opens nothing.
        // Its kind is known from the listing already; the attribute once its details are read.
        special = (entry->attr & ATTR_SYSTEM) != 0 || entry->kind == PANEL_ENTRY_FIFO ||
                  entry->kind == PANEL_ENTRY_SOCKET || entry->kind == PANEL_ENTRY_CHAR_DEVICE ||
                  entry->kind == PANEL_ENTRY_BLOCK_DEVICE;
    }
    const void* listing = active->listing != nullptr ? active->listing->names.get() : nullptr;
    if (name != view->name || directory != view->directory || special != view->special ||
        listing != view->listing || active->host_path != view->host_dir) {
        abandon(view);
        view->name = name;
        view->directory = directory;
        view->special = special;
        view->listing = listing;
        view->host_dir = active->host_path;
        quick_view_draw(panel);
    }
    // A key already waiting moves the bar on: nothing is read for this entry.
    if (view->started || keyboard_key_waiting())
        return;
    start(view, active);
    settle(panel);
    quick_view_draw(panel);
}

int quick_view_event_fd() {
    return wake_fd();
}

void quick_view_take_events(PanelPair* panels) {
    drain();
    Panel* panel = quick_view_panel(panels);
    if (panel == nullptr)
        return;
    if (panel->quick_view->doc != nullptr)
        view_document_take_events(panel->quick_view->doc.get());
    quick_view_draw(panel);
}

void quick_view_focus(PanelPair* panels, bool on) {
    Panel* panel = quick_view_panel(panels);
    if (panel == nullptr)
        return;
    panel->quick_view->focused = on;
    quick_view_draw(panel);
}

bool quick_view_focused(PanelPair* panels) {
    Panel* panel = quick_view_panel(panels);
    return panel != nullptr && panel->quick_view->focused;
}

bool quick_view_key(PanelPair* panels, int ch, int scan) {
    Panel* panel = quick_view_panel(panels);
    if (panel == nullptr || panel->quick_view->doc == nullptr)
        return false;
    if (!view_document_key(panel->quick_view->doc.get(), ch, scan, list_rows(panel)))
        return false;
    quick_view_draw(panel);
    return true;
}

void quick_view_draw(Panel* panel) {
    PanelQuickView* view = panel->quick_view.get();
    if (view == nullptr || panel->frame_window == nullptr || panel->list_window == nullptr)
        return;
    window_set_update(panel->frame_window, 0);
    window_set_update(panel->list_window, 0);
    std::string status;
    ViewDocument* doc = view->doc.get();
    if (view->directory && !view->name.empty()) {
        draw_count(panel);
        status = view->count != nullptr && !view->count->done.load() ? "Directory, counting..."
                                                                     : "Directory";
    } else if (view->special) {
        draw_note(panel, "Not a regular file");
    } else if (doc == nullptr) {
        // Nothing under the bar, or a key waiting moved past it before it was read.
        draw_note(panel, view->name.empty() || !view->started ? "" : "Reading...");
    } else if (doc->opened && doc->open_error != 0) {
        draw_note(panel, doc->open_error == ENODEV
                             ? std::string("Not a regular file")
                             : std::string("Cannot read the file: ") + strerror(doc->open_error));
    } else {
        view_document_draw(doc, panel->list_window, 0, list_rows(panel));
        ViewStatus shown = view_document_status(doc);
        if (doc->opened)
            status = grouped(shown.size) + (shown.decoding ? "+" : "") + " bytes" +
                     (doc->hex ? ", hex" : "") + "  " + std::to_string(shown.percent) + "%";
        if (!shown.note.empty())
            status += (status.empty() ? "" : "  ") + shown.note;
    }
    draw_frame(panel, status);
    window_set_update(panel->list_window, 1);
    window_set_update(panel->frame_window, 1);
}
