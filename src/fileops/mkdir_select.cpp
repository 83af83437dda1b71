// F7's directory box and the selection box of gray plus and gray minus.
#include "fileops/mkdir_select.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "dialogs/box.h"
#include "dialogs/field.h"
#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "fileops/delete.h"
#include "fileops/progress.h"
#include "fileops/wildcard.h"
#include "panels/cursor.h"
#include "panels/draw.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/worker.h"
#include "textwin/colors.h"
#include "textwin/layout.h"
#include "textwin/text.h"

namespace {

// The new directory's name: the field takes as many bytes as a name holds.
constexpr int DIRECTORY_NAME_LENGTH = 255;
constexpr int PATTERN_BOX_WIDTH = 20; // interior cells of the box of the + and - patterns

} // namespace

namespace {

// F7 with POSIX paths: the directory typed and every one missing on the way, as mkdir -p
// makes them, below the panel's directory (through its descriptor) where the path lies
// there, else from "/" (~ taken from $HOME, ".." by its name). A failure names the
// directory that could not be made.
void make_directories(Panel* panel, const std::string& typed) {
    std::string where;
    int at = AT_FDCWD;
    bool below = paths_typed_relative(PATH_STYLE_POSIX, typed, &where);
    if (below)
        at = panel->directory_fd;
    else
        paths_typed_to_host(PATH_STYLE_POSIX, typed, panel->host_path, &where);
    FilesResult result = files_result(RC_OK, 0);
    std::string failed;
    if (typed.empty()) {
        result = files_result_from_errno(ENOENT); // as the system fails an empty name
    } else {
        // Made off the main thread, by a descriptor of the call's own, as a single one is:
        // the job owns it, so it is closed also where the call is never made.
        bool at_cwd = at == AT_FDCWD;
        auto dir = std::make_shared<SystemFd>(at_cwd ? SystemFd() : system_dup(at));
        struct Made {
            FilesResult result;
            std::string failed;
        };
        auto made = std::make_shared<Made>();
        WorkHandle call = worker_call([made, dir, at_cwd, where](WorkJob&) {
            made->result =
                files_create_dirs_at(at_cwd ? AT_FDCWD : dir->get(), where, &made->failed);
        });
        if (!progress_wait_or_give_up(call, "Making the directory", typed)) {
            draw_panel(panel);
            return;
        }
        // A call the worker could not start made nothing.
        result = call->error != 0 ? files_result_from_errno(call->error) : made->result;
        failed = below ? made->failed : paths_shown(PATH_STYLE_POSIX, made->failed);
    }
    if (!result.ok()) {
        std::string message = fit_text("Couldn't make directory ", failed.empty() ? typed : failed,
                                       fileops_reason(result.rc, result.cause), fit_message_room());
        show_message(message.c_str());
    }
    if (read_directory(panel) != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    draw_panel(panel);
}

} // namespace

void make_directory(Panel* panel) {
    if (!fileops_directory_ready(panel))
        return;
    Window* box = window_create_placed({LAYOUT_PLACE_INPUT, 0, 0, 2}, 2, COLOR_BOX, COLOR_BOX);
    if (box == nullptr)
        return;
    window_puts_at(box, 1, 0, "Create the directory");
    window_open(box);
    std::string name;
    int rc = edit_field(name, 1, 1, DIRECTORY_NAME_LENGTH, box);
    box_end(box);
    if ((rc & 0xff) != 0)
        return;

    if (panel->path_style == PATH_STYLE_POSIX) {
        make_directories(panel, name);
        return;
    }
    // A bare name lands in the panel's own directory; a drive or a leading "\" reaches
    // further. An empty name fails as the system fails it.
    std::string where;
    int at = AT_FDCWD;
    rc = RC_OK;
    if (name.empty())
        where = name;
    else if (drives_typed_relative(name, &where))
        at = panel->directory_fd;
    else if (!drives_typed_to_host(name, panel->host_path, &where))
        rc = RC_INVALID_DRIVE;
    int cause = 0;
    if (rc == RC_OK) {
        // Made off the main thread: a file system that stops answering never takes the
        // keys with it. The call names its directory by a descriptor of its own, which a
        // call given up keeps for as long as it runs; the job owns it, so it is closed also
        // where the call is never made.
        bool at_cwd = at == AT_FDCWD;
        auto dir = std::make_shared<SystemFd>(at_cwd ? SystemFd() : system_dup(at));
        auto made = std::make_shared<std::pair<int, int>>(RC_OK, 0);
        WorkHandle call = worker_call([made, dir, at_cwd, where](WorkJob&) {
            files_clear_cause();
            made->first = files_create_dir_at(at_cwd ? AT_FDCWD : dir->get(), where);
            made->second = files_last_cause();
        });
        if (!progress_wait_or_give_up(call, "Making the directory", name)) {
            // Given up: the panel stays as it is (reading it would wait on the same disk).
            draw_panel(panel);
            return;
        }
        rc = made->first;
        cause = made->second;
        if (call->error != 0) { // the worker could not start the call: nothing was made
            rc = rc_from_errno(call->error);
            cause = call->error;
        }
    }
    if (rc != RC_OK) {
        std::string message = fit_text("Couldn't make directory ", name, fileops_reason(rc, cause),
                                       fit_message_room());
        show_message(message.c_str());
    }
    if (read_directory(panel) != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    draw_panel(panel);
}

void select_group(Panel* panel, int mode, std::string* pattern, bool directories) {
    Window* box = window_create_placed({LAYOUT_PLACE_CENTRED, 0, PATTERN_BOX_WIDTH, 3}, 2,
                                       COLOR_BOX, COLOR_BOX);
    if (box == nullptr)
        return;
    if (mode == 1)
        window_puts_at(box, 2, 0, "Select the files");
    else
        window_puts_at(box, 1, 0, "Unselect the files");
    window_open(box);
    int rc = edit_field(*pattern, 1, 1, SELECT_PATTERN_LENGTH, box);
    box_end(box);
    if ((rc & 0xff) != 0)
        return;
    select_group_mark(panel, mode, *pattern, directories);
}

void select_group_mark(Panel* panel, int mode, const std::string& pattern, bool directories) {
    std::string name;
    cursor_mark_entries(panel, mode, directories, [&pattern, &name](const char* entry_name) {
        name.assign(entry_name);
        return wildcard_match(pattern, name);
    });
}
