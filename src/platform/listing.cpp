// The directory listing service over readdir and fstatat, at a directory's descriptor.
#include "platform/listing.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/system.h"

struct Listing {
    DIR* directory = nullptr;
};

Listing* listing_open(int directory_fd) {
    // The listing reads through a descriptor of its own: closing it leaves the caller's.
    int fd = directory_fd >= 0 ? fcntl(directory_fd, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* directory = fd >= 0 ? fdopendir(fd) : nullptr;
    if (directory == nullptr) {
        system_close(&fd);
        return nullptr;
    }
    return new Listing{directory};
}

const char* listing_next(Listing* listing, ListingKind* kind) {
    errno = 0;
    struct dirent* item = readdir(listing->directory);
    if (item == nullptr)
        return nullptr;
    *kind = item->d_type == DT_DIR                                 ? LISTING_DIRECTORY
            : item->d_type == DT_LNK || item->d_type == DT_UNKNOWN ? LISTING_UNKNOWN
                                                                   : LISTING_FILE;
    return item->d_name;
}

void listing_close(Listing* listing) {
    if (listing == nullptr)
        return;
    closedir(listing->directory);
    delete listing;
}

bool listing_stat(int directory_fd, const char* name, struct stat* st, struct stat* target,
                  bool* target_valid) {
    if (system_retry([&] { return fstatat(directory_fd, name, st, AT_SYMLINK_NOFOLLOW); }) < 0)
        return false;
    *target_valid = false;
    if (S_ISLNK(st->st_mode)) // a dangling link or a loop stays a file
        *target_valid = system_retry([&] { return fstatat(directory_fd, name, target, 0); }) == 0;
    return true;
}

bool listing_stat_directory(int directory_fd, struct stat* st) {
    return fstat(directory_fd, st) == 0;
}
