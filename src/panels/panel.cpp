// Panel creation and directory reading: the frame of a panel, the listing of its
// directory sorted by compare_entries, and the details of entries read when needed.
#include "panels/panel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <malloc.h>

#include <sys/stat.h>

#include "dialogs/message.h"
#include "panels/cursor.h"
#include "panels/draw.h"
#include "panels/info.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/system.h"
#include "textwin/colors.h"
#include "textwin/glyphs.h"

const char* const PANEL_CANNOT_ACCESS_TEXT = "Cannot access directory";

namespace {

constexpr size_t NAME_BLOCK_SIZE = 64 * 1024;

// Kinds of names kept in the store while a directory is read, one byte before each name.
constexpr unsigned char KIND_FILE = 1;
constexpr unsigned char KIND_DIRECTORY = 2;
constexpr unsigned char KIND_UNKNOWN = 3; // a link or a type readdir did not give: stat it
constexpr unsigned char KIND_BLOCK_END = 0xFF;

// Copies a name, after its kind byte, into the panel's store and returns the stable copy.
// A block that has no room left is closed with an end mark, so the names can be walked.
const char* store_name(NameStore* store, unsigned char kind, const char* name, size_t length) {
    size_t need = length + 2;
    if (store->blocks.empty() || store->used_in_last + need + 1 > NAME_BLOCK_SIZE) {
        if (!store->blocks.empty())
            store->blocks.back()[store->used_in_last] = char(KIND_BLOCK_END);
        store->blocks.push_back(std::make_unique<char[]>(NAME_BLOCK_SIZE));
        store->used_in_last = 0;
    }
    char* slot = store->blocks.back().get() + store->used_in_last;
    slot[0] = char(kind);
    memcpy(slot + 1, name, length);
    slot[length + 1] = '\0';
    store->used_in_last += need;
    return slot + 1;
}

// One entry's place while sorting: keys of folded name bytes and the entry's index.
struct SortItem {
    uint64_t key;
    uint64_t next_key; // the eight name bytes after those of key (first level only)
    uint32_t index;
};

// True for the parent entry "..", which leads the listing whatever the other names are.
bool is_parent_entry(const char* name) {
    return name[0] == '.' && name[1] == '.' && name[2] == '\0';
}

// The class of an entry in display order, 0 to 4: "..", directories, hidden directories,
// files, hidden files. Entries of one class are ordered by their names.
int entry_class(const DirEntry& entry) {
    if (is_parent_entry(entry.name))
        return 0;
    bool directory = (entry.attr & ATTR_DIRECTORY) != 0;
    bool hidden = (entry.attr & ATTR_HIDDEN) != 0;
    return (directory ? 1 : 3) + (hidden ? 1 : 0);
}

// Up to `count` name bytes from `depth` on, ASCII capitals folded, big-endian, zero after
// the end of the name: keys compare as compare_entries compares the names.
uint64_t folded_bytes(const char* name, size_t depth, int count) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name) + depth;
    uint64_t key = 0;
    int i = 0;
    for (; i < count && p[i] != 0; i++) {
        unsigned char c = p[i] >= 'A' && p[i] <= 'Z' ? p[i] + 0x20 : p[i];
        key = (key << 8) | c;
    }
    return i == 0 ? 0 : key << (8 * (count - i)); // a shift by 64 would be undefined
}

// Names that differ only in the case of ASCII letters ("a" and "A" may both exist here)
// fold to the same key; their raw bytes order them, as compare_entries does.
void order_case_twins(std::vector<SortItem>& items, const std::vector<DirEntry>& entries, size_t lo,
                      size_t hi) {
    std::sort(items.begin() + lo, items.begin() + hi,
              [&entries](const SortItem& a, const SortItem& b) {
                  return strcmp(entries[a.index].name, entries[b.index].name) < 0;
              });
}

