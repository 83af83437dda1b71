// The find box (names, text, where to start, options toggled by F-keys) and the results box,
// drawn again from the search's state as its events arrive, so that the keys are read all
// the while.
#include "fileops/find_box.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/box.h"
#include "dialogs/field.h"
#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "dialogs/text_box.h"
#include "fileops/delete.h"
#include "fileops/find.h"
#include "fileops/progress.h"
#include "panels/draw.h"
#include "panels/navigate.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "platform/worker.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"
#include "textwin/text.h"

namespace {

// An upper bound: ask takes the smaller of this and fit_box_room(), so draw_ask measures the
// window it is given and does not count on 72 cells.
constexpr int ASK_WIDTH = 72; // interior cells of the find box, where the screen has them
// draw_ask writes rows 0 to 10, so a further option line needs this raised along with it.
constexpr int ASK_ROWS = 11;  // its interior rows
// The length ask gives edit_field for the names and for the text; the start directory gets
// START_BYTES.
constexpr int PATTERN_BYTES = 1024;
constexpr int START_BYTES = 4096;

// The rows of the find box's three fields, in the order Tab goes through them.
constexpr int FIELD_ROWS[3] = {1, 3, 5};

// Both forms take four cells, so toggling an option does not shift the second column of the option
// rows.
std::string check(bool on) {
    return on ? "[x] " : "[ ] ";
}

// Draws the whole find box from the values passed in and keeps nothing between calls. ask calls it
// after each toggle and each change of field, so the three fields and the seven options show what
// *asked and *start hold at that moment.
void draw_ask(Window* box, const FindAsked& asked, const std::string& start) {
    window_set_attr(box, COLOR_BOX);
    window_clear(box);
    box_text(box, 1, 0, "File names (* and ?, several separated by ;):");
    box_text(box, 1, 2, "Text in the files (empty: names only):");
    box_text(box, 1, 4, "Start in:");
    const std::string* fields[3] = {&asked.names, &asked.text, &start};
    // Two cells fewer than the interior, leaving a blank on each side of a field: with x1 - x0 at
    // 73 the interior is 72 cells and a field takes 70, columns 1 to 70. The lower bound of 1
    // keeps the width positive in a very narrow window.
    const int cells = std::max(1, box->x1 - box->x0 - 3);
    for (int i = 0; i < 3; i++) {
        // The full width is coloured first, since the value may be shorter than its field. The
        // attribute goes back to COLOR_BOX at the end of each pass so that the option rows below
        // are not drawn in the field's colour.
        window_put_attr(box, 1, FIELD_ROWS[i], COLOR_FIELD, cells);
        window_set_attr(box, COLOR_FIELD);
        // Only the shown copy is shortened to the field; the string itself stays whole for the
        // search.
        window_puts_at(box, 1, FIELD_ROWS[i], fit_name(*fields[i], cells).c_str());
        window_set_attr(box, COLOR_BOX);
    }
    box_text(box, 1, 6,
             "F2 " + check(asked.subdirectories) + "Subdirectories      F3 " +
                 check(asked.follow_links) + "Follow links to directories");
    box_text(box, 1, 7,
             "F4 " + check(asked.other_file_systems) + "Other file systems  F5 " +
                 check(asked.hidden) + "Hidden files");
    box_text(box, 1, 8,
             "F6 " + check(asked.names_with_case) + "Names with case     F7 " +
                 check(asked.text_with_case) + "Text with case");
    box_text(box, 1, 9, "F8 " + check(asked.text_regex) + "Text is a regular expression");
    box_text(box, 1, 10, "Enter finds   Tab next field   Esc cancels");
}

// The find box: true once Enter accepted it, *asked and *start as the user left them.
bool ask(FindAsked* asked, std::string* start) {
    const int width = std::min(ASK_WIDTH, fit_box_room());
    Window* box =
        window_create_placed({LAYOUT_PLACE_CENTRED, 0, width, ASK_ROWS}, 2, COLOR_BOX, COLOR_BOX);
    // No window counts as a cancel: find_file returns without starting a search.
    if (box == nullptr)
        return false;
    draw_ask(box, *asked, *start);
    window_open(box);
    int field = 0;
    int rc = 0;
    for (;;) {
        // The field is edited in place, in *asked or *start, so its contents survive moving to
        // another field and back.
        std::string* text = field == 0 ? &asked->names : field == 1 ? &asked->text : start;
        const int length = field == 2 ? START_BYTES : PATTERN_BYTES;
        rc = edit_field(
            *text, 1, FIELD_ROWS[field], length, box,
            [&](int scan) {
                // Option keys are handled inside the field's editor, so they work whichever field
                // is being edited. They write straight into *asked: a toggle made before Esc is
                // still there when the caller opens the box again with the same FindAsked.
                bool* option = scan == KEY_SCAN_F2   ? &asked->subdirectories
                               : scan == KEY_SCAN_F3 ? &asked->follow_links
                               : scan == KEY_SCAN_F4 ? &asked->other_file_systems
                               : scan == KEY_SCAN_F5 ? &asked->hidden
                               : scan == KEY_SCAN_F6 ? &asked->names_with_case
                               : scan == KEY_SCAN_F7 ? &asked->text_with_case
                               : scan == KEY_SCAN_F8 ? &asked->text_regex
                                                     : nullptr;
                if (option != nullptr)
                    *option = !*option;
                // Leaving through F10 does not count as accepting, because the return below also
                // tests for a requested shutdown.
                if (scan == KEY_SCAN_F10)
                    terminal_request_shutdown();
                const std::string editing = *text;
                draw_ask(box, *asked, *start);
                *text = editing;
            },
            true);
        if (rc == EDIT_FIELD_NEXT || rc == EDIT_FIELD_PREVIOUS) {
            // Adding 2 modulo 3 is one step back without a negative index: from field 0 it gives
            // 2, from field 2 it gives 1. Forward from field 2 wraps to 0.
            field = (field + (rc == EDIT_FIELD_NEXT ? 1 : 2)) % 3;
            draw_ask(box, *asked, *start);
            continue;
        }
        break;
    }
    box_end(box);
    return rc == 0 && !keyboard_shutdown_requested();
}

// Opens the directory to start in on the worker (a file system that does not answer is
// waited on with Esc to give up). Invalid where it cannot be opened, the reason shown.
SystemFd open_start(Panel* panel, const std::string& typed, std::string* host) {
    // An unedited start keeps to the directory the panel already has open: its descriptor is
    // duplicated and the path is not opened anew, and the search owns the duplicate apart from the
    // panel's own.
    if (typed == paths_shown(panel->path_style, panel->path)) {
        *host = panel->host_path;
        if (!fileops_directory_ready(panel))
            return SystemFd();
        return system_dup(panel->directory_fd);
    }
    // A typed path is resolved against the panel's host directory, in the panel's path style,
    // before anything is opened.
    if (!paths_typed_to_host(panel->path_style, typed, panel->host_path, host)) {
        show_message("Invalid drive");
        return SystemFd();
    }
    // Descriptor and error are shared with the worker's call because the wait below can be given
    // up while open is still blocked. The call then finishes later and writes to these objects, so
    // they must not be locals held by reference; the path is captured by copy for the same reason.
    auto opened = std::make_shared<SystemFd>();
    auto error = std::make_shared<int>(0);
    const std::string path = *host;
    WorkHandle call = worker_call([opened, error, path](WorkJob&) {
        // O_DIRECTORY makes open fail with ENOTDIR on a plain file, so a start that is not a
        // directory is refused here and not in the search.
        opened->reset(system_retry(
            [&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); }));
        *error = opened->valid() ? 0 : errno;
    });
    if (!progress_wait_or_give_up(call, "Opening the directory", typed))
        return SystemFd();
    // Two failures are told apart: call->error belongs to the worker's call, *error to the open
    // inside it. The call's own comes first, as the open may not have run then.
    if (call->error != 0 || *error != 0) {
        const FilesResult why = files_result_from_errno(call->error != 0 ? call->error : *error);
        show_message(
            fit_text("Cannot search ", typed, fileops_reason(why.rc, why.cause), fit_message_room())
                .c_str());
        return SystemFd();
    }
    return std::move(*opened);
}

