// The viewer's document: the place shown and the moves asked for, carried out from the
// cached blocks; a block that is missing is asked for on the worker and waited for as long
// as the worker's grace, then shown as "Reading..." until it arrives. Every job wakes the
// owner through the document's eventfd, never through the worker's own events, so that the
// viewer leaves the panels' events where they are.
#include "dialogs/view_document.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/keys.h"
#include "textwin/colors.h"
#include "textwin/text.h"

namespace {

constexpr long long CHECK_INTERVAL_MS = 1000; // the file is compared with its name this often
constexpr int FOLLOW_INTERVAL_MS = 250;       // and while following, this often
constexpr int LINE_WAIT_MS = 20;              // a look for a line waits for the count so long
constexpr int SIDEWAYS_STEP = 20;             // columns Ctrl-Left and Ctrl-Right move

long long now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void wake(ViewShared& shared) {
    uint64_t one = 1;
    system_retry([&] { return write(shared.wake.get(), &one, sizeof one); });
}

int dir_of(const ViewShared& shared) {
    return shared.dir.valid() ? shared.dir.get() : AT_FDCWD;
}

// Starts a call of the document's on the worker: no worker event, the document's eventfd
// told at its end whatever became of it.
WorkHandle start_call(ViewDocument* doc, std::function<void(WorkJob&, ViewShared&)> body) {
    std::shared_ptr<ViewShared> shared = doc->shared;
    auto job = std::make_shared<WorkJob>();
    job->kind = WorkKind::CALL;
    job->quiet = true;
    job->after = [shared, body = std::move(body)](WorkJob& self) { body(self, *shared); };
    job->at_end = [shared](WorkJob&) { wake(*shared); };
    return worker_start(std::move(job));
}

void stop_job(WorkHandle* job) {
    if (*job != nullptr && !worker_done(*job))
        worker_cancel(job);
    job->reset();
}

bool running(const WorkHandle& job) {
    return job != nullptr && !worker_done(job);
}

ViewTextOptions text_options(const ViewDocument* doc) {
    ViewTextOptions options;
    options.width = std::max(doc->width, 1);
    options.wrap = doc->wrap;
    options.column = doc->wrap ? 0 : doc->column;
    options.match_start = doc->match_start;
    options.match_end = doc->match_end;
    return options;
}

int offset_digits(const ViewDocument* doc) {
    return view_layout_offset_digits(doc->shared->source.size.load());
}

int per_row(const ViewDocument* doc) {
    return view_layout_hex_per_row(doc->width, offset_digits(doc));
}

// The bytes [from, to) (cut at the size) where they have arrived: in *storage, described by
// *out. Otherwise asks for them, waits for them as long as the grace (unless a fetch already
// outlasted it) and gives false when they are still missing.
bool get_bytes(ViewDocument* doc, uint64_t from, uint64_t to, std::string* storage,
               ViewBytes* out) {
    ViewSource& source = doc->shared->source;
    uint64_t size = source.size.load();
    bool complete = source.complete.load();
    to = std::min(to, size);
    from = std::min(from, to);
    auto take = [&] {
        if (!view_source_cached(&source, from, size_t(to - from), storage))
            return false;
        *out = ViewBytes{*storage, from, to == size && complete};
        return true;
    };
    if (take())
        return true;
    if (doc->fetch_error != 0 || !doc->opened || doc->open_error != 0)
        return false;
    if (!running(doc->fetch_job)) {
        uint64_t first = from / VIEW_BLOCK_SIZE;
        uint64_t last = (to - 1) / VIEW_BLOCK_SIZE;
        doc->fetch_job = start_call(doc, [first, last](WorkJob& job, ViewShared& shared) {
            job.error = view_source_load(&shared.source, first, last);
        });
        doc->fetch_stalled = false;
    }
    if (!doc->fetch_stalled && !worker_wait(doc->fetch_job, doc->grace_ms))
        doc->fetch_stalled = true;
    if (worker_done(doc->fetch_job) && doc->fetch_job->error != 0)
        doc->fetch_error = doc->fetch_job->error;
    return take();
}

// Where the row before pos starts, from the bytes before it.
bool row_before(ViewDocument* doc, uint64_t pos, uint64_t* start) {
    if (pos == 0) {
        *start = 0;
        return true;
    }
    std::string storage;
    ViewBytes bytes;
    ViewTextOptions options = text_options(doc);
    for (uint64_t reach : {uint64_t(VIEW_BLOCK_SIZE), uint64_t(VIEW_LINE_SCAN + 1)}) {
        uint64_t from = pos > reach ? pos - reach : 0;
        if (!get_bytes(doc, from, pos, &storage, &bytes))
            return false;
        if (view_layout_row_before(bytes, pos, options, start))
            return true;
    }
    *start = pos - 1; // never reached: the second reach always tells
    return true;
}

// The text rows from `start`, `count` of them or up to the end; false while bytes are missing.
bool text_rows(ViewDocument* doc, uint64_t start, int count, std::vector<ViewRow>* rows) {
    std::string storage;
    ViewBytes bytes;
    ViewTextOptions options = text_options(doc);
    for (uint64_t reach :
         {uint64_t(2 * VIEW_BLOCK_SIZE), uint64_t(count + 1) * VIEW_LINE_MAX + VIEW_BLOCK_SIZE}) {
        rows->clear();
        if (!get_bytes(doc, start, start + reach, &storage, &bytes))
            return false;
        if (view_layout_text(bytes, start, options, count, rows))
            return true;
    }
    return false;
}

// Carries out one move; false while the bytes it needs are missing (it is tried again).
bool apply_move(ViewDocument* doc, const ViewMove& move) {
    ViewSource& source = doc->shared->source;
    uint64_t size = source.size.load();
    int height = std::max(doc->height, 1);
    if (doc->hex) {
        uint64_t step = uint64_t(per_row(doc));
        uint64_t last_row = size == 0 ? 0 : (size - 1) / step * step;
        uint64_t last_top =
            last_row > uint64_t(height - 1) * step ? last_row - uint64_t(height - 1) * step : 0;
        int64_t top = int64_t(doc->top / step * step);
        switch (move.kind) {
        case ViewMove::HOME:
            top = 0;
            break;
        case ViewMove::END:
            top = int64_t(last_top);
            break;
        case ViewMove::OFFSET:
            top = int64_t(std::min<uint64_t>(move.amount, size) / step * step) -
                  int64_t(move.lead) * int64_t(step);
            top = std::min(top, int64_t(last_top));
            break;
        case ViewMove::ROWS:
            top += move.amount * int64_t(step);
            if (move.amount > 0)
                top = std::min(top, std::max(int64_t(last_top), int64_t(doc->top)));
            break;
        }
        doc->top = uint64_t(std::max<int64_t>(top, 0));
        return true;
    }
    switch (move.kind) {
    case ViewMove::HOME:
        doc->top = 0;
        return true;
    case ViewMove::OFFSET: {
        uint64_t offset = std::min<uint64_t>(uint64_t(move.amount), size);
        uint64_t top;
        if (!row_before(doc, offset >= size ? size : offset + 1, &top))
            return false;
        for (int i = 0; i < move.lead && top > 0; i++)
            if (!row_before(doc, top, &top))
                return false;
        // Near the end, the last screen: no rows are left empty below the file's end.
        std::vector<ViewRow> rows;
        if (!text_rows(doc, top, height, &rows))
            return false;
        if (int(rows.size()) < height)
            return apply_move(doc, ViewMove{ViewMove::END});
        doc->top = top;
        return true;
    }
    case ViewMove::END: {
        uint64_t pos = size;
        for (int i = 0; i < height && pos > 0; i++)
            if (!row_before(doc, pos, &pos))
                return false;
        doc->top = pos;
        return true;
    }
    case ViewMove::ROWS:
        if (move.amount < 0) {
            uint64_t pos = doc->top;
            for (int64_t i = 0; i < -move.amount && pos > 0; i++)
                if (!row_before(doc, pos, &pos))
                    return false;
            doc->top = pos;
            return true;
        }
        {
            std::vector<ViewRow> rows;
            if (!text_rows(doc, doc->top, int(move.amount) + height, &rows))
                return false;
            // Down to the last screen, never past it.
            size_t index = size_t(move.amount);
            if (rows.size() < index + size_t(height))
                index = rows.size() > size_t(height) ? rows.size() - size_t(height) : 0;
            if (index < rows.size())
                doc->top = std::max(doc->top, rows[index].start);
            return true;
        }
    }
    return true;
}

// Carries out the moves asked for, in order, as far as the bytes allow.
void settle(ViewDocument* doc) {
    while (!doc->moves.empty() && doc->opened && doc->open_error == 0) {
        if (!apply_move(doc, doc->moves.front()))
            return;
        doc->moves.pop_front();
    }
}

// Compares the file with its name now and then, off this thread.
void maybe_check(ViewDocument* doc) {
    if (!doc->opened || doc->open_error != 0 || running(doc->check_job) ||
        now_ms() - doc->checked_ms < CHECK_INTERVAL_MS)
        return;
    doc->checked_ms = now_ms();
    doc->check_job = start_call(doc, [](WorkJob&, ViewShared& shared) {
        ViewChange found = view_source_check(&shared.source, dir_of(shared), shared.name);
        if (found != VIEW_CHANGE_NONE)
            shared.change.store(found);
    });
}

// What the open found: the look, and the jobs that go on from there.
void opened(ViewDocument* doc) {
    doc->opened = true;
    doc->open_error = doc->open_job->error;
    if (doc->open_error != 0)
        return;
    ViewSource& source = doc->shared->source;
    doc->hex = source.format == VIEW_FORMAT_BINARY;
    doc->look_decided = !view_source_decodes(source.format);
    doc->checked_ms = now_ms();
    if (view_source_decodes(source.format))
        doc->decode_job = start_call(doc, [](WorkJob& job, ViewShared& shared) {
            view_source_decode(&shared.source, &job.cancelled);
        });
    if (doc->count_lines)
        doc->count_job = start_call(doc, [](WorkJob& job, ViewShared& shared) {
            job.error = view_source_count_lines(&shared.source, &job.cancelled);
        });
}

// A decoded text shown in hex when its first block says it is no text, once it has one.
void decide_look(ViewDocument* doc) {
    ViewSource& source = doc->shared->source;
    if (doc->look_decided || !doc->opened || doc->open_error != 0)
        return;
    bool complete = source.complete.load();
    if (!complete && source.size.load() < VIEW_BLOCK_SIZE)
        return;
    std::string first;
    ViewBytes bytes;
    if (!get_bytes(doc, 0, VIEW_BLOCK_SIZE, &first, &bytes))
        return;
    doc->look_decided = true;
    doc->hex = source.format != VIEW_FORMAT_ARCHIVE && source.format != VIEW_FORMAT_UTF16LE &&
               source.format != VIEW_FORMAT_UTF16BE &&
               view_source_detect(first) == VIEW_FORMAT_BINARY;
}

// Writes one row of cells at window row `row`, in the document's colours.
void draw_row(Window* window, int row, const ViewRow* cells) {
    std::string text;
    std::vector<std::pair<int, int>> runs; // (cells, colour)
    int used = 0;
    if (cells != nullptr) {
        for (const ViewCell& cell : cells->cells) {
            int colour = (cell.flags & VIEW_CELL_MATCH)     ? COLOR_VIEWER_MATCH
                         : (cell.flags & VIEW_CELL_WARNING) ? COLOR_VIEWER_WARNING
                         : (cell.flags & VIEW_CELL_DIM)     ? COLOR_VIEWER_DIM
                                                            : COLOR_VIEWER_TEXT;
            if (cell.ch == 0) {
                if (!runs.empty())
                    runs.back().first++;
                used++;
                continue;
            }
            text_append_utf8(cell.ch, text);
            if (!runs.empty() && runs.back().second == colour)
                runs.back().first++;
            else
                runs.emplace_back(1, colour);
            used++;
        }
    }
    window_set_attr(window, COLOR_VIEWER_TEXT);
    window_puts_at(window, 0, row, text.c_str());
    window_clear_eol(window, used, row);
    int col = 0;
    for (const auto& run : runs) {
        if (run.second != COLOR_VIEWER_TEXT)
            window_put_attr(window, col, row, run.second, run.first);
        col += run.first;
    }
}

// The text in the first row of the area, the others blank.
void draw_note(Window* window, int first_row, int rows, const std::string& note) {
    for (int row = 0; row < rows; row++)
        draw_row(window, first_row + row, nullptr);
    window_set_attr(window, COLOR_VIEWER_TEXT);
    window_puts_at(window, 0, first_row, note.substr(0, text_fit(note, window->width)).c_str());
}

} // namespace

