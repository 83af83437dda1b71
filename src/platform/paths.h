// Paths as the user sees and types them, in the style the paths setting chose: POSIX paths
// with ~ for the home directory (the user's form of a directory is then its host path), or
// the drive letters of the drive table (C:\home\ann). Callers pass the style; the drive
// table's own work stays in drives.h.
#pragma once

#include <string>

#include "platform/drives.h"

// The working directory of the process, read in steps of growing buffers; empty when it
// cannot be read (it was removed).
std::string paths_working_directory();
// The home directory ($HOME) as it is compared with paths: absolute, without a trailing
// "/"; empty when HOME is unset, relative or "/" (no path is then shown with ~).
std::string paths_home();

// The user's form of a host directory. POSIX: the host path itself. Drives: the path on
// the drive of `near` (a path in the user's form, may be empty) where the host path lies
// under that drive, so that entering a directory never changes the letter; else on the
// drive whose directory is its longest prefix. False, *path untouched, where none holds it.
bool paths_from_host(PathStyle style, const std::string& host, const std::string& near,
                     std::string* path);
// The host path of a path in the user's form: the path itself, or by the drive table.
// False (host empty) where its drive maps nowhere.
bool paths_to_host(PathStyle style, const std::string& path, std::string* host);
// A path in the user's form as it is shown: POSIX shows the home directory as ~ and what
// lies under it as ~/...; drive paths are shown as they are. Control bytes and bytes that
// are not UTF-8 are left for the text layer, which shows them as glyphs.
std::string paths_shown(PathStyle style, const std::string& path);

// The host path of a path as typed in a panel whose host directory is base_host. POSIX: a
// leading ~ or ~/ stands for $HOME, an absolute path is taken as it stands, a relative one
// lies under base_host; "." and ".." are taken by their names (".." of a directory is the
// one its path names, as the panel's own parent is), repeated and trailing "/" dropped; a
// backslash is a byte of a name. Drives: drives_typed_to_host. False where a drive maps
// nowhere (or, POSIX, a relative path meets a base that is not absolute).
bool paths_typed_to_host(PathStyle style, const std::string& typed, const std::string& base_host,
                         std::string* host);
// A path as typed that lies below the directory it is typed in, without ".." and without ~:
// true, with its names joined by "/" in *relative ("." for none). POSIX takes only "/" as a
// separator, drives "\" and "/".
bool paths_typed_relative(PathStyle style, const std::string& typed, std::string* relative);
// The separator put between a directory typed and a name in the user's form.
char paths_separator(PathStyle style);
// True when a path as typed ends with a separator (names a directory).
bool paths_ends_with_separator(PathStyle style, const std::string& typed);

// True when a path in the user's form is the top, which has no parent: "/", or a drive's
// root.
bool paths_is_top(PathStyle style, const std::string& path);
// The host directory that lists no ".." and that a directory that is gone climbs no
// higher than: "/", or the root of the path's drive (empty where it maps nowhere).
std::string paths_listing_root(PathStyle style, const std::string& path);
// The top of the file system that holds a panel's directory (Ctrl-\), in the user's form
// and as a host path. POSIX: the mount point of the file system that holds the directory
// open as dir_fd (where that is -1 or gone, the one its host path names): "/" on the root
// file system. Drives: the root of the path's drive (host empty where it maps nowhere).
void paths_top(PathStyle style, const std::string& path, const std::string& host, int dir_fd,
               std::string* top_path, std::string* top_host);
// The mount point, of those in a mount table's text, of the file system that holds a host
// path (an absolute path without links or dots): "/" where the table names none.
std::string paths_mount_point(const std::string& table, const std::string& host);

// Makes a panel's directory the process's working directory, as drives_set_current_at
// does; in the POSIX style the drive table's current drive and directory follow where a
// drive holds the directory, and the directory becomes current all the same where none
// does. Returns 0 or a return code.
int paths_set_current_at(PathStyle style, const std::string& path, const std::string& host,
                         int dir_fd);
