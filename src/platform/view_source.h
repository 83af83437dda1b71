// What the viewer reads: a file opened once, read in blocks around what is shown through a
// small cache, never whole; or, for a compressed file, a file in UTF-16 or an archive, the
// text made of it, written forward into an unnamed temporary file as it is decoded. Every
// call that touches the file is made on the worker; the cache may be looked at from any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/system.h"

// The unit of reading and of the cache.
constexpr size_t VIEW_BLOCK_SIZE = 64 * 1024;
// Blocks the cache keeps (the least recently used goes first).
constexpr size_t VIEW_CACHE_BLOCKS = 64;
// What the search and the line count read at a time, past the cache.
constexpr size_t VIEW_SCAN_CHUNK = 1 << 20;

// What a file holds, by its first bytes.
enum ViewFormat {
    VIEW_FORMAT_TEXT,    // shown as it is, as text
    VIEW_FORMAT_BINARY,  // shown as it is, in hex
    VIEW_FORMAT_GZIP,    // decoded, then shown as text or hex
    VIEW_FORMAT_XZ,      // likewise
    VIEW_FORMAT_ZSTD,    // likewise
    VIEW_FORMAT_BZIP2,   // likewise
    VIEW_FORMAT_UTF16LE, // with its byte-order mark: decoded to UTF-8 text
    VIEW_FORMAT_UTF16BE, // likewise
    VIEW_FORMAT_ARCHIVE, // tar, zip, 7z and the like (also compressed): its list of members
};

// How the file looked against its name when last checked.
enum ViewChange {
    VIEW_CHANGE_NONE,
    VIEW_CHANGE_GREW,     // longer than it was: the new end can be shown
    VIEW_CHANGE_SHRANK,   // shorter than it was
    VIEW_CHANGE_REPLACED, // the name now names another file, or none
};

// One open file and what has been read of it, shared by the viewer and its jobs on the
// worker (held by each, so that a job left behind on a hung call finds it).
struct ViewSource {
    SystemFd file;    // the file itself, opened read-only
    SystemFd decoded; // the unnamed file its text is written to (decoded formats)
    ViewFormat format = VIEW_FORMAT_TEXT;
    dev_t device = 0; // the file's identity, against its name
    ino_t inode = 0;
    std::atomic<uint64_t> file_size{0}; // the file's own size as last seen
    // Bytes shown: the file's size, or what has been decoded so far.
    std::atomic<uint64_t> size{0};
    // The size is final (a decoded file once its decoding ended).
    std::atomic<bool> complete{true};
    std::atomic<int> decode_error{0}; // why a decoding stopped early (errno value), or 0
    std::atomic<bool> shrank{false};  // a read found less than the size said

    // The line count, made on the worker from the start: lines_before[i] is the number of
    // line feeds before block i, for each block the count has passed.
    std::atomic<uint64_t> counted{0}; // bytes counted
    std::atomic<bool> count_done{false};

    std::mutex lock; // the cache and lines_before
    struct Block {
        uint64_t index = 0;
        std::string bytes; // VIEW_BLOCK_SIZE, or the end of the data as it was then
        uint64_t used = 0; // when last used, for choosing the block to drop
    };
    std::vector<Block> blocks;
    uint64_t clock = 0;
    std::vector<uint64_t> lines_before;

    ViewSource() = default;
    ViewSource(const ViewSource&) = delete;
    ViewSource& operator=(const ViewSource&) = delete;
};

// Opens the file name of the directory dir_fd (AT_FDCWD: the working directory's) for
// reading, refusing anything but a regular file (EISDIR for a directory, ENODEV for
// others), and looks at its first block for its format. Returns 0 or the errno value.
int view_source_open(ViewSource* source, int dir_fd, const std::string& name);
// The format that the first bytes of a file say.
ViewFormat view_source_detect(std::string_view first_block);
// True for a format that is decoded into the unnamed file before it is shown.
bool view_source_decodes(ViewFormat format);

// Copies bytes [offset, offset + length) (cut at the size) into *out when the cache holds
// all of them; never reads. False when a block is missing.
bool view_source_cached(ViewSource* source, uint64_t offset, size_t length, std::string* out);
// Reads the blocks from first to last (block numbers, both included) that the cache does not
// hold. Returns 0 or the errno value of the read that failed. On the worker.
int view_source_load(ViewSource* source, uint64_t first, uint64_t last);
// Reads bytes [offset, offset + length) through the cache (view_source_load, then
// view_source_cached). Returns 0 or the errno value. On the worker.
int view_source_read(ViewSource* source, uint64_t offset, size_t length, std::string* out);
// Reads up to length bytes at offset past the cache, into *out (shorter at the end).
// Returns 0 or the errno value. On the worker.
int view_source_read_direct(ViewSource* source, uint64_t offset, size_t length, std::string* out);
// Forgets every block held (the file changed under them).
void view_source_drop_cache(ViewSource* source);

// Compares the open file with what its name names now (dir_fd and name as opened) and
// takes a new size where it grew or shrank. On the worker.
ViewChange view_source_check(ViewSource* source, int dir_fd, const std::string& name);

// Decodes the file's format into the unnamed file, in order, making each piece readable as
// it is written (size grows, complete at the end). Stops early when *stop becomes true.
// Returns 0 or the errno value (EILSEQ for data the format's library refused). On the
// worker.
int view_source_decode(ViewSource* source, const std::atomic<bool>* stop);

// Counts the line feeds from the start, block by block, into lines_before. Stops early when
// *stop becomes true. Returns 0 or the errno value. On the worker.
int view_source_count_lines(ViewSource* source, const std::atomic<bool>* stop);
// The number of line feeds before offset, where the count has passed it and the cache holds
// the block it lies in; false otherwise.
bool view_source_line_of(ViewSource* source, uint64_t offset, uint64_t* line);
// The offset of the start of line `line` (counted from 0) where the count has passed it,
// reading the block it lies in (on the worker); 0 (and *offset) when found, ERANGE when the
// file has fewer lines, EAGAIN when the count has not got there yet, or the errno value.
int view_source_offset_of_line(ViewSource* source, uint64_t line, uint64_t* offset);