ViewDocument::~ViewDocument() {
    for (WorkHandle* job : {&open_job, &fetch_job, &count_job, &decode_job, &check_job, &follow_job,
                            &search_job, &line_job})
        stop_job(job);
}

std::unique_ptr<ViewDocument> view_document_open(int dir_fd, const std::string& name,
                                                 const ViewOpenOptions& options) {
    auto doc = std::make_unique<ViewDocument>();
    doc->shared = std::make_shared<ViewShared>();
    doc->grace_ms = options.grace_ms;
    doc->count_lines = options.count_lines;
    if (options.wake_fd >= 0)
        doc->shared->wake = system_dup(options.wake_fd);
    else
        doc->shared->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (dir_fd >= 0)
        doc->shared->dir = system_dup(dir_fd);
    doc->shared->name = name;
    doc->name = name;
    doc->open_job = start_call(doc.get(), [](WorkJob& job, ViewShared& shared) {
        job.error = view_source_open(&shared.source, dir_of(shared), shared.name);
    });
    if (worker_wait(doc->open_job, doc->grace_ms))
        opened(doc.get());
    return doc;
}

int view_document_event_fd(const ViewDocument* doc) {
    return doc->shared->wake.get();
}

void view_document_take_events(ViewDocument* doc) {
    uint64_t count;
    while (read(doc->shared->wake.get(), &count, sizeof count) > 0) {
    }
    if (!doc->opened && worker_done(doc->open_job))
        opened(doc);
    if (doc->fetch_job != nullptr && worker_done(doc->fetch_job)) {
        if (doc->fetch_job->error != 0)
            doc->fetch_error = doc->fetch_job->error;
        doc->fetch_job.reset();
        doc->fetch_stalled = false;
    }
    int change = doc->shared->change.exchange(VIEW_CHANGE_NONE);
    if (change == VIEW_CHANGE_GREW) {
        if (doc->follow)
            doc->moves.push_back(ViewMove{ViewMove::END});
    } else if (change != VIEW_CHANGE_NONE) {
        doc->change = ViewChange(change);
    }
    // A decoded text that still grows: its new end is shown while following.
    if (doc->follow && running(doc->decode_job))
        doc->moves.push_back(ViewMove{ViewMove::END});
}

