// The two shared records of the panels, Panel and DirEntry, and the reading of a
// panel's directory into its sorted list of entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "textwin/layout.h"
#include "textwin/window.h"

constexpr int PANEL_SAVED_LEVELS = 20; // positions kept by the stack of entered levels

// One listed file or directory.
struct DirEntry {
    const char* name; // NUL-terminated bytes exactly as the file system gives them
    uint64_t size;    // bytes; not used for directories
    uint16_t attr;    // ATTR_* bits
    uint16_t time;    // last write: hours << 11 | minutes << 5 | seconds / 2
    uint16_t date;    // last write: (year - 1980) << 9 | month << 5 | day
    uint8_t marked;
    uint8_t details; // size, time and date have been read (they are read when needed)
};

// Cursor row and top index saved when a subdirectory is entered.
struct SavedPosition {
    uint16_t cursor_row;
    uint16_t top;
};

// Where the names of a panel's entries are kept: blocks that never move, so the name
// pointers of the entries stay valid until the next read.
struct NameStore {
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t used_in_last = 0;
};

// What identifies a directory's listing: the directory and the times of its last change.
// Valid only when the listing was read well after that change, so that any later change
// shows in the times.
struct ListingStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool at_root = false;
    bool hidden = false;
    bool valid = false;
};

// One side of the screen.
struct Panel {
    std::string path;      // the directory shown, as the user sees it: C:\home\ann
    std::string host_path; // the same directory for the file system: /home/ann
    int side = 0;          // the half of the screen: 0 left, 1 right
    int cursor_row = 0;    // list row, 0 to the layout's list_rows - 1
    int top = 0;           // index of the entry on list row 0
    bool visible = false;
    Window* list_window = nullptr;
    Window* frame_window = nullptr;
    SavedPosition saved_positions[PANEL_SAVED_LEVELS] = {};
    int saved_depth = -1;          // newest saved position; counts on past the last, unsaved
    std::vector<DirEntry> entries; // in compare_entries order
    int count = 0;                 // entries.size()
    int marked_count = 0;
    uint64_t marked_bytes = 0;
    std::string search_text; // quick search, at most 255 characters
    Window* info_window = nullptr;
    NameStore names;
    int directory_fd = -1;    // the listed directory: every file operation names its files here
    bool active = false;      // the active side (set by activate_panel)
    bool bar_shown = false;   // the cursor bar is drawn (set by show_cursor_bar)
    bool show_hidden = false; // list entries with the hidden attribute (the hidden setting)
    ListingStamp stamp;       // of the listing read last
};

// Creates and shows the panel's windows for side 0 (left) or 1 (right) at their places in
// the layout, draws the frame, reads and draws the listing. Expects path and host_path set.
void panel_init(Panel* panel, int side);
// What the user is told when a directory cannot be read (the caller shows it).
extern const char* const PANEL_CANNOT_ACCESS_TEXT;

// Replaces the listing by what the directory holds now; clears the marks and totals.
// Returns 0, or -1 with the list empty when the directory cannot be read.
int read_directory(Panel* panel);
// As read_directory, but where source lists the same directory and its stamp shows that
// nothing was added, removed or renamed there since, copies source's listing instead of
// reading the directory again (both panels on one directory at start-up, after a command).
int read_directory_like(Panel* panel, const Panel* source);
// As panel_init, reading the listing with read_directory_like.
void panel_init_like(Panel* panel, int side, const Panel* source);
// Sort order: "..", directories, hidden directories, files, hidden files; then by name with
// ASCII capitals folded.
int compare_entries(const DirEntry* a, const DirEntry* b);
// Sorts entries into compare_entries order (what read_directory uses).
void panel_sort_entries(std::vector<DirEntry>& entries);
// Reads the size, time and date of an entry if they have not been read yet.
void panel_entry_details(Panel* panel, DirEntry* entry);
// Draws the panel again after its windows took their places in a new layout: the frame,
// the title, the rows, the status row, the bar where it was shown and the information
// window, with the view brought into the new number of rows.
void panel_follow_layout(Panel* panel);
// The panel's half of the screen in the current layout.
const LayoutPanel& panel_layout(const Panel* panel);
// Entry rows of the panel's list.
int panel_rows(const Panel* panel);
// The entry under the cursor, or null on an empty list.
DirEntry* panel_current_entry(Panel* panel);
