// Temporary directory trees: building them from a list of entries and removing them.
#include "e2e/support/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Writes all of data to fd, retrying on EINTR and short writes.
bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure as well, since retrying a write that makes no progress
        // could loop forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates (or empties) a file for writing; -1 when it cannot.
int create_file(const std::string& path) {
    int fd;
    do {
        // O_TRUNC means that a path listed twice ends up with the later content instead of
        // failing.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes every missing directory on the way to (not including) the last part of path.
bool make_parents(const std::string& path) {
    // The search starts at 1 to skip the leading slash of an absolute path, which would otherwise
    // give an empty part. For /tmp/a/b it makes /tmp and then /tmp/a; one that exists already is
    // accepted through EEXIST.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string describe(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Creates one entry at its absolute path.
bool make_entry(const std::string& full, const TreeEntry& entry, std::string* error) {
    if (!make_parents(full)) {
        *error = describe("cannot make parents of", full);
        return false;
    }
    switch (entry.kind) {
    case TREE_DIR:
        // EEXIST is fine here: an earlier entry below this directory may already have made it
        // through make_parents.
        if (mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = describe("mkdir", full);
            return false;
        }
        return true;
    case TREE_SYMLINK:
        // The target is stored as written, neither resolved against the root nor checked, so a
        // link may dangle. Unlike a directory, a link whose path is already taken is an error.
        if (symlink(entry.content.c_str(), full.c_str()) != 0) {
            *error = describe("symlink", full);
            return false;
        }
        return true;
    case TREE_FIFO:
        if (mkfifo(full.c_str(), 0644) != 0) {
            *error = describe("mkfifo", full);
            return false;
        }
        return true;
    case TREE_FILE:
        break;
    }
    int fd = create_file(full);
    if (fd < 0) {
        *error = describe("open", full);
        return false;
    }
    bool written = write_all(fd, entry.content);
    close(fd);
    if (!written) {
        *error = describe("write", full);
        return false;
    }
    return true;
}

} // namespace

TempTree::~TempTree() {
    if (!root.empty())
        tree_remove(root);
}

bool tree_make_root(TempTree& tree) {
    // A root that exists is kept, so the tree_make functions can be called one after another on
    // the same tree and all fill one directory.
    if (!tree.root.empty())
        return true;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qz-e2e-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return false;
    tree.root = buffer.data();
    return true;
}

bool tree_make_data_file(TempTree& tree, const std::string& relative, uint64_t bytes) {
    if (!tree_make_root(tree))
        return false;
    std::string full = tree_path(tree, relative);
    if (!make_parents(full))
        return false;
    int fd = create_file(full);
    if (fd < 0)
        return false;
    std::string block(1u << 20, 0);
    // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps by definition,
    // and the top byte is taken because the low bits of such a generator repeat after short
    // periods.
    uint32_t state = 12345u;
    for (char& c : block) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    bool written = true;
    // done moves by whole blocks even after a short last one. For 2.5 MiB the passes start at 0, 1
    // and 2 MiB, and the last writes the remaining 0.5 MiB; for 0 bytes the loop is skipped and
    // the file stays empty.
    for (uint64_t done = 0; done < bytes && written; done += block.size()) {
        // Each block carries its number, so that no two blocks of a file are alike.
        uint64_t number = done / block.size();
        memcpy(block.data(), &number, sizeof number);
        uint64_t left = bytes - done;
        written = write_all(fd, left < block.size() ? block.substr(0, left) : block);
    }
    close(fd);
    return written;
}

std::string tree_path(const TempTree& tree, const std::string& relative) {
    if (relative.empty())
        return tree.root;
    return tree.root + "/" + relative;
}

bool tree_make(TempTree& tree, const std::vector<TreeEntry>& entries, std::string* error) {
    std::string scratch;
    // With scratch standing in for a null pointer, everything below, make_entry included, can
    // write to *error without testing it.
    if (error == nullptr)
        error = &scratch;
    if (!tree_make_root(tree)) {
        *error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    for (const TreeEntry& entry : entries) {
        // Only the whole file name counts: qz.ini and cfg/qz.ini match, myqz.ini does not. A link
        // of that name is left out because its content is a target, not settings.
        const bool settings =
            entry.kind == TREE_FILE && (entry.path == "qz.ini" || entry.path.ends_with("/qz.ini"));
        if (settings && !tree.qz_ini_as_given) {
            TreeEntry drives = entry;
            drives.content = tree_drives_ini(entry.content);
            if (!make_entry(tree_path(tree, entry.path), drives, error))
                return false;
        } else if (!make_entry(tree_path(tree, entry.path), entry, error)) {
            return false;
        }
    }
    // Times after all entries exist: making an entry changes its directory's time.
    for (const TreeEntry& entry : entries) {
        if (entry.mtime < 0)
            continue;
        // The same second is set for access and modification. AT_SYMLINK_NOFOLLOW dates a link
        // itself rather than its target, so a dangling link works too. The chmod calls further
        // down leave these times alone.
        struct timespec times[2] = {{entry.mtime, 0}, {entry.mtime, 0}};
        std::string full = tree_path(tree, entry.path);
        if (utimensat(AT_FDCWD, full.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = describe("utimensat", full);
            return false;
        }
    }
    // Modes last and deepest first, so that a closed directory does not stop the others.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Links are skipped because chmod follows them and would change the target's mode. Going
        // backwards is deepest first only when a directory is listed before its contents: with d
        // (mode 0) and then d/f, f is changed while d can still be searched.
        if (it->mode < 0 || it->kind == TREE_SYMLINK)
            continue;
        std::string full = tree_path(tree, it->path);
        if (chmod(full.c_str(), static_cast<mode_t>(it->mode)) != 0) {
            *error = describe("chmod", full);
            return false;
        }
    }
    return true;
}

bool tree_make_files(TempTree& tree, const std::string& dir, const std::string& prefix, int count) {
    if (!tree_make_root(tree))
        return false;
    std::string base = tree_path(tree, dir);
    if (!dir.empty()) {
        // make_parents leaves out the last part of a path, so the added /x makes it create base
        // itself.
        if (!make_parents(base + "/x"))
            return false;
    }
    int digits = 1;
    // Counts the decimal digits of count: 12345 is divided down through 1234, 123 and 12 to 1,
    // giving 5, so the names run from 00001 to 12345. Since i never exceeds count, the padding
    // length below cannot go negative.
    for (int limit = count; limit >= 10; limit /= 10)
        digits++;
    if (digits < 4)
        digits = 4;
    for (int i = 1; i <= count; i++) {
        std::string number = std::to_string(i);
        number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
        std::string full = base + "/" + prefix + number;
        int fd = create_file(full);
        if (fd < 0)
            return false;
        close(fd);
    }
    return true;
}

bool tree_remove(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, so a link to a directory is unlinked below and the directory
    // it points to is never entered.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    // A directory left without read or search permission by a test must still go.
    if ((st.st_mode & 0700) != 0700)
        chmod(path.c_str(), st.st_mode | 0700);
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr) {
        // The names are collected and the directory closed before descending, so entries are not
        // removed while readdir is walking them and deep trees do not hold one open descriptor per
        // level.
        std::vector<std::string> names;
        while (struct dirent* item = readdir(dir)) {
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                names.push_back(item->d_name);
        }
        closedir(dir);
        // Results are ignored here because anything left behind makes the final rmdir fail, which
        // reports it to the caller.
        for (const std::string& name : names)
            tree_remove(path + "/" + name);
    }
    return rmdir(path.c_str()) == 0 || errno == ENOENT;
}

bool tree_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string tree_user_path(const std::string& host) {
    std::string path = "C:";
    for (char c : host)
        path += c == '/' ? '\\' : c;
    return path;
}

std::string tree_drives_ini(const std::string& text) {
    std::string out = text;
    // Without this, a last line lacking its newline would run into the added one, as in
    // a=1paths=drives. Empty text gets no blank line in front.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    out += "paths=drives\n";
    // A setting already in the text is kept: "shell=a" becomes shell=a, paths=drives and
    // trash=off, each on its own line.
    if (out.find("shell=") == std::string::npos)
        out += "shell=fresh\n";
    if (out.find("trash=") == std::string::npos)
        out += "trash=off\n";
    return out;
}
