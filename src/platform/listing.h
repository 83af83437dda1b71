// The directory listing service: the names of a directory read through its descriptor,
// each with the kind the directory tells, and the stat of one entry at that descriptor.
#pragma once

#include <sys/stat.h>

// The kind of a name as the directory itself tells it.
enum ListingKind {
    LISTING_FILE,      // anything that is neither a directory nor a link
    LISTING_DIRECTORY, // a directory
    LISTING_UNKNOWN,   // a link, or a file system that tells nothing: stat it to know
};

// An open listing of one directory.
struct Listing;

// Opens a listing of the directory open at directory_fd, which stays the caller's and
// open. Returns null when the directory cannot be read.
Listing* listing_open(int directory_fd);
// The next name of the listing ("." and ".." as the directory gives them) with its kind in
// *kind, or null at the end. The name stays valid until the next call.
const char* listing_next(Listing* listing, ListingKind* kind);
// Closes the listing.
void listing_close(Listing* listing);

// lstat of a name in the directory, and stat of its target for a link. Returns false when
// the name cannot be examined; *target_valid tells whether *target holds the target (not
// for a dangling link or a loop).
bool listing_stat(int directory_fd, const char* name, struct stat* st, struct stat* target,
                  bool* target_valid);
// stat of the listed directory itself. Returns false when it cannot be examined.
bool listing_stat_directory(int directory_fd, struct stat* st);
