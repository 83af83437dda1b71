// A file as the viewer shows it, apart from any window: where it is shown from, in text or
// hex, wrapped or not, the match found; every read made on the worker, the rows drawn into
// any rectangle of a window from what has arrived ("Reading..." until then). The
// full-screen viewer and a panel's quick view both draw through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/view_source.h"
#include "platform/worker.h"
#include "textwin/view_layout.h"
#include "textwin/window.h"

// What the document and its jobs share: the file, the descriptor that wakes the owner when
// a job has news, and what the search found. Held by every job, so that one left behind on
// a call that hangs finds it whole.
struct ViewShared {
    ViewSource source;
    SystemFd dir;     // the directory the name is in (none: the working directory)
    std::string name; // the file's name in it
    SystemFd wake;    // an eventfd: readable when a job ended or has news
    std::atomic<int> change{VIEW_CHANGE_NONE}; // what a check of the file found last
    // The search under way or last made: how far it got and what it found.
    std::atomic<uint64_t> searched{0};
    std::atomic<bool> search_found{false};
    uint64_t found_at = 0; // valid once the search job has ended
    uint64_t found_length = 0;
};

// One way the document is to move, carried out once the bytes it needs are there.
struct ViewMove {
    enum Kind { ROWS, HOME, END, OFFSET } kind = ROWS;
    int64_t amount = 0; // ROWS: rows down (negative: up); OFFSET: the offset to show
    int lead = 0;       // OFFSET: rows shown above the one that holds it, where there are
};

// The document and its state; the fields are the module's.
struct ViewDocument {
    std::shared_ptr<ViewShared> shared;
    std::string name; // as the user chose it
    bool opened = false;
    int open_error = 0; // the errno value of a failed open
    bool hex = false;
    bool wrap = true;
    int column = 0;   // first column shown without wrap
    uint64_t top = 0; // the offset of the first row shown
    uint64_t match_start = 0;
    uint64_t match_end = 0;
    ViewChange change = VIEW_CHANGE_NONE; // what the last check found (grew: none)
    bool follow = false;                  // the end is shown again whenever the file grows
    bool reading = false;                 // the last draw waited for bytes
    std::deque<ViewMove> moves;
    std::vector<ViewRow> rows; // as last drawn
    int width = 80;            // of the rows last drawn
    int height = 1;
    long long checked_ms = 0; // when the file was last compared with its name

    WorkHandle open_job, fetch_job, count_job, decode_job, check_job, follow_job, search_job,
        line_job;
    std::shared_ptr<uint64_t> line_offset; // what line_job found
    bool fetch_stalled = false;            // the fetch under way outlasted its grace
    int fetch_error = 0;                   // the errno value of the last fetch that failed
    bool look_decided = false;      // text or hex chosen by the first block of the file's text
    int grace_ms = WORKER_GRACE_MS; // how long a read is waited for in place
    bool count_lines = true;        // the lines are counted on the worker from the open on

    ViewDocument() = default;
    ViewDocument(const ViewDocument&) = delete;
    ViewDocument& operator=(const ViewDocument&) = delete;
    ~ViewDocument();
};

// How a document is opened: the full-screen viewer takes the defaults; a quick view that
// must never hold the keys waits for nothing, counts no lines and wakes one descriptor of
// its own whatever document it shows.
struct ViewOpenOptions {
    int grace_ms = WORKER_GRACE_MS; // the open and each read are waited for this long in place
    int wake_fd = -1; // the eventfd the jobs wake (a duplicate is kept); -1: one of its own
    bool count_lines = true;
};

// Opens the file name of directory dir_fd (-1: the working directory's) on the worker,
// waiting for it as long as the options' grace; whatever is not done by then goes on, told
// by events on view_document_event_fd.
std::unique_ptr<ViewDocument> view_document_open(int dir_fd, const std::string& name,
                                                 const ViewOpenOptions& options = {});
// Readable when a job of the document has news: then call view_document_take_events.
int view_document_event_fd(const ViewDocument* doc);
// Takes the news of the document's jobs (the file opened, bytes arrived, the file changed
// or grew, a count made); the caller then draws again.
void view_document_take_events(ViewDocument* doc);
// Draws the rows from the document's place into window rows [first_row, first_row + rows)
// across the window's whole width: what the bytes that have arrived show, else "Reading..."
// (the bytes are asked for meanwhile). The moves asked for are carried out first, as far
// as the bytes allow.
void view_document_draw(ViewDocument* doc, Window* window, int first_row, int rows);
// Acts on a key that moves through the document or changes its look (Up, Down, PgUp, PgDn,
// Home, End, Left, Right, Ctrl-Home and Ctrl-End; F2 wrap, F4 hex); false for any other.
// page_rows is the rows a page turns.
bool view_document_key(ViewDocument* doc, int ch, int scan, int page_rows);
// Shows the file from the row that holds offset on.
void view_document_show_offset(ViewDocument* doc, uint64_t offset);
// Turns following on or off: on, the end is shown now and again whenever the file grows.
void view_document_follow(ViewDocument* doc, bool on);

// What a title says of the document.
struct ViewStatus {
    uint64_t size = 0;
    int percent = 0; // of the file shown down to the last row drawn
    bool line_known = false;
    uint64_t line = 0;     // the first row's line, from 1
    bool decoding = false; // a decoded text still growing
    std::string note;      // "Reading...", a change of the file, a failure to decode
};
ViewStatus view_document_status(ViewDocument* doc);
// The line of the first row shown, counted from 1, where the line count has got there.
bool view_document_line(ViewDocument* doc, uint64_t* line);

// Starts a search for the pattern from the place shown (after the match shown, or before it
// backward) on the worker; view_document_search_done takes its result once it has ended.
void view_document_search(ViewDocument* doc, const ViewPattern& pattern, bool backward);
// Bytes searched so far and the bytes to search, for its progress.
void view_document_search_progress(ViewDocument* doc, uint64_t* done, uint64_t* total);
// True once the search has ended; then *found says whether it found the text, which is
// marked and shown.
bool view_document_search_done(ViewDocument* doc, bool* found);
// Gives the search up.
void view_document_search_stop(ViewDocument* doc);
// Starts looking for line `line` (from 1) on the worker, waiting there for the line count
// to get to it.
void view_document_goto_line(ViewDocument* doc, uint64_t line);
// True once the look has ended; then *result is 0 (the line is shown), ERANGE (the file has
// fewer lines) or the errno value of a failed read.
bool view_document_goto_done(ViewDocument* doc, int* result);
// Gives the look up.
void view_document_goto_stop(ViewDocument* doc);