// Sorts items[lo, hi) whose names agree in their first depth bytes, eight bytes at a time:
// a run of equal keys whose names go on is sorted again on the next eight.
void refine_sort(std::vector<SortItem>& items, const std::vector<DirEntry>& entries, size_t lo,
                 size_t hi, size_t depth) {
    for (size_t i = lo; i < hi; i++)
        items[i].key = folded_bytes(entries[items[i].index].name, depth, 8);
    std::sort(items.begin() + lo, items.begin() + hi,
              [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
    for (size_t run = lo; run < hi;) {
        size_t end = run + 1;
        while (end < hi && items[end].key == items[run].key)
            end++;
        if (end - run > 1 && (items[run].key & 0xFF) != 0)
            refine_sort(items, entries, run, end, depth + 8);
        else if (end - run > 1)
            order_case_twins(items, entries, run, end);
        run = end;
    }
}

} // namespace

// Sorting small keys instead of the entries keeps the work in the cache: each name is
// looked at once per eight bytes of prefix it shares with others.
void panel_sort_entries(std::vector<DirEntry>& entries) {
    size_t n = entries.size();
    if (n < 2)
        return;
    // The first level takes the class and fifteen name bytes, read in the order the names
    // lie in memory; most names differ within them.
    std::vector<SortItem> items(n);
    for (size_t i = 0; i < n; i++) {
        const char* name = entries[i].name;
        items[i].key = uint64_t(entry_class(entries[i])) << 56 | folded_bytes(name, 0, 7);
        items[i].next_key = strnlen(name, 7) < 7 ? 0 : folded_bytes(name, 7, 8);
        items[i].index = uint32_t(i);
    }
    std::sort(items.begin(), items.end(), [](const SortItem& a, const SortItem& b) {
        return a.key != b.key ? a.key < b.key : a.next_key < b.next_key;
    });
    for (size_t run = 0; run < n;) {
        size_t end = run + 1;
        while (end < n && items[end].key == items[run].key &&
               items[end].next_key == items[run].next_key)
            end++;
        if (end - run > 1 && (items[run].next_key & 0xFF) != 0)
            refine_sort(items, entries, run, end, 15);
        else if (end - run > 1)
            order_case_twins(items, entries, run, end);
        run = end;
    }
    // Move the entries into the new order in place, one cycle of the permutation at a time.
    for (uint32_t i = 0; i < n; i++) {
        if (items[i].index == i)
            continue;
        DirEntry first = entries[i];
        uint32_t j = i;
        for (;;) {
            uint32_t k = items[j].index;
            items[j].index = j;
            if (k == i) {
                entries[j] = first;
                break;
            }
            entries[j] = entries[k];
            j = k;
        }
    }
}

namespace {

// The hidden bit of a name: it begins with "." and is not "..".
bool name_is_hidden(const char* name) {
    return name[0] == '.' && strcmp(name, "..") != 0;
}

// A time in the packed date and time forms, in local time; before 1980 is 1980-01-01 00:00.
void pack_time(time_t when, uint16_t* date, uint16_t* time_of_day) {
    struct tm local;
    if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
        *date = (1 << 5) | 1;
        *time_of_day = 0;
        return;
    }
    if (local.tm_year > 80 + 127) {
        *date = uint16_t((127 << 9) | (12 << 5) | 31);
        *time_of_day = uint16_t((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = uint16_t(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    *time_of_day = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// Fills the details of an entry from its stat results.
void fill_details(DirEntry* entry, const struct stat& st, const struct stat* target) {
    const struct stat& shown = target != nullptr ? *target : st;
    uint16_t attr = files_attributes(entry->name, st, target);
    // The directory and hidden bits were settled when the list was read and sorted.
    entry->attr = uint16_t((attr & ~(ATTR_DIRECTORY | ATTR_HIDDEN)) |
                           (entry->attr & (ATTR_DIRECTORY | ATTR_HIDDEN)));
    entry->size = S_ISDIR(shown.st_mode) ? 0 : uint64_t(shown.st_size);
    pack_time(shown.st_mtime, &entry->date, &entry->time);
    entry->details = 1;
}

// An entry whose kind readdir did not give (a link, or a file system that tells nothing):
// a stat settles whether it is a directory, and gives the rest of its details at once.
void classify_unknown(int directory_fd, DirEntry* entry) {
    struct stat st, target;
    bool target_valid = false;
    if (!listing_stat(directory_fd, entry->name, &st, &target, &target_valid))
        return;
    const struct stat& shown = target_valid ? target : st;
    if (S_ISDIR(shown.st_mode))
        entry->attr |= ATTR_DIRECTORY;
    fill_details(entry, st, target_valid ? &target : nullptr);
}

// The frame rows of a panel as UTF-8 texts, a frame row wide.
std::string repeat(const char* glyph, int count) {
    std::string out;
    for (int i = 0; i < count; i++)
        out += glyph;
    return out;
}

std::string side_row(const LayoutPanel& geometry) {
    return std::string(glyph::DOUBLE_VERTICAL) + std::string(geometry.width - 2, ' ') +
           glyph::DOUBLE_VERTICAL;
}

// The rule under the list, with a tee under each column's "│".
std::string separator_row(const LayoutPanel& geometry) {
    std::string out = glyph::DOUBLE_RIGHT_SINGLE;
    for (int col = 0; col < geometry.columns.row_cells; col++)
        out +=
            layout_column_edge(geometry.columns, col) ? glyph::SINGLE_UP : glyph::SINGLE_HORIZONTAL;
    out += glyph::DOUBLE_LEFT_SINGLE;
    return out;
}

std::string bottom_row(const LayoutPanel& geometry) {
    return std::string(glyph::DOUBLE_BOTTOM_LEFT) +
           repeat(glyph::DOUBLE_HORIZONTAL, geometry.width - 2) + glyph::DOUBLE_BOTTOM_RIGHT;
}

// The frame: the title, the sides, the rule under the list and the lower border.
void draw_frame(Panel* panel) {
    const LayoutPanel& geometry = panel_layout(panel);
    std::string title = make_title(panel);
    window_set_attr(panel->frame_window, COLOR_PANEL);
    window_puts_at(panel->frame_window, 0, 0, title.c_str());
    std::string side_text = side_row(geometry);
    for (int row = 1; row < geometry.bottom_row; row++) {
        window_puts_at(panel->frame_window, 0, row, side_text.c_str());
    }
    window_puts_at(panel->frame_window, 0, geometry.separator_row, separator_row(geometry).c_str());
    window_puts_at(panel->frame_window, 0, geometry.bottom_row, bottom_row(geometry).c_str());
}

// True when the panel shows the root of its drive, which lists no "..".
bool panel_at_root(const Panel* panel) {
    return panel->path.size() <= 3;
}

// The wall clock in nanoseconds (file times are wall-clock times).
int64_t realtime_ns() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t time_ns(const struct timespec& t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The stamp of a directory listed from read_start on. File systems keep times at a coarse
// tick, so a change in the tick of the read might not show in them later: only a listing
// read well after the directory's last change is valid for reuse.
ListingStamp make_stamp(const struct stat& directory, int64_t read_start, bool at_root,
                        bool hidden) {
    constexpr int64_t SETTLED_NS = 50 * 1000000LL;
    ListingStamp stamp;
    stamp.device = uint64_t(directory.st_dev);
    stamp.inode = uint64_t(directory.st_ino);
    stamp.modified_ns = time_ns(directory.st_mtim);
    stamp.changed_ns = time_ns(directory.st_ctim);
    stamp.at_root = at_root;
    stamp.hidden = hidden;
    stamp.valid =
        stamp.modified_ns < read_start - SETTLED_NS && stamp.changed_ns < read_start - SETTLED_NS;
    return stamp;
}

// True when a listing stamped `old` still lists the directory stamped `now`.
bool stamp_matches(const ListingStamp& old, const ListingStamp& now) {
    return old.valid && now.device == old.device && now.inode == old.inode &&
           now.modified_ns == old.modified_ns && now.changed_ns == old.changed_ns &&
           now.at_root == old.at_root && now.hidden == old.hidden;
}

// Copies source's listing into the panel's own entries and names, without marks or
// details. Links are looked at again: their targets may have changed without the
// directory changing, and with them the directory bit and the order.
void copy_listing(Panel* panel, const Panel* source) {
    panel->entries.reserve(source->entries.size());
    bool order_changed = false;
    for (const DirEntry& from : source->entries) {
        unsigned char kind = static_cast<unsigned char>(from.name[-1]);
        DirEntry entry = {};
        entry.name = store_name(&panel->names, kind, from.name, strlen(from.name));
        entry.attr = from.attr & (ATTR_DIRECTORY | ATTR_HIDDEN);
        if (kind == KIND_UNKNOWN) {
            entry.attr &= ATTR_HIDDEN;
            classify_unknown(panel->directory_fd, &entry);
            order_changed |= (entry.attr & ATTR_DIRECTORY) != (from.attr & ATTR_DIRECTORY);
        }
        panel->entries.push_back(entry);
    }
    if (order_changed)
        panel_sort_entries(panel->entries);
}

// Opens the panel's directory for listing. One that has vanished (removed, or replaced by
// a file) gives way to its nearest parent that still exists on the same drive, as if the
// user had gone up to it, so that the panel never stays on a directory that is not there.
int open_or_nearest_parent(Panel* panel) {
    int fd = drives_open_directory(panel->host_path);
    while (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && panel->path.size() > 3 &&
           !panel->host_path.empty()) {
        std::string host;
        system_split_path(panel->host_path, &host, nullptr);
        std::string path;
        if (!drives_path_on_drive(panel->path[0], host, &path))
            break; // above the drive's own directory
        panel->host_path = host;
        panel->path = path;
        if (panel->saved_depth >= 0) {
            if (panel->saved_depth < PANEL_SAVED_LEVELS) {
                panel->cursor_row = panel->saved_positions[panel->saved_depth].cursor_row;
                panel->top = panel->saved_positions[panel->saved_depth].top;
                cursor_fit_view(panel, false);
            }
            panel->saved_depth -= 1;
        }
        fd = drives_open_directory(panel->host_path);
    }
    return fd;
}

} // namespace

void panel_init(Panel* panel, int side) {
    panel_init_like(panel, side, nullptr);
}

void panel_init_like(Panel* panel, int side, const Panel* source) {
    panel->cursor_row = 0;
    panel->top = 0;
    panel->visible = true;
    panel->count = 0;
    panel->saved_depth = -1;
    panel->search_text.clear();
    panel->info_window = nullptr;

    panel->side = side;
    panel->list_window = window_create_placed({LAYOUT_PLACE_LIST, side}, 0, 0, COLOR_PANEL);
    panel->frame_window = window_create_placed({LAYOUT_PLACE_FRAME, side}, 0, 0, COLOR_PANEL);
    if (panel->list_window == nullptr || panel->frame_window == nullptr)
        return;
    window_set_wrap(panel->list_window, 0);
    draw_frame(panel);

    window_open(panel->list_window);
    window_open(panel->frame_window);
    window_top(panel->list_window);

    if (read_directory_like(panel, source) != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    draw_panel(panel);
}

void panel_follow_layout(Panel* panel) {
    if (panel->frame_window == nullptr || panel->list_window == nullptr)
        return;
    cursor_fit_view(panel, true);
    draw_frame(panel);
    if (panel->active)
        redraw_title(panel);
    draw_panel(panel);
    if (panel->bar_shown)
        show_cursor_bar(panel, 1);
    if (panel->info_window != nullptr)
        fill_info(panel);
}

int read_directory(Panel* panel) {
    return read_directory_like(panel, nullptr);
}

int read_directory_like(Panel* panel, const Panel* source) {
    std::vector<DirEntry>().swap(panel->entries); // give the old listing's memory back
    panel->names.blocks.clear();
    panel->names.used_in_last = 0;
    panel->count = 0;
    panel->marked_count = 0;
    panel->marked_bytes = 0;
    panel->stamp = ListingStamp();
    system_close(&panel->directory_fd);

    int64_t read_start = realtime_ns();
    std::string shown_path = panel->path;
    panel->directory_fd = open_or_nearest_parent(panel);
    if (panel->path != shown_path) {
        redraw_title(panel);
        // The active panel went up to a parent that exists: the working directory goes
        // with it, as with every move of the active panel.
        if (panel->active)
            drives_set_current_at(panel->path, panel->host_path, panel->directory_fd);
    }
    bool at_root = panel_at_root(panel);
    struct stat directory;
    ListingStamp stamp;
    if (panel->directory_fd >= 0 && listing_stat_directory(panel->directory_fd, &directory))
        stamp = make_stamp(directory, read_start, at_root, panel->show_hidden);
    if (source != nullptr && source != panel && stamp_matches(source->stamp, stamp)) {
        copy_listing(panel, source);
        panel->stamp = source->stamp;
        panel->count = int(panel->entries.size());
        if (panel->info_window != nullptr)
            fill_info(panel);
        return 0;
    }

    Listing* listing = listing_open(panel->directory_fd);
    if (listing == nullptr) {
        system_close(&panel->directory_fd);
        return -1;
    }

    // First the names alone, counted, so that the entries are allocated once at their
    // size; the sort needs only the name and the directory bit.
    size_t total = 0;
    ListingKind listed;
    while (const char* name = listing_next(listing, &listed)) {
        if (name[0] == '.' && (name[1] == '\0' || (at_root && name[1] == '.' && !name[2])))
            continue;
        if (name_is_hidden(name) && !panel->show_hidden)
            continue;
        unsigned char kind = listed == LISTING_DIRECTORY ? KIND_DIRECTORY
                             : listed == LISTING_UNKNOWN ? KIND_UNKNOWN
                                                         : KIND_FILE;
        store_name(&panel->names, kind, name, strlen(name));
        total++;
    }
    listing_close(listing);

    panel->entries.reserve(total);
    for (size_t block = 0; block < panel->names.blocks.size(); block++) {
        const char* base = panel->names.blocks[block].get();
        bool last = block + 1 == panel->names.blocks.size();
        size_t limit = last ? panel->names.used_in_last : NAME_BLOCK_SIZE;
        for (size_t pos = 0; pos < limit;) {
            unsigned char kind = static_cast<unsigned char>(base[pos]);
            if (kind == KIND_BLOCK_END)
                break;
            DirEntry entry = {};
            entry.name = base + pos + 1;
            size_t length = strlen(entry.name);
            pos += length + 2;
            entry.attr = name_is_hidden(entry.name) ? ATTR_HIDDEN : 0;
            if (kind == KIND_DIRECTORY) {
                entry.attr |= ATTR_DIRECTORY;
            } else if (kind == KIND_UNKNOWN) {
                classify_unknown(panel->directory_fd, &entry); // only these need a stat
            }
            panel->entries.push_back(entry);
        }
    }

    panel_sort_entries(panel->entries);
    panel->count = int(panel->entries.size());
    // A large listing leaves its sort keys as free heap; hand that memory back.
    if (total > 10000)
        malloc_trim(0);
    panel->stamp = stamp;

    if (panel->info_window != nullptr)
        fill_info(panel);
    return 0;
}

int compare_entries(const DirEntry* a, const DirEntry* b) {
    int class_a = entry_class(*a);
    int class_b = entry_class(*b);
    if (class_a != class_b)
        return class_a - class_b;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a->name);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b->name);
    for (;; p++, q++) {
        int c = *p >= 'A' && *p <= 'Z' ? *p + 0x20 : *p;
        int d = *q >= 'A' && *q <= 'Z' ? *q + 0x20 : *q;
        if (c != d)
            return c - d;
        if (c == 0)
            break;
    }
    // Equal but for the case of ASCII letters: the raw bytes decide, so the order is total.
    return strcmp(a->name, b->name);
}

void panel_entry_details(Panel* panel, DirEntry* entry) {
    if (entry->details)
        return;
    struct stat st, target;
    bool target_valid = false;
    if (panel->directory_fd >= 0 &&
        listing_stat(panel->directory_fd, entry->name, &st, &target, &target_valid)) {
        fill_details(entry, st, target_valid ? &target : nullptr);
        return;
    }
    // Gone since the listing: show it as an empty file of 1980 until the next re-read.
    entry->size = 0;
    entry->date = (1 << 5) | 1;
    entry->time = 0;
    entry->details = 1;
}

const LayoutPanel& panel_layout(const Panel* panel) {
    return layout_current().panels[panel->side == 1 ? 1 : 0];
}

int panel_rows(const Panel* panel) {
    const LayoutRect& list = panel_layout(panel).list;
    return list.y1 - list.y0 + 1;
}

DirEntry* panel_current_entry(Panel* panel) {
    int index = panel->top + panel->cursor_row;
    if (panel->count == 0 || index < 0 || index >= panel->count)
        return nullptr;
    return &panel->entries[index];
}
