// The trash as desktops keep it, so that their file managers and other tools see the same
// files: where an entry's trash is, the .trashinfo beside each trashed entry, the cache of
// trashed directories' sizes; listing every trash of the user, restoring, removing for good.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"

// One trash directory, open: its files/ and info/ beside it.
struct TrashDir {
    std::string path;   // "/home/ann/.local/share/Trash", "/media/usb/.Trash-1000"
    std::string topdir; // the mount point its Paths are relative to; empty for the home trash
    SystemFd dir;
    SystemFd files;
    SystemFd info;
};

// The home trash: $XDG_DATA_HOME/Trash, else $HOME/.local/share/Trash.
std::string trash_home_path();
// The trash that takes the entries of the open directory dir_fd without copying them: the
// home trash where dir_fd is on its mount; else the top directory of dir_fd's mount holds
// it, in .Trash/$uid when .Trash is a real directory with the sticky bit, else in
// .Trash-$uid (made 0700). Made where missing. A failure says why no trash can be used:
// EROFS (a read-only file system), EACCES (the top directory cannot be written), ENOENT
// (no mount found for the directory).
FilesResult trash_find(int dir_fd, TrashDir* trash);

// A path percent-encoded as a .trashinfo keeps it: every byte but letters, digits, "/" and
// "-_.~" becomes %XX, so that spaces, newlines and bytes that are no UTF-8 survive.
std::string trash_encode_path(const std::string& path);
// Undoes trash_encode_path; false for a "%" not followed by two hex digits.
bool trash_decode_path(const std::string& text, std::string* path);
// The text of a .trashinfo for path (encoded here) deleted at the local time when.
std::string trash_info_text(const std::string& path, time_t when);
// The Path (decoded) and DeletionDate of a .trashinfo's text; false when it is not one.
bool trash_parse_info(const std::string& text, std::string* path, std::string* date);

// Moves the entry name of dir_fd into the trash: its .trashinfo is made first (O_EXCL in
// info/), then the entry renamed into files/ under the same name (never replacing), with
// ".2", ".3" ... added to a name the trash holds already; a directory's size goes into the
// trash's directorysizes. On failure nothing stays in the trash. *trashed (if given) is
// the name the entry has under files/.
FilesResult trash_put_at(TrashDir* trash, int dir_fd, const std::string& name,
                         std::string* trashed = nullptr);

// One entry of a trash.
struct TrashItem {
    std::string trash;         // the trash directory's path
    std::string topdir;        // its top directory (empty: the home trash)
    std::string name;          // under files/ (and info/<name>.trashinfo)
    std::string original;      // the absolute path it came from; empty when the info is damaged
    std::string deleted;       // the DeletionDate as written: "2024-05-01T10:20:30"
    bool info_damaged = false; // its .trashinfo is missing or not readable as one
    bool file_missing = false; // a .trashinfo whose entry is not in files/
    bool directory = false;
    uint64_t size = 0; // bytes of a file; the disk space of a directory's tree
};

// The entries of one trash directory, in no particular order.
std::vector<TrashItem> trash_list_dir(const std::string& trash_path, const std::string& topdir);
// The entries of every trash of the user on the mounted file systems: the home trash and
// each mount's .Trash/$uid and .Trash-$uid.
std::vector<TrashItem> trash_list();

// What a restore does where the original name is taken now.
enum TrashTaken {
    TRASH_TAKEN_FAIL,      // RC_ACCESS_DENIED with the cause EEXIST; nothing changes
    TRASH_TAKEN_OVERWRITE, // what is there goes for good and the item takes its place
    TRASH_TAKEN_NEW_NAME,  // the item comes back under new_name, in the original directory
};
// Puts an item back where it came from, making the directories missing on the way
// (never following a link); its .trashinfo goes once it is back.
FilesResult trash_restore(const TrashItem& item, TrashTaken taken,
                          const std::string& new_name = "");
// Removes an item from its trash for good: the entry with its tree and its .trashinfo.
FilesResult trash_erase(const TrashItem& item);
// Removes every entry of every trash of the user for good; the first failure is given.
FilesResult trash_empty();
