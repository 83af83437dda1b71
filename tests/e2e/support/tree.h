// Temporary directory trees for end-to-end tests and benchmarks: built from a list of
// entries (files with contents, directories, symbolic links, fifos; modes and times) and
// removed again, whatever modes were left in them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

enum TreeKind { TREE_FILE, TREE_DIR, TREE_SYMLINK, TREE_FIFO };

struct TreeEntry {
    std::string path; // relative to the tree's root; missing parent directories are made
    TreeKind kind = TREE_FILE;
    std::string content; // a file's bytes, or a link's target
    int mode = -1;       // permission bits (e.g. 0444); -1: the default of its kind
    time_t mtime = -1;   // modification (and access) time; -1: left as created
};

// A temporary directory that removes itself (and everything under it) on destruction.
struct TempTree {
    std::string root; // absolute path without a trailing slash; empty until made
    // A file named qz.ini that tree_make writes ends with the lines of tree_drives_ini (the
    // look that the tests of the original screens are written for) unless this is set.
    bool qz_ini_as_given = false;
    TempTree() = default;
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree();
};

// Makes a new empty temporary directory under $TMPDIR (or /tmp). Returns false on failure.
bool tree_make_root(TempTree& tree);
// Makes the root if needed, then every entry in order (a qz.ini as qz_ini_as_given says);
// times and modes are set after all entries exist (so that a read-only directory can still receive
// its entries). Returns false, with a message in *error when given, at the first entry that fails.
bool tree_make(TempTree& tree, const std::vector<TreeEntry>& entries, std::string* error = nullptr);
// Makes count empty files named prefix0001, prefix0002, ... (digits as needed) in the
// directory dir under the root (made if missing).
bool tree_make_files(TempTree& tree, const std::string& dir, const std::string& prefix, int count);
// Makes a file of `bytes` bytes of varied data (no holes, nothing a copy could skip) at a
// path relative to the root, its directories made as needed.
bool tree_make_data_file(TempTree& tree, const std::string& relative, uint64_t bytes);
// The absolute path of a path relative to the root.
std::string tree_path(const TempTree& tree, const std::string& relative);
// Removes a directory tree (or a single file or link) at an absolute path, making
// directories writable and searchable first where needed. Returns true if nothing is left.
bool tree_remove(const std::string& path);
// Whether anything (a link included, dangling or not) stands at an absolute path.
bool tree_exists(const std::string& path);
// The path qz shows for a host path on its default drive table: /tmp/x -> C:\tmp\x.
std::string tree_user_path(const std::string& host);
// The settings text with the lines of the original screens' look added at its end: drive
// letters, a shell of its own for each command line unless the text chooses the shell, and
// F8 deleting for good unless the text chooses trash=.
std::string tree_drives_ini(const std::string& text);
