// The two shared records of the panels, Panel and DirEntry, and the reading of a
// panel's directory into its sorted list of entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dir_reader.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "textwin/layout.h"
#include "textwin/window.h"

constexpr int PANEL_SAVED_LEVELS = 20; // positions kept by the stack of entered levels

// What a listed name is beside a plain file or directory (the attribute bits say which of
// those): the marks that show it come from here.
enum PanelEntryKind : uint8_t {
    PANEL_ENTRY_PLAIN = 0,
    PANEL_ENTRY_LINK,        // a symbolic link whose target is there
    PANEL_ENTRY_BROKEN_LINK, // a symbolic link whose target cannot be examined
    PANEL_ENTRY_FIFO,
    PANEL_ENTRY_SOCKET,
    PANEL_ENTRY_CHAR_DEVICE,
    PANEL_ENTRY_BLOCK_DEVICE,
};

// A last-write time in local time: year << 20 | month << 16 | day << 11 | hours << 6 |
// minutes. The year is whole (a file of 1970 is of 1970); the seconds are never shown.
constexpr uint32_t panel_stamp(int year, int month, int day, int hours, int minutes) {
    return uint32_t(year) << 20 | uint32_t(month) << 16 | uint32_t(day) << 11 |
           uint32_t(hours) << 6 | uint32_t(minutes);
}

// One listed file or directory. Listings hold hundreds of thousands of these: 24 bytes.
struct DirEntry {
    const char* name; // NUL-terminated bytes exactly as the file system gives them
    uint64_t size;    // bytes; not used for directories
    uint16_t attr;    // ATTR_* bits
    uint8_t marked;
    uint8_t details : 1; // size, stamp and a link's state have been read (read when needed)
    uint8_t kind : 4;    // PanelEntryKind
    uint32_t stamp;      // last write, as panel_stamp packs it
};
static_assert(sizeof(DirEntry) == 24, "a listing's memory is mostly its entries");

// How a panel shows its names, dates and quick search. By default it follows the
// conventions of the platform; at paths=drives it keeps the drive-letter look throughout. Chosen
// once from the path style (panel_look), and handed to what draws.
struct PanelLook {
    bool kind_marks;   // a mark before links and special files; a link's target on the status row
    bool byte_escapes; // a byte that is no UTF-8 shows as \xNN in the warning colour
    bool whole_years;  // a date before 1980 (or after 2107) shows as it is
    bool search_shown; // quick search: its text in the bottom border, wraps, ends as the bar moves
    bool marks_directories; // Ins, the mouse and the patterns mark directories (never "..")
};

// The look of a path style.
const PanelLook& panel_look(PathStyle style);

// Cursor row and top index saved when a subdirectory is entered.
struct SavedPosition {
    int32_t cursor_row;
    int32_t top; // a listing may hold far more than 65,535 entries
};

// A listing as read: the names in blocks that never move (the entries point into them)
// and the entries in compare_entries order. Two panels on one directory share one; a
// panel that marks an entry takes a copy of the entries first (the names stay shared).
struct PanelListing {
    std::shared_ptr<const DirNameBlocks> names;
    std::vector<DirEntry> entries;
    std::string host_path; // the directory listed (a re-read of it keeps the marks)
};

// Where a panel stands: its directory and its place in the list.
struct PanelPlace {
    std::string path;
    std::string host_path;
    int top = 0;
    int cursor_row = 0;
    int saved_depth = -1;
    // The entry the bar goes to once the listing arrives, where it holds one of this name
    // (the directory just left, going up); empty: the bar stays at top and cursor_row.
    std::string cursor_name;
};

// A read of a panel's directory that has not arrived (private to the panels).
struct PanelRead;
// The details of entries being read for the panel (private to the panels).
struct PanelFetch;
// The target of a link under the bar, read for the status row (private to the panels).
struct PanelTarget;
// The quick view a panel's windows show instead of its listing (panels/quick_view.h).
struct PanelQuickView;