// The results box and where it stands.
struct ResultsView {
    Window* window = nullptr;
    // draw_results moves this just far enough to keep current in sight; the key handling changes
    // current alone.
    int first = 0;                   // the result on the list's first row
    int current = 0;                 // the result under the bar
    // Only ever appended to, so its size is also the index from which the next copy starts.
    std::vector<FindResult> results; // copied from the search as they come
};

// Four interior rows are not the list's: the figures, the directory under way, the note on
// problems and the key help. An interior of 20 rows leaves 16 for results; at least 1 is returned
// however small the window.
int list_rows(const ResultsView& view) {
    return std::max(1, view.window->y1 - view.window->y0 - 1 - 4);
}

int interior_cells(const ResultsView& view) {
    return std::max(1, view.window->x1 - view.window->x0 - 1);
}

// A result's row: its path, and beside it the line that holds the text (its controls and
// stray bytes as the panels show them) or that a binary file matches.
std::string result_row(const FindResult& result, PathStyle style, int cells) {
    std::string path = result.path;
    // Results carry "/" between names whatever the panel's style, so other styles are converted
    // here, for display only; go_to_result works on the unconverted path.
    if (style != PATH_STYLE_POSIX)
        std::replace(path.begin(), path.end(), '/', paths_separator(style));
    if (result.directory)
        path += paths_separator(style);
    // Nothing to show beside the path, as in a search by names only: the path may use the whole
    // row.
    if (!result.binary && result.line.empty())
        return draw_join_cells(draw_cells_head(draw_text_cells(path), cells, true));
    // The path gets what it needs up to a limit: half the row, or all but 40 cells where that is
    // more, which is so above 80 cells. In 76 cells the limit is 38; in 100 it is 60, so a 70-cell
    // path is cut to 60, ": " makes 62, and 38 are left for the line.
    const int path_cells = std::min<int>(text_width(path), std::max(cells / 2, cells - 40));
    std::string row = fit_path(path, path_cells) + ": ";
    const int left = std::max(0, cells - text_width(row));
    const std::string beside = result.binary ? "binary file matches" : result.line;
    row += draw_join_cells(draw_cells_head(draw_text_cells(beside), left, false));
    return draw_join_cells(draw_cells_head(draw_text_cells(row), cells, true));
}