void view_document_draw(ViewDocument* doc, Window* window, int first_row, int rows) {
    doc->width = window->width;
    doc->height = std::max(rows, 1);
    doc->reading = false;
    if (!doc->opened) {
        doc->reading = true;
        draw_note(window, first_row, rows, "Reading...");
        return;
    }
    if (doc->open_error != 0) {
        draw_note(window, first_row, rows,
                  std::string("Cannot read the file: ") + strerror(doc->open_error));
        return;
    }
    decide_look(doc);
    settle(doc);
    maybe_check(doc);
    std::vector<ViewRow> shown;
    bool whole = true;
    if (doc->hex) {
        int step = per_row(doc);
        std::string storage;
        ViewBytes bytes;
        uint64_t top = doc->top / uint64_t(step) * uint64_t(step);
        whole = get_bytes(doc, top, top + uint64_t(step) * uint64_t(rows), &storage, &bytes);
        if (whole)
            view_layout_hex(bytes, top, step, offset_digits(doc), window->width, doc->match_start,
                            doc->match_end, rows, &shown);
    } else {
        whole = text_rows(doc, doc->top, rows, &shown);
    }
    window_set_update(window, 0);
    if (!whole || !doc->moves.empty()) {
        doc->reading = doc->fetch_error == 0;
        draw_note(window, first_row, rows,
                  doc->fetch_error != 0
                      ? std::string("Cannot read the file: ") + strerror(doc->fetch_error)
                      : std::string("Reading..."));
    } else {
        doc->rows = std::move(shown);
        for (int row = 0; row < rows; row++)
            draw_row(window, first_row + row,
                     size_t(row) < doc->rows.size() ? &doc->rows[size_t(row)] : nullptr);
    }
    window_set_update(window, 1);
}

