// F8: the confirmations, the progress boxes of deleting files and directories, the
// read-only question and the messages of every failure.
#include "fileops/delete.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dialogs/box.h"
#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "fileops/progress.h"
#include "panels/draw.h"
#include "platform/copy.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/trash.h"
#include "platform/worker.h"
#include "textwin/colors.h"
#include "textwin/keyboard.h"
#include "textwin/text.h"

namespace {

// What stands in for the user's Esc and yes in tests.
ProgressHooks delete_hooks;

// The progress of one F8: its stop question, and the test's stand-in for the user.
Progress delete_progress() {
    Progress progress;
    progress.stop_question = "Stop deleting? (y/n)";
    progress.hooks = delete_hooks;
    return progress;
}

// What a call on a directory's entry found: its code (PROGRESS_LEFT when it was left behind
// on its thread, the program ending) and the cause of its failure.
struct Outcome {
    int rc = PROGRESS_LEFT;
    int cause = 0;
};

// Makes a call on an entry of dir_fd off the main thread while the box on the screen waits
// for it, so that a file system that stops answering never takes the keys with it: Esc asks
// "Stop deleting?", and a stop agreed meanwhile is carried out once the call has returned.
Outcome call_on(Progress* progress, int dir_fd, std::function<int(int)> call) {
    progress->cause = 0;
    int rc = progress_call(progress, PROGRESS_BETWEEN,
                           [dir_fd, call = std::move(call)] { return call(dir_fd); });
    if (rc == PROGRESS_LEFT)
        return {};
    return {rc, progress->cause};
}

// A name that is a link to a directory lists as a directory, but only the link can go:
// it is removed as a file, which never touches what it points to.
bool is_link(int dir_fd, const std::string& name) {
    struct stat st;
    return files_lstat_at(dir_fd, name, &st) && S_ISLNK(st.st_mode);
}

// What the question before a tree goes was answered.
enum class TreeAnswer { YES, NO, ALL, CANCEL };

// "Delete doc and its 6,338 entries?": in a batch with Yes, No, All (no more questions for
// the trees after it) and Cancel (the batch ends), alone yes or no. y, n, a, c or a click on
// the answer; Enter is yes, Esc cancels the batch; any other key is no.
TreeAnswer ask_tree(const std::string& name, uint64_t entries, bool batch) {
    std::string words = " and its " + progress_grouped(entries) +
                        (entries == 1 ? " entry?" : " entries?") +
                        (batch ? " (Yes/No/All/Cancel)" : " (y/n)");
    std::string question = fit_text("Delete ", name, words, fit_message_room());
    int key = show_message(question.c_str());
    if (key == KEY_CHAR_ESC && batch)
        return TreeAnswer::CANCEL;
    if ((key | 32) == 'y' || key == KEY_CHAR_ENTER)
        return TreeAnswer::YES;
    if (batch && (key | 32) == 'a')
        return TreeAnswer::ALL;
    if (batch && (key | 32) == 'c')
        return TreeAnswer::CANCEL;
    return TreeAnswer::NO;
}

// Deletes the directory name of dir_fd with its tree: counted first on the worker (the
// count's box after a moment, Esc to stop), asked about where it holds anything (unless All
// was answered before: *all), then removed with its progress box. An empty one goes as
// delete_directory removes it. Failures and what was left because it came meanwhile are
// reported. False when the rest of the operation is not to go on (stopped or cancelled).
bool delete_tree(Progress* progress, int dir_fd, const std::string& name, bool batch, bool* all) {
    uint64_t before = progress->total_entries;
    if (!progress_count(progress, dir_fd, {name}, "delete"))
        return false;
    uint64_t counted = progress->total_entries - before;
    uint64_t below = counted > 0 ? counted - 1 : 0;
    if (below == 0) {
        delete_directory(progress, dir_fd, name);
        return !progress->stopped;
    }
    if (!*all) {
        TreeAnswer answer = ask_tree(name, below, batch);
        if (keyboard_shutdown_requested() || answer == TreeAnswer::CANCEL)
            return false;
        if (answer == TreeAnswer::NO)
            return true;
        *all = answer == TreeAnswer::ALL;
    }
    CopyRemoveState state;
    int rc = progress_remove_tree(progress, dir_fd, name, counted, &state);
    if (rc == PROGRESS_LEFT)
        return false;
    if (state.failures > 0) {
        std::string reason = fileops_reason(state.failure.rc, state.failure.cause);
        if (state.failures > 1)
            reason += " (and " + progress_grouped(state.failures - 1) + " more)";
        std::string message =
            fit_text("Error " + std::to_string(state.failure.rc) + ":Cannot delete ", state.failed,
                     reason, fit_message_room());
        show_message(message.c_str());
    }
    const CopyKept& kept = state.kept;
    if (kept.added > 0) {
        // Something came into a directory while its entries went: it stays, with what came.
        std::string message =
            kept.added == 1
                ? fit_text("Kept ", kept.first, ": new entries came into it", fit_message_room())
                : fit_text("Kept " + progress_grouped(kept.added) + " directories (first: ",
                           kept.first, "): new entries came into them", fit_message_room());
        show_message(message.c_str());
    }
    return !progress->stopped;
}

// True when the directory entry name of dir_fd is a link (removed as a file): looked at off
// the main thread. *asked false when the user stopped meanwhile or the program ends.
bool directory_is_link(Progress* progress, int dir_fd, const std::string& name, bool* asked) {
    int link = call_on(progress, dir_fd, [name](int fd) { return is_link(fd, name) ? 1 : 0; }).rc;
    *asked = link != PROGRESS_LEFT && !progress->stopped;
    return link == 1;
}

// After a batch of deletions: the keys typed while the entries went are not run after it,
// and the panel is read again (unless the program is ending).
void end_deletion(Panel* panel) {
    if (keyboard_shutdown_requested())
        return;
    progress_drop_keys();
    if (read_directory(panel) != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    draw_panel(panel);
}

// A question about one name (or the marked entries in words): the question on the first
// row, the name centred under it and the answers (y/n) on the row below, in a box at least
// `least` cells wide inside (the question's width where not given).
bool confirm_about(const char* question, const std::string& what, int least = 0) {
    std::string shown = fit_name(what, fit_box_room() - 2);
    int length = text_width(shown);
    int width = std::max({least, text_width(question), length}) + 2;
    if (width % 2 != 0)
        width++;
    Window* box = box_create(width, 3, COLOR_QUESTION);
    box_text(box, width / 2 - (text_width(question) + 1) / 2, 0, question);
    box_text(box, width / 2 - (length + 1) / 2, 1, shown);
    return box_confirm(box, width / 2 - 3, 2, "");
}

// Deletes the file under the cursor or the directory, after "Do you wish to delete". A
// directory that holds anything goes with its tree after one more question (in the
// drive-letter look it is refused as not empty).
void delete_current(Panel* panel) {
    const DirEntry* entry = panel_current_entry(panel);
    if (entry == nullptr || !fileops_directory_ready(panel))
        return;
    std::string name = entry->name;
    if (!confirm_about("Do you wish to delete", name))
        return;
    Progress progress = delete_progress();
    bool directory = (entry->attr & ATTR_DIRECTORY) != 0;
    if (directory) {
        bool asked = false;
        directory = !directory_is_link(&progress, panel->directory_fd, name, &asked);
        if (!asked)
            return;
    }
    bool trees = panel_look(panel->path_style).marks_directories && name != "..";
    bool all = false;
    if (directory && trees)
        delete_tree(&progress, panel->directory_fd, name, false, &all);
    else if (directory)
        delete_directory(&progress, panel->directory_fd, name);
    else
        delete_file(&progress, panel->directory_fd, name);
    if (keyboard_shutdown_requested())
        return;
    // Keys typed while a tree went are not run after it.
    if (directory && trees)
        progress_drop_keys();
    if (read_directory(panel) != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    draw_panel(panel);
}

// Deletes the marked entries after two confirmations, the second in red; each marked
// directory with its tree, asked about as delete_tree asks.
void delete_marked(Panel* panel) {
    if (!fileops_directory_ready(panel))
        return;
    int marked = panel->marked_count;
    const bool directories = panel->marked_directories > 0;
    std::string selected = directories ? "You have selected " + draw_marked_words(panel)
                                       : "You have selected " + std::to_string(marked) + " file" +
                                             (marked > 1 ? "s" : " ");
    int width = text_width(selected) + 3;
    Window* box = box_create(width, 3, COLOR_QUESTION);
    box_text(box, 1, 0, selected);
    if (!box_confirm(box, 1, 2, "Delete?"))
        return;

    std::string deleting =
        directories ? "You are deleting " + draw_marked_words(panel) + " from"
                    : "You are deleting " + std::to_string(marked) + " selected files from";
    int deleting_cells = text_width(deleting);
    std::string path = fit_name(paths_shown(panel->path_style, panel->path), fit_box_room() - 2);
    int path_cells = text_width(path);
    width = std::max(deleting_cells, path_cells) + 3;
    box = box_create(width, 3, COLOR_WARNING);
    box_text(box, width / 2 - deleting_cells / 2, 0, deleting);
    box_text(box, width / 2 - path_cells / 2, 1, path);
    // "OK?" and its answers, centred as the two rows above.
    if (!box_confirm(box, width / 2 - 4, 2, "OK?"))
        return;

    Progress progress = delete_progress();
    bool all = false;
    for (int i = 0; i < panel->count; i++) {
        if (!panel->entries[i].marked)
            continue;
        if (progress_check(&progress, PROGRESS_BETWEEN))
            break;
        std::string name = panel->entries[i].name;
        bool directory = (panel->entries[i].attr & ATTR_DIRECTORY) != 0;
        if (directory) {
            bool asked = false;
            directory = !directory_is_link(&progress, panel->directory_fd, name, &asked);
            if (!asked)
                break;
        }
        if (directory) {
            if (!delete_tree(&progress, panel->directory_fd, name, marked > 1, &all))
                break;
        } else {
            delete_file(&progress, panel->directory_fd, name);
        }
        progress.entries_done++;
    }
    end_deletion(panel);
}

// The progress box of one deletion: the title over the name; the box is at least
// min_width cells wide, and the title starts min_width / 2 left of the middle.
Window* progress_box(const char* title, int min_width, const std::string& full_name) {
    std::string name = fit_name(full_name, fit_box_room() - 2);
    int length = text_width(name);
    int width = std::max(min_width, length) + 3;
    Window* box = box_create(width, 2, COLOR_QUESTION);
    box_text(box, width / 2 - min_width / 2, 0, title);
    box_text(box, width / 2 - length / 2, 1, name);
    if (box != nullptr)
        window_open(box);
    progress_flush(); // on the terminal while the deletion runs
    return box;
}

// Finds the trash for the panel's directory off the main thread; the reason in words
// (": read-only file system") where none can take its entries.
bool find_trash(Progress* progress, Panel* panel, std::shared_ptr<TrashDir>* trash,
                std::string* why) {
    auto found = std::make_shared<TrashDir>();
    auto result = std::make_shared<FilesResult>();
    int rc = call_on(progress, panel->directory_fd, [found, result](int fd) {
                 *result = trash_find(fd, found.get());
                 return result->rc;
             }).rc;
    if (rc == PROGRESS_LEFT) {
        *why = "";
        return false;
    }
    if (!result->ok()) {
        *why = fileops_reason(result->rc, result->cause);
        return false;
    }
    *trash = found;
    return true;
}

// Moves one entry to the trash with its progress box; a failure is reported. False when
// the rest of the operation is not to go on (the program ends, or the call was left). The
// trash is shared with the call, which may outlive the wait for it.
bool trash_one(Progress* progress, const std::shared_ptr<TrashDir>& trash, int dir_fd,
               const std::string& name) {
    Window* box = progress_box("Moving to trash", 15, name);
    auto result = std::make_shared<FilesResult>();
    Outcome moved = call_on(progress, dir_fd, [trash, result, name](int fd) {
        *result = trash_put_at(trash.get(), fd, name);
        return result->rc;
    });
    box_end(box);
    if (moved.rc == PROGRESS_LEFT)
        return false;
    if (!result->ok()) {
        std::string message =
            fit_text("Error " + std::to_string(result->rc) + ":Cannot move to trash ", name,
                     fileops_reason(result->rc, result->cause), fit_message_room());
        show_message(message.c_str());
    }
    return true;
}

// "Move to trash" over the name or the marked entries in words, with its answers.
bool confirm_trash(const std::string& what) {
    return confirm_about("Move to trash", what, 15);
}

} // namespace

bool fileops_directory_ready(Panel* panel) {
    // Looked at off the main thread: a directory whose file system does not answer within
    // the grace is one that cannot be accessed now (and is not read again here).
    bool answered = false;
    if (panel->directory_fd >= 0) {
        // The look owns its descriptor, closed when the job goes: after its call returns,
        // however late, and also when the call was never made (a worker that refuses jobs).
        auto fd = std::make_shared<SystemFd>(system_dup(panel->directory_fd));
        WorkHandle look = worker_call([fd](WorkJob& job) {
            job.error = fd->valid() && files_directory_alive(fd->get()) ? 0 : ENOENT;
        });
        answered = worker_wait(look, panel_read_grace_ms);
        worker_drop_events(look);
        if (answered && look->error == 0)
            return true;
    }
    show_message("Cannot access directory");
    if (panel->directory_fd >= 0 && answered) {
        // Removed since it was read: the re-read takes the panel to a parent that exists.
        if (read_directory(panel) != 0)
            show_message(PANEL_CANNOT_ACCESS_TEXT);
        draw_panel(panel);
    }
    return false;
}

std::string fileops_reason(int rc, int cause) {
    return std::string(": ") + rc_reason(rc, cause);
}

void delete_set_hooks(const ProgressHooks& hooks) {
    delete_hooks = hooks;
}

void delete_entries(Panel* panel) {
    if (panel->marked_count > 0)
        delete_marked(panel);
    else
        delete_current(panel);
}

void delete_to_trash(Panel* panel) {
    const DirEntry* current = panel_current_entry(panel);
    if (panel->marked_count == 0 && (current == nullptr || std::string(current->name) == ".."))
        return;
    if (!fileops_directory_ready(panel))
        return;
    Progress progress = delete_progress();
    std::shared_ptr<TrashDir> trash;
    std::string why;
    if (!find_trash(&progress, panel, &trash, &why)) {
        if (why.empty() || keyboard_shutdown_requested())
            return;
        // No trash takes these files: the delete for good, with its own confirmations.
        std::string question =
            fit_text("No trash can be used", why, ". Delete for good? (y/n)", fit_message_room());
        if ((show_message(question.c_str()) | 32) == 'y')
            delete_entries(panel);
        return;
    }
    std::vector<std::string> names;
    if (panel->marked_count > 0) {
        for (int i = 0; i < panel->count; i++) {
            if (panel->entries[i].marked && std::string(panel->entries[i].name) != "..")
                names.push_back(panel->entries[i].name);
        }
    } else {
        names.push_back(current->name);
    }
    if (!confirm_trash(panel->marked_count > 0 ? draw_marked_words(panel) : names[0]))
        return;
    for (const std::string& name : names) {
        if (progress_check(&progress, PROGRESS_BETWEEN))
            break;
        if (!trash_one(&progress, trash, panel->directory_fd, name))
            break;
        progress.entries_done++;
    }
    end_deletion(panel);
}

void delete_file(Progress* progress, int dir_fd, const std::string& name) {
    Window* box = progress_box("Deleting the file", 18, name);
    Outcome deleted =
        call_on(progress, dir_fd, [name](int fd) { return files_delete_at(fd, name); });
    int rc = deleted.rc;
    int cause = deleted.cause;
    if (rc == PROGRESS_LEFT) {
        box_end(box);
        return;
    }
    // Only a file that is read-only is offered a delete anyway; any other refusal (the
    // directory cannot be written) is reported as it is. A stop agreed while the call
    // waited asks nothing more.
    if (rc == RC_ACCESS_DENIED && cause == CAUSE_READ_ONLY) {
        std::string question =
            fit_text("File ", name, " is Read Only, Delete anyway? (y/n)", fit_message_room());
        if (!progress->stopped && (show_message(question.c_str()) | 32) == 'y') {
            // The name goes and no mode changes: an unlink asks only the directory's
            // permission, and a file's other names keep it read-only. (Making it writable
            // first would leave those names writable, or, if the name had become a link
            // meanwhile, the file it leads to.)
            Outcome forced = call_on(progress, dir_fd,
                                     [name](int fd) { return files_force_delete_at(fd, name); });
            // The force delete can fail too (the directory is not writable, the file
            // vanished): say so, so that the user never believes a kept file is gone.
            if (forced.rc != RC_OK && forced.rc != PROGRESS_LEFT) {
                std::string message =
                    fit_text("Error " + std::to_string(forced.rc) + ":Cannot delete file ", name,
                             fileops_reason(forced.rc, forced.cause), fit_message_room());
                show_message(message.c_str());
            }
        }
    } else if (rc == RC_SHARING_VIOLATION) {
        std::string message =
            fit_text("Sharing violation, cannot delete ", name, "", fit_message_room());
        show_message(message.c_str());
    } else if (rc != RC_OK) {
        std::string message = fit_text("Error " + std::to_string(rc) + ":Cannot delete file ", name,
                                       fileops_reason(rc, cause), fit_message_room());
        show_message(message.c_str());
    }
    box_end(box);
}

void delete_directory(Progress* progress, int dir_fd, const std::string& name) {
    Window* box = progress_box("Deleting the directory", 22, name);
    Outcome deleted =
        call_on(progress, dir_fd, [name](int fd) { return files_delete_dir_at(fd, name); });
    if (deleted.rc == PROGRESS_LEFT) {
        box_end(box);
        return;
    }
    int rc = deleted.rc;
    int cause = deleted.cause;
    std::string message;
    bool not_empty = cause == ENOTEMPTY || cause == EEXIST || cause == 0;
    if (rc == RC_ACCESS_DENIED && not_empty)
        message = fit_text("Directory ", name, " is not empty", fit_message_room());
    else if (rc == RC_CURRENT_DIRECTORY)
        message = "Directory in use, cannot delete";
    else if (rc != RC_OK)
        message = fit_text("Error " + std::to_string(rc) + ":Cannot delete directory ", name,
                           fileops_reason(rc, cause), fit_message_room());
    if (!message.empty())
        show_message(message.c_str());
    box_end(box);
}