// Brings the view up to date with the search and draws it whole. It also puts current and first
// back in range, so callers may move current by any step, past either end, as long as they draw
// before using it as an index.
void draw_results(ResultsView& view, const FindJob& job, PathStyle style) {
    Window* window = view.window;
    if (window == nullptr)
        return;
    const FindState& state = job.state;
    // Asks only for results the view lacks: holding 500, it copies from index 500 on. A long
    // search therefore does not copy its whole list at each event.
    std::vector<FindResult> more = find_results(job, view.results.size());
    for (FindResult& result : more)
        view.results.push_back(std::move(result));
    const int cells = interior_cells(view);
    const int rows = list_rows(view);
    const int count = static_cast<int>(view.results.size());
    // The inner max matters when the list is empty: count - 1 would be -1, and std::clamp with an
    // upper bound below the lower is undefined.
    view.current = std::clamp(view.current, 0, std::max(0, count - 1));
    if (view.current < view.first)
        view.first = view.current;
    // Scrolls by the least that shows the bar: with 10 rows, first 0 and current 12, first becomes
    // 3 and the bar stands on the last row.
    if (view.current >= view.first + rows)
        view.first = view.current - rows + 1;

    // Updating stays off from the clearing to the last line, and is turned on again at the end; a
    // return added in between would leave it off.
    window_set_update(window, 0);
    window_set_attr(window, COLOR_BOX);
    window_clear(window);
    // Read once, so that the phase, the directory line and the key help agree within one drawing
    // even if the search ends meanwhile.
    const bool done = state.done.load();
    // stop is looked at only after done: a search asked to stop still shows "Searching" until its
    // thread has really ended.
    const char* phase = !done ? "Searching" : state.stop.load() ? "Stopped" : "Done";
    const std::string figures = std::string(phase) + ": " +
                                format_number(state.directories.load()) + " directories, " +
                                format_number(state.files.load()) + " files looked at, " +
                                format_number(static_cast<uint64_t>(count)) + " found";
    box_text(window, 0, 0, fit_name(figures, cells));
    // Copied under the lock and drawn after it is released, so the search's thread does not wait
    // on the screen.
    std::string current;
    std::vector<FindProblem> problems;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        current = state.current;
        problems = state.problems;
    }
    if (!done)
        box_text(window, 0, 1, fit_text_path("In: ", current.empty() ? "." : current, "", cells));
    for (int row = 0; row < rows && view.first + row < count; row++) {
        const int index = view.first + row;
        window_set_attr(window, index == view.current ? COLOR_BAR : COLOR_BOX);
        window_puts_at(window, 0, 2 + row,
                       result_row(view.results[size_t(index)], style, cells).c_str());
    }
    window_set_attr(window, COLOR_BOX);
    if (done && count == 0)
        box_text(window, 0, 2, "Nothing found");
    const int bottom = window->y1 - window->y0 - 1;
    const uint64_t unreadable = state.unreadable.load();
    if (!problems.empty()) {
        const std::string note = format_number(unreadable) + " directories could not be read, " +
                                 format_number(problems.size() - unreadable) +
                                 " files skipped: F3 lists them";
        box_text(window, 0, bottom - 1, fit_name(note, cells));
    }
    box_text(window, 0, bottom,
             done ? "Enter goes to the file   Esc closes"
                  : "Enter goes to the file   Esc stops the search");
    window_set_update(window, 1);
}