bool view_document_key(ViewDocument* doc, int ch, int scan, int page_rows) {
    if (ch != 0)
        return false;
    doc->fetch_error = 0; // a key tries a failed read again
    page_rows = std::max(page_rows, 1);
    switch (scan) {
    case KEY_SCAN_UP:
        doc->moves.push_back(ViewMove{ViewMove::ROWS, -1});
        break;
    case KEY_SCAN_DOWN:
        doc->moves.push_back(ViewMove{ViewMove::ROWS, 1});
        break;
    case KEY_SCAN_PGUP:
        doc->moves.push_back(ViewMove{ViewMove::ROWS, -page_rows});
        break;
    case KEY_SCAN_PGDN:
        doc->moves.push_back(ViewMove{ViewMove::ROWS, page_rows});
        break;
    case KEY_SCAN_HOME:
    case KEY_SCAN_CTRL_HOME:
        doc->moves.clear();
        doc->moves.push_back(ViewMove{ViewMove::HOME});
        doc->column = 0;
        break;
    case KEY_SCAN_END:
    case KEY_SCAN_CTRL_END:
        // The end as it is now: the file is looked at again first.
        doc->moves.clear();
        doc->checked_ms = 0;
        if (!running(doc->check_job)) {
            maybe_check(doc);
            if (doc->check_job != nullptr)
                worker_wait(doc->check_job, doc->grace_ms);
        }
        doc->moves.push_back(ViewMove{ViewMove::END});
        break;
    case KEY_SCAN_LEFT:
    case KEY_SCAN_CTRL_LEFT:
        if (doc->wrap || doc->hex)
            return true;
        doc->column = std::max(0, doc->column - (scan == KEY_SCAN_LEFT ? 1 : SIDEWAYS_STEP));
        break;
    case KEY_SCAN_RIGHT:
    case KEY_SCAN_CTRL_RIGHT:
        if (doc->wrap || doc->hex)
            return true;
        doc->column = std::min(int(VIEW_LINE_MAX),
                               doc->column + (scan == KEY_SCAN_RIGHT ? 1 : SIDEWAYS_STEP));
        break;
    case KEY_SCAN_F2:
        doc->wrap = !doc->wrap;
        doc->column = 0;
        doc->moves.push_back(ViewMove{ViewMove::OFFSET, int64_t(doc->top)});
        break;
    case KEY_SCAN_F4:
        doc->hex = !doc->hex;
        doc->look_decided = true;
        doc->moves.push_back(ViewMove{ViewMove::OFFSET, int64_t(doc->top)});
        break;
    default:
        return false;
    }
    return true;
}

