// Reading a directory's names in large batches (getdents64) into blocks that never move,
// one step at a time, so that the worker can count, report and stop between the steps; and
// the details (stat) of the names that need them. Nothing here knows of threads: each call
// does its system calls and returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/system.h"

// The kind of a name, kept in the byte before it in the blocks.
constexpr unsigned char DIR_NAME_FILE = 1;
constexpr unsigned char DIR_NAME_DIRECTORY = 2;
constexpr unsigned char DIR_NAME_OTHER = 3; // a link, or a kind the file system did not give
constexpr unsigned char DIR_NAME_FIFO = 4;
constexpr unsigned char DIR_NAME_SOCKET = 5;
constexpr unsigned char DIR_NAME_CHAR_DEVICE = 6;
constexpr unsigned char DIR_NAME_BLOCK_DEVICE = 7;
constexpr unsigned char DIR_NAME_KINDS = 8;        // one past the last kind
constexpr unsigned char DIR_NAME_BLOCK_END = 0xFF; // the rest of this block is unused

constexpr size_t DIR_NAME_BLOCK_SIZE = 64 * 1024;
constexpr size_t DIR_READER_BUFFER_SIZE = 256 * 1024;

// What to read and how.
struct DirReaderOptions {
    bool skip_parent = false; // leave ".." out (a drive's root lists none)
    // The host path of the drive's root: ".." is left out there too, and climb goes no
    // higher.
    std::string root;
    // A directory that is gone (ENOENT, ENOTDIR) gives way to its nearest parent that
    // exists, as if the user had gone up to it.
    bool climb = false;
    bool skip_hidden = false;    // leave out names that begin with "." (".." is kept)
    bool require_search = false; // the directory must be searchable too (one to be entered)
    bool stat_others = true;     // stat the names of DIR_NAME_OTHER once all are read
    size_t buffer_size = DIR_READER_BUFFER_SIZE; // bytes asked of each getdents64
    // For tests of a slow file system: before each batch one byte is read from this
    // descriptor, so a test paces the reader, or holds it as a hung call would.
    int pace_fd = -1;
};

// Names one after another, each as its kind byte, its bytes and a NUL; a block that has no
// room left for the next name is closed with DIR_NAME_BLOCK_END.
struct DirNameBlocks {
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t used_in_last = 0;
};

// A place in the blocks: the names before it have been handed on, those after it not yet.
struct DirNamesMark {
    size_t block = 0;
    size_t offset = 0;
};

// Some names in one block, from begin up to end or the block's end mark. The bytes stay
// where they are while the blocks grow, so a span may be read on another thread.
struct DirNameSpan {
    const char* begin;
    const char* end;
};

// The details of one name: its lstat, and the stat of its target for a link.
struct NameDetails {
    bool found = false; // false: the name could not be examined (gone since the listing)
    struct stat st = {};
    bool target_valid = false; // a link whose target could be examined
    struct stat target = {};
};

// A directory being read, then read whole.
struct DirListing {
    SystemFd fd;                // the directory, open for reading (owned here)
    std::string path;           // the host path opened (a parent of the one asked, climbed)
    int climbed = 0;            // how many levels above the path asked
    bool skip_parent = false;   // ".." is left out of this directory
    struct stat directory = {}; // fstat of fd when it was opened
    DirNameBlocks names;
    size_t count = 0; // names kept
    // The DIR_NAME_OTHER names in the order they were read (pointing into the blocks), and
    // with stat_others the details of each.
    std::vector<const char*> other_names;
    std::vector<NameDetails> other_details;
    std::unique_ptr<char[]> buffer; // for getdents64 while reading
    size_t buffer_size = 0;
    bool at_end = false;
};

// Opens a directory by host path for reading (and checks it can be searched where the
// options ask; climbs where they ask) and takes its fstat. Returns 0 or the errno value.
int dir_reader_open(DirListing* listing, const std::string& host_path,
                    const DirReaderOptions& options);
// Reads one batch of names into the blocks. Returns 1 when more may follow, 0 at the end,
// or minus the errno value of a failed read.
int dir_reader_step(DirListing* listing, const DirReaderOptions& options);
// After the last step: the details of the DIR_NAME_OTHER names (with stat_others) and the
// reading buffer given back.
void dir_reader_finish(DirListing* listing, const DirReaderOptions& options);
// Reads a whole directory: open, every step, finish. Returns 0 or the errno value.
int dir_reader_read(DirListing* listing, const std::string& host_path,
                    const DirReaderOptions& options);
// Closes the listing's descriptor and forgets its names.
void dir_reader_clear(DirListing* listing);
// lstat of a name in a directory, with stat of the target for a link (retried on EINTR).
void dir_reader_stat(int directory_fd, const char* name, NameDetails* details);
// The target of the link name in a directory (readlinkat, retried on EINTR, whatever its
// length). Returns 0 or the errno value.
int dir_reader_link_target(int directory_fd, const char* name, std::string* target);
// Appends to *spans the names kept since *mark, and moves the mark past them. Called by
// the thread that reads, between its steps.
void dir_names_since(const DirNameBlocks& names, DirNamesMark* mark,
                     std::vector<DirNameSpan>* spans);
// The kind of a name kept in the blocks (the byte before its first).
inline unsigned char dir_name_kind(const char* name) {
    return static_cast<unsigned char>(name[-1]);
}
// Calls visit(kind, name) for every name of a span, in the order they were read.
template <typename Visit> void dir_name_span_each(const DirNameSpan& span, Visit visit) {
    for (const char* pos = span.begin; pos < span.end;) {
        unsigned char kind = static_cast<unsigned char>(*pos);
        if (kind == DIR_NAME_BLOCK_END)
            break;
        const char* name = pos + 1;
        size_t length = __builtin_strlen(name);
        visit(kind, name);
        pos += length + 2;
    }
}
// Calls visit(kind, name) for every name in the blocks, in the order they were read.
template <typename Visit> void dir_names_each(const DirNameBlocks& names, Visit visit) {
    for (size_t block = 0; block < names.blocks.size(); block++) {
        const char* base = names.blocks[block].get();
        size_t limit = block + 1 == names.blocks.size() ? names.used_in_last : DIR_NAME_BLOCK_SIZE;
        dir_name_span_each(DirNameSpan{base, base + limit}, visit);
    }
}