// F3 in the results: the directories that could not be read and the files skipped.
void show_problems(const FindJob& job) {
    std::vector<std::string> lines;
    // The copy lets the lock go before the text box opens; held through it, the lock would block
    // the search's thread for as long as the user reads.
    std::vector<FindProblem> problems;
    {
        std::lock_guard<std::mutex> hold(job.state.lock);
        problems = job.state.problems;
    }
    for (const FindProblem& problem : problems) {
        // changed and gave_up are tested first because they have wordings of their own; the
        // remaining problems are explained by their cause.
        if (problem.changed)
            lines.push_back(problem.path + ": changed or removed while it was read, skipped");
        else if (problem.gave_up)
            lines.push_back(problem.path + ": the expression takes too long here, skipped");
        else
            lines.push_back(problem.path + fileops_reason(problem.cause.rc, problem.cause.cause));
    }
    if (lines.empty())
        lines.push_back("Every directory was read and every file looked at.");
    show_text_box("Not searched", lines);
}

// Takes the active panel to a result: its directory, the bar on its name.
void go_to_result(PanelPair* panels, const std::string& start_host, const FindResult& result) {
    std::string directory;
    std::string name;
    system_split_path(result.path, &directory, &name);
    std::string host = start_host;
    if (directory != ".")
        host = (host == "/" ? "" : host) + "/" + directory;
    if (!go_to_host_directory(panels, host, name))
        show_message(fit_text("Cannot go to ", host, "", fit_message_room()).c_str());
}

} // namespace