void view_document_show_offset(ViewDocument* doc, uint64_t offset) {
    doc->moves.clear();
    doc->moves.push_back(ViewMove{ViewMove::OFFSET, int64_t(offset)});
}

void view_document_follow(ViewDocument* doc, bool on) {
    doc->follow = on;
    stop_job(&doc->follow_job);
    if (!on)
        return;
    doc->moves.clear();
    doc->moves.push_back(ViewMove{ViewMove::END});
    doc->follow_job = start_call(doc, [](WorkJob& job, ViewShared& shared) {
        while (!job.cancelled.load()) {
            usleep(FOLLOW_INTERVAL_MS * 1000);
            ViewChange found = view_source_check(&shared.source, dir_of(shared), shared.name);
            if (found != VIEW_CHANGE_NONE && !job.cancelled.load()) {
                shared.change.store(found);
                wake(shared);
            }
        }
    });
}

bool view_document_line(ViewDocument* doc, uint64_t* line) {
    if (!doc->opened || doc->open_error != 0 ||
        !view_source_line_of(&doc->shared->source, doc->top, line))
        return false;
    *line += 1;
    return true;
}

ViewStatus view_document_status(ViewDocument* doc) {
    ViewStatus status;
    ViewSource& source = doc->shared->source;
    if (!doc->opened || doc->open_error != 0)
        return status;
    status.size = source.size.load();
    uint64_t shown_end = doc->rows.empty() ? doc->top : doc->rows.back().end;
    status.percent = status.size == 0
                         ? 100
                         : int(std::min<uint64_t>(shown_end, status.size) * 100 / status.size);
    status.line_known = !doc->hex && view_document_line(doc, &status.line);
    status.decoding = !source.complete.load();
    if (doc->reading)
        status.note = "Reading...";
    else if (doc->change == VIEW_CHANGE_REPLACED)
        status.note = "The file was replaced or removed";
    else if (doc->change == VIEW_CHANGE_SHRANK || source.shrank.load())
        status.note = "The file has shrunk";
    else if (source.complete.load() && source.decode_error.load() != 0)
        status.note =
            source.decode_error.load() == ENOSYS
                ? "Cannot load libarchive to list it"
                : std::string("Decoding stopped: ") + strerror(source.decode_error.load());
    return status;
}

