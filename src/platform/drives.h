// Drive letters over the Linux file system: the drive table (C: is "/" unless QZ_DRIVES
// says otherwise), the current drive and a current directory per drive, and the
// conversion between paths the user sees (C:\home\ann) and host paths (/home/ann).
#pragma once

#include <cstdint>
#include <string>

// How paths are shown to the user and read from what is typed: POSIX paths (/home/ann, ~ for
// the home directory, the mounted file systems as drives), or drive letters and backslashes
// as the drive table maps them (C:\home\ann), with the rest of that look.
enum PathStyle { PATH_STYLE_POSIX, PATH_STYLE_DRIVES };

// Reads QZ_DRIVES ("C=/;D=/mnt/data;H=/home/ann") over the default table and makes the
// current drive the mapped drive whose directory is the longest prefix of the working
// directory.
void drives_init();
// The directory a drive letter (A to Z, either case) maps to, or empty when none.
std::string drives_host_root(char letter);
// The current drive, 1 for A to 26 for Z.
int drives_current();
// The current directory of a drive without drive and leading backslash ("home\ann",
// empty at the root). Returns 0, or 15 (invalid drive) when the drive maps nowhere.
int drives_query_current_dir(int drive, std::string* directory);
// The current directory of a drive as a host path (the drive's root when none was set).
// Returns 0, or 15 when the drive maps nowhere.
int drives_query_current_host(int drive, std::string* host);
// Opens a host directory for reading (close-on-exec), in steps where the path is longer
// than PATH_MAX. Returns the descriptor, or -1 with errno set.
int drives_open_directory(const std::string& host);
// As drives_open_directory, for a directory to be made current (O_PATH: it need not be
// readable).
int drives_open_path(const std::string& host);
// As drives_open_directory, for a directory to be entered: it must be readable and
// searchable. Returns the descriptor, or -1 with the errno value in *error.
int drives_open_searchable(const std::string& host, int* error);
// Makes a directory current: the current drive becomes the drive of path, path its
// current directory, and host_path (the same directory) the process's working directory
// (reached step by step where it is longer than PATH_MAX). Returns 0 or a return code;
// on failure the current drive stays what it was.
int drives_set_current(const std::string& path, const std::string& host_path);
// As drives_set_current, going to the open directory dir_fd (when it is not -1), which
// stays open: the directory a panel lists, even where its path no longer leads to it. The
// change goes through the worker: where the directory's file system does not answer
// within WORKER_GRACE_MS, the drive's bookkeeping changes at once and the working
// directory follows when the call returns.
int drives_set_current_at(const std::string& path, const std::string& host_path, int dir_fd);
// Resolves a path as typed (relative, "\x", "X:x", "/" as a separator too) against the
// current drive and directories into a full path: "C:\home\ann".
std::string drives_resolve(const std::string& typed);
// The host path of a path as typed. A relative one without ".." ("name", "sub\name") lies
// under base_host, the host directory it is relative to, taken as it stands, so that names
// holding a backslash there are kept; any other goes through drives_resolve and
// drives_to_host. False when the drive maps nowhere.
bool drives_typed_to_host(const std::string& typed, const std::string& base_host,
                          std::string* host);
// A path as typed that is relative to the directory it is typed in, with no ".." in it
// ("name", "sub\name"): true, with its names joined by "/" in *relative ("." for none).
bool drives_typed_relative(const std::string& typed, std::string* relative);
// The host path of a full path: C:\home\ann -> /home/ann. False when the drive maps nowhere.
bool drives_to_host(const std::string& path, std::string* host);
// The full path of a host path, on the drive whose directory is its longest prefix.
bool drives_from_host(const std::string& host, std::string* path);
// The full path of a host path on the given drive; false when it lies outside that drive.
bool drives_path_on_drive(char letter, const std::string& host, std::string* path);

// Figures of the file system that holds a directory (statvfs).
struct FsInfo {
    uint64_t unit; // bytes per allocation unit
    uint64_t total_units;
    uint64_t free_units; // available to the user
};
// Returns 0 and fills info, or a return code (info then zero).
int drives_fs_info(const std::string& host_directory, FsInfo* info);
// The same for an open directory descriptor (works at any depth).
int drives_fs_info_fd(int fd, FsInfo* info);