// One side of the screen.
struct Panel {
    // The directory in the user's form: C:\home\ann with drive letters; in the POSIX style
    // the host path itself (shown with ~ for the home directory, paths_shown).
    std::string path;
    std::string host_path; // the same directory for the file system: /home/ann
    int side = 0;          // the half of the screen: 0 left, 1 right
    int cursor_row = 0;    // list row, 0 to the layout's list_rows - 1
    int top = 0;           // index of the entry on list row 0
    bool visible = false;
    Window* list_window = nullptr;
    Window* frame_window = nullptr;
    SavedPosition saved_positions[PANEL_SAVED_LEVELS] = {};
    int saved_depth = -1; // newest saved position; counts on past the last, unsaved
    std::shared_ptr<PanelListing> listing; // what entries belong to (may be shared)
    DirEntry* entries = nullptr;           // the listing's entries, in compare_entries order
    int count = 0;                         // number of entries
    int marked_count = 0;                  // marked entries, directories among them
    int marked_directories = 0; // of those, directories (their trees are not counted in bytes)
    uint64_t marked_bytes = 0;  // the sizes of the marked files read so far
    std::string search_text;    // quick search, at most 255 characters
    Window* info_window = nullptr;
    int directory_fd = -1;    // the listed directory: every file operation names its files here
    bool active = false;      // the active side (set by activate_panel)
    bool bar_shown = false;   // the cursor bar is drawn (set by show_cursor_bar)
    bool show_hidden = false; // list entries with the hidden attribute (the hidden setting)
    PathStyle path_style = PATH_STYLE_POSIX; // how paths and names are shown (the paths setting)
    // The read under way, once it has taken longer than the grace: the panel says it is
    // reading and keeps its old listing, place and descriptor until the new one arrives.
    std::shared_ptr<PanelRead> reading;
    std::shared_ptr<PanelRead> ahead; // begun before the panel was made; its first read takes it
    bool out_of_date = false; // a re-read was given up: the listing is older than the directory
    std::shared_ptr<PanelFetch> fetching; // details of drawn entries not yet arrived
    std::shared_ptr<PanelFetch> figures;  // the information window's figures not yet arrived
    std::shared_ptr<PanelTarget> target;  // the link target last asked for the status row
    std::shared_ptr<PanelFetch> sizing;   // sizes of marked files not yet arrived
    std::string border_note;              // the note the bottom border carries now
    // The filter (Ctrl-F): while filter_text is not empty, entries and count are the entries
    // whose names filter_match keeps (".." always), in a listing of the panel's own; the
    // whole listing waits in filter_whole, filter_indices giving each shown entry's index
    // there. Marks and details go back into it when the filter changes or ends.
    std::string filter_text;
    std::function<bool(const char*)> filter_match;
    std::shared_ptr<PanelListing> filter_whole;
    std::vector<uint32_t> filter_indices;
    bool filter_typing = false; // the field on the bottom border takes the typed keys
    bool filter_keep = false;   // the filter_keep setting: the filter stays in other directories
    // Set while the panel's frame and list area show the quick view of the other panel's
    // bar; the listing stays and is drawn again once it goes.
    std::shared_ptr<PanelQuickView> quick_view;
};

// What a panel's windows show: its listing, or the quick view. The panels' drawing asks
// this once at each way in, and a panel in the quick view is drawn by the quick view alone.
enum class PanelMode { LISTING, QUICK_VIEW };
inline PanelMode panel_mode(const Panel* panel) {
    return panel->quick_view != nullptr ? PanelMode::QUICK_VIEW : PanelMode::LISTING;
}

// How long a read (or the details of drawn entries) is waited for before the panel says
// that it is reading: a file system that answers in time looks as if it had been read in
// place. Tests on a loaded machine raise it, tests of a hung one lower it.
extern int panel_read_grace_ms;
// The bytes asked of each read of a directory's names (tests lower it to read in many
// steps).
extern size_t panel_read_buffer_size;
// A step that reads at least this many names has them sorted beside the reading, by a
// helper on another thread; the names of smaller steps are sorted once all are read.
extern size_t panel_sort_aside_names;
// For tests of a slow file system: each step of a panel's read first takes a byte from
// this descriptor (-1: none), so that a test paces the read or holds it half-way.
extern int panel_read_pace_fd;

// Creates and shows the panel's windows for side 0 (left) or 1 (right) at their places in
// the layout, draws the frame, reads and draws the listing. Expects path and host_path set.
void panel_init(Panel* panel, int side);
// What the user is told when a directory cannot be read (the caller shows it).
extern const char* const PANEL_CANNOT_ACCESS_TEXT;

// Replaces the listing by what the directory holds now. The names still listed keep
// their marks (the totals count them as they are now) and the cursor bar stays on the
// entry it was on where that is still listed. Returns 0, or -1 with the list empty when
// the directory cannot be read.
int read_directory(Panel* panel);
// As read_directory, but where source, read just before, lists the same directory, the
// panel shares source's listing (or its read under way) instead of reading it a second
// time (both panels on one directory at start-up, after a command).
int read_directory_like(Panel* panel, const Panel* source);