void view_document_search(ViewDocument* doc, const ViewPattern& pattern, bool backward) {
    stop_job(&doc->search_job);
    uint64_t from = doc->top;
    if (doc->match_end > doc->match_start)
        from = backward ? doc->match_start : doc->match_start + 1;
    std::shared_ptr<ViewShared> shared = doc->shared;
    shared->searched.store(0);
    shared->search_found.store(false);
    doc->search_job = start_call(doc, [pattern, backward, from](WorkJob& job, ViewShared& shared) {
        ViewSource& source = shared.source;
        uint64_t size = source.size.load();
        size_t overlap = view_pattern_span(pattern);
        std::string chunk;
        size_t at = 0, length = 0;
        if (!backward) {
            for (uint64_t pos = from; pos < size && !job.cancelled.load(); pos += VIEW_SCAN_CHUNK) {
                job.error =
                    view_source_read_direct(&source, pos, VIEW_SCAN_CHUNK + overlap, &chunk);
                if (job.error != 0)
                    return;
                if (view_pattern_find(pattern, chunk, 0, false, &at, &length)) {
                    shared.found_at = pos + at;
                    shared.found_length = length;
                    shared.search_found.store(true);
                    return;
                }
                shared.searched.store(pos + VIEW_SCAN_CHUNK - from);
            }
            return;
        }
        for (uint64_t end = std::min(from, size); end > 0 && !job.cancelled.load();) {
            uint64_t start = end > VIEW_SCAN_CHUNK ? end - VIEW_SCAN_CHUNK : 0;
            job.error =
                view_source_read_direct(&source, start, size_t(end - start) + overlap, &chunk);
            if (job.error != 0)
                return;
            if (view_pattern_find(pattern, chunk, size_t(end - start), true, &at, &length)) {
                shared.found_at = start + at;
                shared.found_length = length;
                shared.search_found.store(true);
                return;
            }
            shared.searched.store(from - start);
            end = start;
        }
    });
}

void view_document_search_progress(ViewDocument* doc, uint64_t* done, uint64_t* total) {
    *done = doc->shared->searched.load();
    *total = std::max<uint64_t>(doc->shared->source.size.load(), 1);
}

bool view_document_search_done(ViewDocument* doc, bool* found) {
    if (doc->search_job == nullptr || !worker_done(doc->search_job))
        return false;
    *found = doc->search_job->error == 0 && doc->shared->search_found.load();
    doc->search_job.reset();
    if (!*found)
        return true;
    doc->match_start = doc->shared->found_at;
    doc->match_end = doc->shared->found_at + doc->shared->found_length;
    // A match already on the screen leaves it where it is; another is shown a few rows
    // down from the top, with what leads up to it.
    bool on_screen = !doc->rows.empty() && doc->match_start >= doc->rows.front().start &&
                     doc->match_end <= doc->rows.back().end && doc->moves.empty();
    if (!on_screen) {
        doc->moves.clear();
        doc->moves.push_back(
            ViewMove{ViewMove::OFFSET, int64_t(doc->match_start), std::min(3, doc->height / 3)});
    }
    return true;
}

void view_document_search_stop(ViewDocument* doc) {
    stop_job(&doc->search_job);
}

void view_document_goto_line(ViewDocument* doc, uint64_t line) {
    stop_job(&doc->line_job);
    auto offset = std::make_shared<uint64_t>(0);
    doc->line_offset = offset;
    doc->line_job = start_call(doc, [line, offset](WorkJob& job, ViewShared& shared) {
        for (;;) {
            job.error =
                view_source_offset_of_line(&shared.source, line > 0 ? line - 1 : 0, offset.get());
            if (job.error != EAGAIN || job.cancelled.load())
                return;
            usleep(LINE_WAIT_MS * 1000);
        }
    });
}

bool view_document_goto_done(ViewDocument* doc, int* result) {
    if (doc->line_job == nullptr || !worker_done(doc->line_job))
        return false;
    *result = doc->line_job->error;
    doc->line_job.reset();
    if (*result == 0) {
        doc->hex = false;
        view_document_show_offset(doc, *doc->line_offset);
    }
    return true;
}

void view_document_goto_stop(ViewDocument* doc) {
    stop_job(&doc->line_job);
}