// Runs a find from question to result: ask fills *asked, the start is opened, the search is
// started, and the loop draws its state until a result is chosen, the box is closed or a shutdown
// is requested. The start directory is not kept in *asked; each call proposes the active panel's.
void find_file(PanelPair* panels, FindAsked* asked) {
    Panel* panel = panels_active(panels);
    std::string start = paths_shown(panel->path_style, panel->path);
    if (!ask(asked, &start))
        return;
    FindPlan plan;
    plan.start_dir = open_start(panel, start, &plan.start_path);
    if (!plan.start_dir.valid())
        return;
    plan.names = asked->names;
    plan.names_with_case = asked->names_with_case;
    plan.text = asked->text;
    plan.text_regex = asked->text_regex;
    plan.text_with_case = asked->text_with_case;
    plan.subdirectories = asked->subdirectories;
    plan.follow_links = asked->follow_links;
    plan.other_file_systems = asked->other_file_systems;
    plan.hidden = asked->hidden;
    // Kept aside because the plan is moved into the search below, and go_to_result still needs the
    // start to build the full path.
    const std::string start_host = plan.start_path;
    std::string error;
    FindHandle job = find_start(std::move(plan), &error);
    if (job == nullptr) {
        show_message(fit_text("Not a regular expression: ", error, "", fit_message_room()).c_str());
        return;
    }

    const PathStyle style = panel->path_style;
    ResultsView view;
    view.window = window_create_placed({LAYOUT_PLACE_TEXT_BOX, 0, 0, 0}, 2, COLOR_BOX, COLOR_BOX);
    if (view.window == nullptr) {
        // The search is already running by now, so without a box to show it in it has to be told
        // to stop.
        find_stop(job.get());
        return;
    }
    window_open(view.window);
    draw_results(view, *job, style);
    const FindResult* chosen = nullptr;
    while (chosen == nullptr && !keyboard_shutdown_requested()) {
        int scan = 0;
        MouseEvent mouse;
        // Waits for keys, the mouse and the worker's events at once, which lets the list grow
        // while no key is pressed.
        const int ch = message_read_input(&scan, &mouse, true, worker_event_fd());
        if (ch == KEY_WORK_EVENT) {
            // The panels take what is theirs; the search's state is drawn as it stands.
            panels_take_work_events(panels);
            draw_results(view, *job, style);
            continue;
        }
        // Nothing is recomputed here: draw_results takes the rows and cells from the window at
        // each drawing.
        if (ch == 0 && scan == KEYBOARD_SCAN_RESIZED) {
            draw_results(view, *job, style);
            continue;
        }
        if (mouse.button != MOUSE_BUTTON_NONE) {
            if (mouse.button == MOUSE_WHEEL_UP)
                view.current--;
            else if (mouse.button == MOUSE_WHEEL_DOWN)
                view.current++;
            draw_results(view, *job, style);
            continue;
        }
        // Pasted text is read to its end and dropped; otherwise an Esc or a line end inside it
        // would act as a command.
        if (keyboard_last_key_pasted()) {
            keyboard_read_paste_rest();
            continue;
        }
        const int rows = list_rows(view);
        if (ch == KEY_CHAR_ESC) {
            // Esc stops a search under way; once it has ended (or a stop went unanswered, a
            // disk that hangs), Esc closes the box.
            if (job->state.done.load() || job->state.stop.load())
                break;
            find_stop(job.get());
        } else if (ch == KEY_CHAR_ENTER) {
            if (!view.results.empty())
                chosen = &view.results[size_t(view.current)];
        } else if (ch == 0 && scan == KEY_SCAN_F10) {
            terminal_request_shutdown();
        } else if (ch == 0 && scan == KEY_SCAN_F3) {
            show_problems(*job);
        } else if (ch == 0 && scan == KEY_SCAN_UP) {
            view.current--;
        } else if (ch == 0 && scan == KEY_SCAN_DOWN) {
            view.current++;
        } else if (ch == 0 && scan == KEY_SCAN_PGUP) {
            // A page is the number of list rows, and an overshoot is corrected by the drawing at
            // the end of the loop.
            view.current -= rows;
        } else if (ch == 0 && scan == KEY_SCAN_PGDN) {
            view.current += rows;
        } else if (ch == 0 && scan == KEY_SCAN_HOME) {
            view.current = 0;
        } else if (ch == 0 && scan == KEY_SCAN_END) {
            // One past the last result on purpose: the drawing below first fetches what is new,
            // then clamps. With 8 found and 8 in the view, 8 becomes 7. The view's own size could
            // be behind the search here.
            view.current = static_cast<int>(job->state.found.load());
        }
        draw_results(view, *job, style);
    }
    // A search left running (Enter, F10) is told to stop; its thread ends by itself.
    find_stop(job.get());
    FindResult result;
    if (chosen != nullptr)
        result = *chosen;
    // The box goes before the panels move, so that a message from go_to_result does not open over
    // the results.
    box_end(view.window);
    if (chosen != nullptr && !keyboard_shutdown_requested())
        go_to_result(panels, start_host, result);
}
