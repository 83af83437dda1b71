// F8: deleting the entry under the cursor or the marked files, with confirmation; and
// what every file operation checks and reports.
#pragma once

#include <string>

#include "fileops/progress.h"
#include "panels/panel.h"

void delete_entries(Panel* panel);
// F8 where the trash is used: the marked entries or the one under the cursor move to the
// trash of their file system after "Move to trash"; where no trash can take them the box
// says why and offers delete_entries.
void delete_to_trash(Panel* panel);
// Stands in for the user's Esc and yes between the files of the next deletions (tests);
// empty hooks: the keyboard.
void delete_set_hooks(const ProgressHooks& hooks);
// Deletes one file, named in the open directory dir_fd, with its progress box; a read-only
// file is deleted only after the user agrees, and every failure is reported. The calls run
// off the main thread while the box waits: Esc asks progress's stop question, and a stop
// agreed while a call hangs is carried out once it returns (no read-only question follows).
void delete_file(Progress* progress, int dir_fd, const std::string& name);
// Removes one empty directory, named in dir_fd, with its progress box, reporting every
// failure; its call is waited for as delete_file's are.
void delete_directory(Progress* progress, int dir_fd, const std::string& name);

// True when the panel's own directory, where its operations name their files, is still
// there. Otherwise shows "Cannot access directory" and, where it was removed since it was
// read, reads the panel again (which takes it to the nearest parent that exists).
bool fileops_directory_ready(Panel* panel);
// What follows a failure's message: its reason in words, ": permission denied".
std::string fileops_reason(int rc, int cause);
