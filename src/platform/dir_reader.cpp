// The directory reader: getdents64 into a large buffer, names copied once into blocks that
// never move (the listing's entries point into them), and a stat only for the names whose
// kind the file system did not give.
#include "platform/dir_reader.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/drives.h"
#include "platform/system.h"

namespace {

// Copies a name after its kind byte into the blocks; a full block is closed with an end
// mark and a new one begun. Returns where the name's bytes now lie.
const char* keep_name(DirNameBlocks* names, unsigned char kind, const char* name, size_t length) {
    // The kind byte, the name and its NUL: "abc" needs 5 bytes. The test below asks for one byte
    // more, so the block in use has room for its end mark whenever it is closed.
    size_t need = length + 2;
    if (names->blocks.empty() || names->used_in_last + need + 1 > DIR_NAME_BLOCK_SIZE) {
        if (!names->blocks.empty())
            names->blocks.back()[names->used_in_last] = char(DIR_NAME_BLOCK_END);
        names->blocks.push_back(std::make_unique_for_overwrite<char[]>(DIR_NAME_BLOCK_SIZE));
        names->used_in_last = 0;
    }
    char* slot = names->blocks.back().get() + names->used_in_last;
    slot[0] = char(kind);
    // length + 1 takes the NUL along; the span readers find the next kind byte by it.
    memcpy(slot + 1, name, length + 1);
    names->used_in_last += need;
    return slot + 1;
}

// The kind kept for a name by the type its directory gives; links and names of a type not
// given are looked at once the names are read.
unsigned char name_kind(unsigned char d_type) {
    switch (d_type) {
    case DT_DIR:
        return DIR_NAME_DIRECTORY;
    case DT_LNK:
    case DT_UNKNOWN:
        return DIR_NAME_OTHER;
    case DT_FIFO:
        return DIR_NAME_FIFO;
    case DT_SOCK:
        return DIR_NAME_SOCKET;
    case DT_CHR:
        return DIR_NAME_CHAR_DEVICE;
    case DT_BLK:
        return DIR_NAME_BLOCK_DEVICE;
    default:
        return DIR_NAME_FILE;
    }
}

// Waits for the test's pace byte; false when the pace descriptor has closed.
bool wait_for_pace(int pace_fd) {
    if (pace_fd < 0)
        return true;
    char byte;
    ssize_t n;
    do {
        n = read(pace_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    // End of file and a read error both count as closed; dir_reader_step then gives -EIO.
    return n == 1;
}

int stat_at(int directory_fd, const char* name, struct stat* st, int flags) {
    int result;
    do {
        result = fstatat(directory_fd, name, st, flags);
    } while (result < 0 && errno == EINTR);
    return result;
}

// True when a directory that is gone may give way to its parent: climbing is asked, and
// the path lies below the root.
bool may_climb(const std::string& path, const DirReaderOptions& options, int error) {
    // Other errors, such as EACCES, are reported for the path asked, and "/" has no parent to try.
    if (!options.climb || (error != ENOENT && error != ENOTDIR) || path.size() <= 1)
        return false;
    if (options.root.empty() || options.root == "/")
        return true;
    // The size test stops the climb at the root itself, and the "/" test keeps whole components:
    // with root "/mnt/c", "/mnt/c/x" may climb but "/mnt/cd" may not.
    return path.size() > options.root.size() &&
           path.compare(0, options.root.size(), options.root) == 0 &&
           path[options.root.size()] == '/';
}

} // namespace

int dir_reader_open(DirListing* listing, const std::string& host_path,
                    const DirReaderOptions& options) {
    dir_reader_clear(listing);
    std::string path = host_path;
    int climbed = 0;
    int fd = drives_open_directory(path);
    while (fd < 0 && may_climb(path, options, errno)) {
        std::string parent;
        system_split_path(path, &parent, nullptr);
        path = parent;
        climbed++;
        fd = drives_open_directory(path);
    }
    if (fd < 0)
        return errno != 0 ? errno : ENOENT;
    // Lookups of names in it need the right to search it, which reading it does not give.
    int flags = options.require_search ? 0 : AT_EMPTY_PATH;
    if (stat_at(fd, options.require_search ? "." : "", &listing->directory, flags) < 0) {
        int error = errno;
        close(fd);
        return error;
    }
    listing->fd.reset(fd);
    listing->path = path;
    listing->climbed = climbed;
    listing->skip_parent = options.skip_parent || (!options.root.empty() && path == options.root);
    return 0;
}

int dir_reader_step(DirListing* listing, const DirReaderOptions& options) {
    if (listing->at_end)
        return 0;
    if (!listing->fd)
        return -EBADF;
    if (listing->buffer == nullptr || listing->buffer_size != options.buffer_size) {
        listing->buffer_size = options.buffer_size < 1024 ? 1024 : options.buffer_size;
        listing->buffer = std::make_unique_for_overwrite<char[]>(listing->buffer_size);
    }
    if (!wait_for_pace(options.pace_fd))
        return -EIO;
    ssize_t n;
    do {
        n = getdents64(listing->fd.get(), listing->buffer.get(), listing->buffer_size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -errno;
    if (n == 0) {
        listing->at_end = true;
        return 0;
    }
    for (ssize_t pos = 0; pos < n;) {
        const struct dirent64* item =
            reinterpret_cast<const dirent64*>(listing->buffer.get() + pos);
        pos += item->d_reclen;
        const char* name = item->d_name;
        if (name[0] == '.') {
            bool parent = name[1] == '.' && name[2] == '\0';
            if (name[1] == '\0' || (parent && listing->skip_parent) ||
                (!parent && options.skip_hidden))
                continue;
        }
        unsigned char kind = name_kind(item->d_type);
        const char* kept = keep_name(&listing->names, kind, name, strlen(name));
        if (kind == DIR_NAME_OTHER)
            listing->other_names.push_back(kept);
        listing->count++;
    }
    return 1;
}

void dir_reader_finish(DirListing* listing, const DirReaderOptions& options) {
    listing->buffer.reset();
    listing->buffer_size = 0;
    if (!options.stat_others || !listing->fd)
        return;
    listing->other_details.resize(listing->other_names.size());
    for (size_t i = 0; i < listing->other_names.size(); i++)
        dir_reader_stat(listing->fd.get(), listing->other_names[i], &listing->other_details[i]);
}

void dir_names_since(const DirNameBlocks& names, DirNamesMark* mark,
                     std::vector<DirNameSpan>* spans) {
    size_t blocks = names.blocks.size();
    for (size_t block = mark->block; block < blocks; block++) {
        const char* base = names.blocks[block].get();
        bool last = block + 1 == blocks;
        size_t begin = block == mark->block ? mark->offset : 0;
        // A closed block is handed on up to its full size, and readers stop at its end mark. With
        // the mark at block 0, offset 100, and 40 bytes used in block 1, the spans are 100 to
        // 65536 and 0 to 40, and the mark becomes block 1, offset 40.
        size_t end = last ? names.used_in_last : DIR_NAME_BLOCK_SIZE;
        if (begin < end)
            spans->push_back(DirNameSpan{base + begin, base + end});
    }
    if (blocks > 0) {
        mark->block = blocks - 1;
        mark->offset = names.used_in_last;
    }
}

int dir_reader_read(DirListing* listing, const std::string& host_path,
                    const DirReaderOptions& options) {
    int error = dir_reader_open(listing, host_path, options);
    if (error != 0)
        return error;
    int step;
    while ((step = dir_reader_step(listing, options)) > 0) {
    }
    // The descriptor and the names read so far stay in the listing until dir_reader_clear or the
    // next open.
    if (step < 0)
        return -step;
    dir_reader_finish(listing, options);
    return 0;
}

void dir_reader_clear(DirListing* listing) {
    *listing = DirListing();
}

void dir_reader_stat(int directory_fd, const char* name, NameDetails* details) {
    *details = NameDetails();
    if (stat_at(directory_fd, name, &details->st, AT_SYMLINK_NOFOLLOW) < 0)
        return;
    details->found = true;
    // A dangling link is still found; only target_valid stays false.
    if (S_ISLNK(details->st.st_mode))
        details->target_valid = stat_at(directory_fd, name, &details->target, 0) == 0;
}

int dir_reader_link_target(int directory_fd, const char* name, std::string* target) {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t length;
        do {
            length = readlinkat(directory_fd, name, buffer.data(), buffer.size());
        } while (length < 0 && errno == EINTR);
        if (length < 0)
            return errno;
        if (size_t(length) < buffer.size()) {
            buffer.resize(size_t(length));
            *target = std::move(buffer);
            return 0;
        }
        // Perhaps cut: read again into twice the room (no file system gives one this long).
        if (buffer.size() >= 65536)
            return ENAMETOOLONG;
        buffer.resize(buffer.size() * 2);
    }
}
