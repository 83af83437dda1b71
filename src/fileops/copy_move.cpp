// F5 and F6: the destination box, the progress boxes with their counters, the overwrite
// question with Yes, No, All and Older only (for a file, and for each entry of a tree merged
// into an existing directory), and the messages of every failure.
#include "fileops/copy_move.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>

#include "dialogs/box.h"
#include "dialogs/field.h"
#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "fileops/delete.h"
#include "fileops/progress.h"
#include "panels/cursor.h"
#include "panels/draw.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/layout.h"
#include "textwin/text.h"

namespace {

// The destination is a path: the field takes as many bytes as a path holds.
constexpr int DESTINATION_FIELD_LENGTH = 4096;

// What stands in for the user's Esc and yes in tests, given to every operation.
ProgressHooks hooks;

// An operation whose call was left behind on its thread as the program ends.
CopyOperation* left_behind = nullptr;

// The reason the destination gave for a kind of loss, in words.
std::string loss_reason(CopyLossKind kind, int error) {
    switch (error) {
    case EOPNOTSUPP:
        return "the destination does not support them";
    case EPERM:
    case EACCES:
        // Owners, links, modes and times are refused with EPERM by file systems that have
        // none (the copy's files are the process's own).
        return kind == LOST_XATTRS || kind == LOST_ACLS ? "permission denied"
                                                        : "the destination does not support them";
    case EXDEV:
        return "the names lie on different file systems";
    case ENOSPC:
    case EDQUOT:
        return "the destination is full";
    case E2BIG:
    case ERANGE:
        return "they are too large for the destination";
    case EMLINK:
        return "too many links";
    case ENAMETOOLONG:
        return "the path is too long";
    default: {
        std::string text = strerror(error);
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    }
}

// A message of two lines in the red box of messages, shown until a key is pressed.
void show_loss(const std::string& what, const std::string& reason) {
    int width = std::max(text_width(what), text_width(reason)) + 3;
    Window* box = box_create(width, 2, COLOR_WARNING);
    box_text(box, 1, 0, what);
    box_text(box, 1, 1, reason);
    if (box != nullptr)
        window_open(box);
    message_read_key();
    box_end(box);
}

// Tells what the operation could not keep: one message for each kind that was lost, its
// reason on a line of its own so that it fits the screen.
void report_losses(const CopyOperation* operation) {
    static const char* const what[LOST_KINDS] = {
        "Extended attributes", "Access control lists", "Owners",
        "Hard links",          "Permissions",          "Times"};
    for (int kind = 0; kind < LOST_KINDS; kind++) {
        uint64_t count = operation->copies.losses.count[kind];
        if (count == 0)
            continue;
        std::string head = std::string(what[kind]) + " not kept for " + std::to_string(count) +
                           (count == 1 ? " file" : " files") + " (first: ";
        // A long name is cut where it would push the line past the screen.
        show_loss(
            fit_text(head, operation->copies.losses.first[kind], "):", fit_box_room() - 3),
            loss_reason(static_cast<CopyLossKind>(kind), operation->copies.losses.error[kind]));
    }
}

// Tells what moves left in their sources because it was not what they copied, in one
// message: how many entries, the first of them, and why.
void report_kept(const CopyOperation* operation) {
    const CopyKept& kept = operation->copies.kept;
    uint64_t count = kept.changed + kept.added;
    if (count == 0)
        return;
    std::string head = "Kept in the source: " + std::to_string(count) +
                       (count == 1 ? " file" : " files") + " (first: ";
    const char* why = kept.added == 0     ? (count == 1 ? "changed since it was copied"
                                                        : "changed since they were copied")
                      : kept.changed == 0 ? "new since the copy began"
                                          : "changed or new since the copy began";
    show_loss(fit_text(head, kept.first, "):", fit_box_room() - 3), why);
}

// Where the destination typed lies: a directory descriptor and a path relative to it (or
// an absolute host path with AT_FDCWD).
struct Place {
    int dir_fd = AT_FDCWD;
    std::string path;
};

// The entry `name` inside the destination directory typed as `text` (found at dir), the
// text in the path style `style`.
CopyTarget target_in(PathStyle style, const std::string& text, const Place& dir,
                     const std::string& name) {
    CopyTarget target;
    target.shown = text;
    if (!paths_ends_with_separator(style, text))
        target.shown += paths_separator(style);
    target.shown += name;
    target.dir_fd = dir.dir_fd;
    if (dir.path == ".")
        target.host = name;
    else
        target.host = dir.path + (dir.path.ends_with('/') ? "" : "/") + name;
    // The parent entry joined to a directory names that directory's parent: copying or
    // moving it there would put one tree over another.
    if (name == "." || name == "..")
        target.failure = RC_ACCESS_DENIED;
    return target;
}

// The overwrite question's end: its answers.
const char* overwrite_tail(const CopyOperation* operation) {
    return operation->asks_inside ? " already exists, Overwrite? (Yes/No/All/Older only)"
                                  : " already exists, Overwrite? (Yes/No/All)";
}

// The answers to the overwrite question; AGAIN for a key that is none of them.
enum Overwrite {
    OVERWRITE_NO,
    OVERWRITE_YES,
    OVERWRITE_ALL,
    OVERWRITE_OLDER,
    OVERWRITE_STOP,
    OVERWRITE_AGAIN
};

// Asks whether shown is to be replaced, over the progress box that shows both entries: y
// yes, n no, a all, o older only (where offered); Esc stops the operation, as does the
// program's end.
Overwrite ask_overwrite(CopyOperation* operation, const std::string& shown,
                        const struct stat* existing, const struct stat* replacement) {
    Progress* progress = &operation->progress;
    progress_show_stats(progress, existing, replacement);
    // The default look keeps the end of a long path, where the name is.
    std::string question =
        operation->asks_inside
            ? fit_text_path("", shown, overwrite_tail(operation), fit_message_room())
            : fit_text("", shown, overwrite_tail(operation), fit_message_room());
    int key = progress_ask(progress, question);
    if (keyboard_shutdown_requested() || key == KEY_CHAR_ESC)
        return OVERWRITE_STOP;
    switch (key | 32) {
    case 'n':
        return OVERWRITE_NO;
    case 'y':
        return OVERWRITE_YES;
    case 'a':
        return OVERWRITE_ALL;
    case 'o':
        return operation->asks_inside ? OVERWRITE_OLDER : OVERWRITE_AGAIN;
    default:
        return OVERWRITE_AGAIN;
    }
}

// True when a's modification time is before b's.
bool modified_before(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

// Answers the question of an entry of a tree merged into an existing directory: as the
// operation's All or Older only decided, else as the user answers the question of a single
// file. A file that meets a directory is told of and left out.
CopyAnswer answer_inside(CopyOperation* operation, const CopyTarget& target,
                         const CopyQuestion& question, bool move) {
    Progress* progress = &operation->progress;
    // Asked inside trees only with POSIX paths (at drive letters a Yes replaces them whole).
    std::string shown = target.shown +
                        (paths_ends_with_separator(PATH_STYLE_POSIX, target.shown) ? "" : "/") +
                        question.path;
    if (!question.replaceable) {
        progress_show_stats(progress, &question.existing, &question.source);
        std::string text = fit_text_path("", shown,
                                         move ? " is a directory: the file is not moved over it"
                                              : " is a directory: the file is not copied over it",
                                         fit_message_room());
        progress_ask(progress, text);
        if (keyboard_shutdown_requested())
            progress->stopped = true;
        return COPY_ANSWER_SKIP;
    }
    if (operation->overwrite_all)
        return COPY_ANSWER_ALL;
    if (operation->older_only)
        return COPY_ANSWER_OLDER;
    for (;;) {
        switch (ask_overwrite(operation, shown, &question.existing, &question.source)) {
        case OVERWRITE_NO:
            return COPY_ANSWER_SKIP;
        case OVERWRITE_YES:
            return COPY_ANSWER_REPLACE;
        case OVERWRITE_ALL:
            operation->overwrite_all = true;
            return COPY_ANSWER_ALL;
        case OVERWRITE_OLDER:
            operation->older_only = true;
            return COPY_ANSWER_OLDER;
        case OVERWRITE_STOP:
            // Esc leaves the whole operation, as a stop does.
            progress->stopped = true;
            return COPY_ANSWER_SKIP;
        case OVERWRITE_AGAIN:
            break;
        }
    }
}

// The lstat results of the entry there and of the one that would replace it.
struct BothFiles {
    struct stat existing {};
    struct stat source {};
    bool existing_found = false;
    bool source_found = false;
};

// One copy or move, repeated while the user agrees to replace an existing destination.
int transfer(CopyOperation* operation, int source_dir, const std::string& source,
             const CopyTarget& target, int number, int total, bool move) {
    Progress* progress = &operation->progress;
    if (progress_check(progress, PROGRESS_BETWEEN))
        return -1;
    progress_open_box(progress, move ? "Moving" : "Copying", source, target.shown, number, total);
    bool overwrite = false;
    int rc;
    int source_rc = RC_OK; // a move copied to another file system whose source stays
    unsigned asks = operation->asks_inside ? (move ? MOVE_ASK : COPY_ASK) : 0;
    for (;;) {
        bool replace = overwrite || operation->overwrite_all;
        progress->cause = 0;
        if (target.failure != 0) {
            rc = target.failure;
        } else {
            // Held by the calls of the transfer: one left behind on its thread still has it.
            auto job = std::make_shared<FilesTransfer>();
            // Begun off the main thread: opening a source whose file system hangs can be
            // stopped like a step. What the call is given is its own (copies), but for the
            // operation's set, which outlives a call left behind.
            rc = progress_call(
                progress, PROGRESS_BETWEEN,
                [job, move, replace, asks, source_dir, source, dir_fd = target.dir_fd,
                 host = target.host, copies = &operation->copies] {
                    if (move)
                        // One rename, replacing in the same step when agreed: the destination
                        // is never deleted first, so a failing move cannot lose it. Where the
                        // destination lies on another file system (another drive, usually)
                        // the service copies, in steps, and removes the source, a directory
                        // with its whole tree, only after the whole copy succeeded. A
                        // directory onto one that holds anything is merged into it, each
                        // entry there asked about.
                        return files_move_begin_at(source_dir, source, dir_fd, host,
                                                   replace ? MOVE_REPLACE | asks : 0, copies,
                                                   job.get());
                    // A link is copied as the link, as inside trees.
                    return files_copy_begin_at(source_dir, source, dir_fd, host,
                                               (replace ? COPY_REPLACE | asks : 0) | COPY_LINK,
                                               copies, job.get());
                });
            if (rc == PROGRESS_LEFT) {
                progress->stopped = true; // the program ends; the call is left to its thread
                break;
            }
            // Stopped while a copy began, it is given up as a stop gives it up. (Work done
            // at once, a rename, stays done; the stop takes the next entry.)
            rc = progress_run(progress, job, rc, &source_rc);
            // Each entry of a merged tree that is there already is asked about in turn.
            while (rc == COPY_ASKS && !progress->stopped) {
                CopyQuestion question;
                CopyAnswer answer = COPY_ANSWER_SKIP;
                if (files_transfer_question(job.get(), &question))
                    answer = answer_inside(operation, target, question, move);
                if (!progress->stopped)
                    files_transfer_answer(job.get(), answer);
                rc = progress_run(progress, job, COPY_IN_PROGRESS, &source_rc);
            }
        }
        if (progress->stopped)
            break;
        int cause = progress->cause;
        // Access denied means "the destination exists" only when it does and no replace
        // was asked; otherwise it is a real refusal and is reported by number.
        bool exists = false;
        if (rc == RC_ACCESS_DENIED && !replace && target.failure == 0) {
            // Looked at off the main thread, as the steps are.
            int there = progress_call(progress, PROGRESS_BETWEEN,
                                      [dir_fd = target.dir_fd, host = target.host] {
                                          struct stat st;
                                          return files_lstat_at(dir_fd, host, &st) ? 1 : 0;
                                      });
            if (there == PROGRESS_LEFT || progress->stopped) {
                progress->stopped = true;
                break;
            }
            exists = there == 1;
        }
        if (exists) {
            // Both looked at off the main thread, as the steps are.
            auto both = std::make_shared<BothFiles>();
            int looked = progress_call(
                progress, PROGRESS_BETWEEN,
                [both, dir_fd = target.dir_fd, host = target.host, source_dir, source] {
                    both->existing_found = files_lstat_at(dir_fd, host, &both->existing);
                    both->source_found = files_lstat_at(source_dir, source, &both->source);
                    return 0;
                });
            if (looked == PROGRESS_LEFT || progress->stopped) {
                progress->stopped = true;
                break;
            }
            bool found = both->existing_found && both->source_found;
            if (operation->older_only) {
                // Answered before for the rest of the operation: a directory onto a directory
                // is merged (its entries decided alike), anything else replaced only where
                // what is there is older.
                bool directories =
                    found && S_ISDIR(both->existing.st_mode) && S_ISDIR(both->source.st_mode);
                if (!directories && !(found && modified_before(both->existing, both->source)))
                    break; // left as it is, as No leaves it
                overwrite = true;
                continue;
            }
            Overwrite answer = ask_overwrite(operation, target.shown,
                                             both->existing_found ? &both->existing : nullptr,
                                             both->source_found ? &both->source : nullptr);
            if (answer == OVERWRITE_STOP && keyboard_shutdown_requested())
                break;
            if (answer == OVERWRITE_STOP) {
                // Esc leaves the whole operation, as a stop does.
                progress->stopped = true;
                break;
            }
            if (answer == OVERWRITE_NO)
                break;
            if (answer == OVERWRITE_YES)
                overwrite = true;
            else if (answer == OVERWRITE_ALL)
                operation->overwrite_all = true;
            else if (answer == OVERWRITE_OLDER)
                operation->older_only = true; // decided on the next pass
            continue;
        }
        std::string message;
        if (rc == RC_OK && source_rc != RC_OK)
            // Both copies stay; the file counts as moved.
            message = fit_text("Error deleting ", source, fileops_reason(source_rc, cause),
                               fit_message_room());
        else if (rc == RC_DISK_FULL)
            message = fit_text("No room for ", source, "", fit_message_room());
        else if (rc != RC_OK)
            message = fit_text("Error " + std::to_string(rc) +
                                   (move ? " moving file " : " copying file "),
                               source, fileops_reason(rc, cause), fit_message_room());
        if (!message.empty())
            show_message(message.c_str());
        break;
    }
    progress_entry_done(progress);
    progress_close_box(progress);
    return rc == RC_OK && !progress->stopped ? 0 : -1;
}

// Counts what the operation will copy before it starts: every entry of a copy, and of a
// move those that leave their file system (a rename carries the rest at once). False when
// the user stopped the count.
bool count_totals(CopyOperation* operation, const Panel* panel,
                  const std::vector<std::string>& names, int move_flag, const Place& dir) {
    // Held by the call too: one left behind on its thread still finds it.
    auto counted = std::make_shared<std::vector<std::string>>(names);
    // Off the main thread: a source or destination that hangs can be given up with Esc.
    int looked = 0;
    if (move_flag)
        looked = progress_call_counting(
            &operation->progress, "move",
            [counted, source_fd = panel->directory_fd, dir_fd = dir.dir_fd, path = dir.path] {
                struct stat dst_st;
                std::string parent = path;
                if (!files_is_directory_at(dir_fd, parent))
                    system_split_path(path, &parent, nullptr);
                if (system_retry([&] { return fstatat(dir_fd, parent.c_str(), &dst_st, 0); }) != 0)
                    return 0;
                for (std::string& name : *counted) {
                    struct stat st;
                    if (files_lstat_at(source_fd, name, &st) && st.st_dev == dst_st.st_dev)
                        name.clear();
                }
                return 0;
            });
    if (looked == PROGRESS_LEFT || operation->progress.stopped)
        return false;
    return progress_count(&operation->progress, panel->directory_fd, *counted,
                          move_flag ? "move" : "copy");
}

// The prompt of the destination box, its name shortened to leave it one row of `cells`.
std::string make_prompt(const Panel* panel, const DirEntry* current, int move_flag, int cells) {
    if (current != nullptr)
        return fit_text(std::string(move_flag ? "Move/Rename" : "Copy") + " \"", current->name,
                        "\" to", cells);
    int marked = panel->marked_count;
    if (panel->marked_directories > 0)
        return std::string(move_flag ? "Move " : "Copy ") + draw_marked_words(panel) + " to";
    return std::string(move_flag ? "Move" : "Copy") + " " + std::to_string(marked) + " file" +
           (marked > 1 ? "s" : " ") + " to";
}

// Asks for the destination, pre-filled with the other panel's path. False on Esc.
bool ask_destination(const Panel* panel, const DirEntry* current, int move_flag,
                     std::string* destination) {
    Window* box = window_create_placed({LAYOUT_PLACE_INPUT, 0, 0, 3}, 2, COLOR_BOX, COLOR_BOX);
    if (box == nullptr)
        return false;
    // The prompt keeps to its row from column 1, clear of the field under it.
    std::string prompt = make_prompt(panel, current, move_flag, box->width - 1);
    window_puts_at(box, 1, 0, prompt.c_str());
    window_open(box);
    int rc = edit_field(*destination, 1, 2, DESTINATION_FIELD_LENGTH, box);
    box_end(box);
    return (rc & 0xff) == 0;
}

} // namespace

int copy_file(CopyOperation* operation, int source_dir, const std::string& source,
              const CopyTarget& target, int number, int total) {
    return transfer(operation, source_dir, source, target, number, total, false);
}

int move_file(CopyOperation* operation, int source_dir, const std::string& source,
              const CopyTarget& target, int number, int total) {
    return transfer(operation, source_dir, source, target, number, total, true);
}

void copy_move_set_hooks(const ProgressHooks& test_hooks) {
    hooks = test_hooks;
}

namespace {

// F5 or F6 with the operation's record.
void copy_or_move_with(PanelPair* panels, int move_flag, CopyOperation* operation) {
    Panel* panel = panels_active(panels);
    operation->progress.stop_question = move_flag ? "Stop moving? (y/n)" : "Stop copying? (y/n)";
    operation->progress.hooks = hooks;
    // The drive-letter look keeps the question and the replacing of the original design.
    operation->asks_inside = panels_active(panels)->path_style != PATH_STYLE_DRIVES;
    const DirEntry* current = nullptr;
    if (panel->marked_count == 0) {
        current = panel_current_entry(panel);
        if (current == nullptr)
            return;
    }
    if (!fileops_directory_ready(panel))
        return;
    Panel* other = panels_other(panels);
    const PathStyle style = panel->path_style;
    // The other panel's directory is offered as paths are shown (~ for the home directory).
    const std::string offered = paths_shown(style, other->path);
    std::string destination = offered;
    if (!ask_destination(panel, current, move_flag, &destination))
        return;

    // A bare drive names that drive's current directory.
    if (style == PATH_STYLE_DRIVES && destination.size() == 2 && destination[1] == ':')
        destination += '.';
    // The other panel's path as offered names that panel's own directory (through its
    // descriptor, even where a name in it holds a backslash); a relative text lies in the
    // active panel's directory; anything else is a host path (~ taken from $HOME, or by the
    // drive table).
    Place dir;
    bool mapped = true;
    if (destination == offered && !other->host_path.empty()) {
        if (!fileops_directory_ready(other))
            return;
        dir.dir_fd = other->directory_fd;
        dir.path = ".";
    } else if (paths_typed_relative(style, destination, &dir.path)) {
        dir.dir_fd = panel->directory_fd;
    } else {
        mapped = paths_typed_to_host(style, destination, panel->host_path, &dir.path);
    }
    // Looked at off the main thread: a destination that hangs shows the count's box and can
    // be given up with Esc.
    int looked = 0;
    if (mapped)
        looked = progress_call_counting(&operation->progress, move_flag ? "move" : "copy",
                                        [dir_fd = dir.dir_fd, path = dir.path] {
                                            return files_is_directory_at(dir_fd, path) ? 1 : 0;
                                        });
    if (looked == PROGRESS_LEFT || operation->progress.stopped)
        return;
    bool is_directory = looked == 1;

    if (current != nullptr) {
        CopyTarget target;
        if (is_directory) {
            target = target_in(style, destination, dir, current->name);
        } else {
            // The text names the file itself: a copy under another name, or a rename.
            target.shown = destination;
            target.dir_fd = dir.dir_fd;
            target.host = dir.path;
            if (!mapped)
                target.failure = RC_INVALID_DRIVE;
            else if (paths_ends_with_separator(style, destination))
                target.failure = RC_PATH_NOT_FOUND; // a directory that is not there
        }
        std::string name = current->name;
        // A destination refused at once (the parent entry, an unknown drive) has nothing
        // to count: the parent entry would count the whole tree above the panel.
        std::vector<std::string> counted;
        if (target.failure == 0)
            counted.push_back(name);
        if (count_totals(operation, panel, counted, move_flag, dir)) {
            if (move_flag)
                move_file(operation, panel->directory_fd, name, target, 1, 1);
            else
                copy_file(operation, panel->directory_fd, name, target, 1, 1);
        }
    } else {
        if (!is_directory) {
            show_message("Destination must be a directory");
            return;
        }
        std::vector<std::string> names;
        for (int i = 0; i < panel->count; i++) {
            if (panel->entries[i].marked)
                names.push_back(panel->entries[i].name);
        }
        int total = panel->marked_count;
        int number = 1;
        bool counted = count_totals(operation, panel, names, move_flag, dir);
        for (int i = 0; i < panel->count && counted && !operation->progress.stopped; i++) {
            if (!panel->entries[i].marked)
                continue;
            std::string name = panel->entries[i].name;
            CopyTarget target = target_in(style, destination, dir, name);
            int rc = move_flag
                         ? move_file(operation, panel->directory_fd, name, target, number, total)
                         : copy_file(operation, panel->directory_fd, name, target, number, total);
            number++;
            if (rc == 0)
                mark_entry(panel, i, -1);
        }
    }
    // Keys typed while the work ran are not run after it.
    progress_drop_keys();
    if (read_directory(&panels->sides[0]) != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    if (read_directory(&panels->sides[1]) != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    draw_panel(&panels->sides[0]);
    draw_panel(&panels->sides[1]);
    report_kept(operation);
    report_losses(operation);
}

} // namespace

void copy_or_move(PanelPair* panels, int move_flag) {
    auto operation = std::make_unique<CopyOperation>();
    copy_or_move_with(panels, move_flag, operation.get());
    // A call left behind on its thread (the program is ending) may still use the operation's
    // set: it is kept where that call can reach it.
    if (operation->progress.left)
        left_behind = operation.release();
}