// Moves the panel to `next` by reading its directory: within the grace the listing arrives
// and the panel takes `next` with it; after it the panel says it is reading and the
// listing arrives later through panels_take_work_events. With enter, a directory that
// cannot be read and searched is not entered; with climb, one that is gone gives way to
// its nearest parent that exists. Returns 0 when arrived (nothing drawn: the caller draws),
// 1 while under way, -1 when the directory cannot be read (the panel stays where it was;
// telling the user is the caller's).
int panel_read_place(Panel* panel, const PanelPlace& next, bool enter, bool climb);
// The panel's place now.
PanelPlace panel_place(const Panel* panel);
// Sets the panel's directory and place (the saved positions stay as they are).
void panel_set_place(Panel* panel, const PanelPlace& place);
// True while the panel waits for a read and says so.
bool panel_waiting(const Panel* panel);
// The place the panel waits for (its own place when it waits for none).
PanelPlace panel_waited_place(const Panel* panel);
// The directory the panel shows in its title, as paths are shown (~ for the home
// directory in the POSIX style): the one it waits for, else its own.
std::string panel_shown_path(const Panel* panel);
// Entries read so far by the read the panel waits for.
uint64_t panel_read_count(const Panel* panel);
// Esc while the panel waits: the read is given up. A directory being entered is not
// entered; a re-read leaves the old listing, marked out of date. Draws the panel.
void panel_give_up(Panel* panel);
// Gives the listing's entries to the panel alone before it changes them (marks).
void panel_own_entries(Panel* panel);
// Filters the panel by text: only the entries whose names match keeps (and "..") are shown,
// the bar on the entry it was on where that is kept (else on the next one shown); marks
// of entries not shown wait, unseen and uncounted, until the filter lets them show again.
// An empty text ends the filter. Draws nothing.
void panel_filter(Panel* panel, const std::string& text, std::function<bool(const char*)> match);
// The entries shown and the entries of the directory, ".." counted in neither.
int panel_shown_count(const Panel* panel);
int panel_whole_count(const Panel* panel);
// The bottom border's note while a filter is on: "Filter: text (3 of 120)".
std::string panel_filter_note(const Panel* panel);
// The bottom border's note while a quick search for text is on.
std::string search_note(const std::string& text);
// Reads the sizes of the marked files that have none yet, off the main thread: marked_bytes
// counts each as it arrives (the status row is drawn again then). With wait, the grace is
// waited for them; without, the call returns at once.
void panel_fetch_marked_sizes(Panel* panel, bool wait);
// Writes the bottom border: plain, or with a note: the quick search's text while one is
// on (where the look shows it), else that the listing is out of date.
void panel_draw_bottom_border(Panel* panel);
// Shows what the quick search looked for in vain in the bottom border, in the warning
// colour, for a moment (the screen is sent for it), then the border as it should be.
void panel_flash_search(Panel* panel, const std::string& text);
// How long panel_flash_search shows its text (tests lower it).
extern int panel_flash_ms;
// Starts reading the panel's directory (path, host_path and show_hidden set) as
// read_directory would, before the panel is made: its first read takes it, so that the
// file system works while the screen is made ready (start-up).
void panel_read_ahead(Panel* panel);
// As panel_init, reading the listing with read_directory_like.
void panel_init_like(Panel* panel, int side, const Panel* source);
// True when the entry can be marked: a file, or where the panel's look marks them a
// directory other than the parent entry.
bool panel_markable(const Panel* panel, const DirEntry* entry);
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
// Reads the details of the entries first to last - 1 (clamped to the list) that have none,
// off the main thread: within the grace they are there on return; after it the entries
// are drawn without them and drawn again when they arrive.
void panel_fetch_details(Panel* panel, int first, int last);
// The figures of the panel's file system for the information window, with the details of
// every listed file (for the space they take): true with *figures set once they are
// there (within the grace, or after they arrived), false while they are read.
bool panel_fetch_figures(Panel* panel, FsInfo* figures);
// Gives up the figures being read (the information window closed).
void panel_forget_figures(Panel* panel);
// Starts reading the target of the link under the bar where the panel's look shows it
// and it is not known yet: within the grace it is there on return; after it the status
// row is drawn again when it arrives. Nothing is waited for a second time.
void panel_fetch_link_target(Panel* panel);
// The target read for entry (a link of the panel's listing), or null while it is not known.
const std::string* panel_link_target(const Panel* panel, const DirEntry* entry);
// The panel's half of the screen in the current layout.
const LayoutPanel& panel_layout(const Panel* panel);
// Entry rows of the panel's list.
int panel_rows(const Panel* panel);
// The entry under the cursor, or null on an empty list.
DirEntry* panel_current_entry(Panel* panel);
