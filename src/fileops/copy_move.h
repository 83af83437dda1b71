// F5 and F6: copying, moving and renaming the entry under the cursor or the marked files.
#pragma once

#include <string>

#include <fcntl.h>

#include "fileops/progress.h"
#include "panels/panel.h"
#include "panels/panels.h"
#include "platform/copy.h"

// From the active panel to where the user says (the other panel's directory offered):
// move_flag 0 copies, 1 moves or renames. A link is copied or moved as the link.
void copy_or_move(PanelPair* panels, int move_flag);

// Where one file goes: the path as the user sees it (C:\x\name), the path the file services
// get, relative to the directory dir_fd (absolute with AT_FDCWD), and the return code to
// report instead of calling a service when the destination cannot be reached at all (0 if
// it can).
struct CopyTarget {
    std::string shown;
    std::string host;
    int dir_fd = AT_FDCWD;
    int failure = 0;
};

// One F5 or F6 from its start to its end: the answer All (every later file replaces
// without asking) or Older only (every later file replaces one older than itself and leaves
// the rest, without asking), and what its copies share (what they could not keep, told once
// at the end, and where files with several names went). With asks_inside (the default look)
// a tree copied or moved onto an existing directory is merged and each entry already there
// asked about; without it (paths=drives) Yes on the directory replaces all inside it.
struct CopyOperation {
    bool overwrite_all = false;
    bool older_only = false;
    bool asks_inside = true;
    CopySet copies;
    Progress progress; // its totals, its progress box, and whether the user stopped it
};

// Copies one file of the operation, named in the open directory source_dir, with its progress box
// ("(number of total)" when total is above 1), asking before an existing destination is
// replaced (inside a tree merged into an existing directory too); every failure is reported
// with its reason. 0 when the file was copied, -1 otherwise.
int copy_file(CopyOperation* operation, int source_dir, const std::string& source,
              const CopyTarget& target, int number, int total);
// Moves one file or directory the same way: one rename, or on another file system a copy
// followed by removing the source once the whole copy succeeded. 0 when moved.
int move_file(CopyOperation* operation, int source_dir, const std::string& source,
              const CopyTarget& target, int number, int total);
// Stands in for the user's Esc and yes, and fixes the step size, from the next F5 or F6
// on (tests). Empty hooks: the keyboard.
void copy_move_set_hooks(const ProgressHooks& hooks);
