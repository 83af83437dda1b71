// The mount table: its lines parsed, the mounts a user would go to picked out, and the
// mount that holds a path.
#include "platform/mounts.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system.h"

namespace {

// A name of the table with its octal escapes (\040 blank, \011 tab, \012 line feed, \134
// backslash) undone; a backslash not followed by three octal digits stands as it is.
std::string unescape(std::string_view field) {
    std::string name;
    name.reserve(field.size());
    for (size_t i = 0; i < field.size(); i++) {
        auto octal = [&](size_t at) {
            return at < field.size() && field[at] >= '0' && field[at] <= '7';
        };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            name.push_back(static_cast<char>(value & 0xFF));
            i += 3;
        } else {
            name.push_back(field[i]);
        }
    }
    return name;
}

// The blank-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// True when the comma-separated options hold option itself.
bool has_option(std::string_view options, std::string_view option) {
    size_t at = 0;
    while (at <= options.size()) {
        size_t end = options.find(',', at);
        if (end == std::string_view::npos)
            end = options.size();
        if (options.substr(at, end - at) == option)
            return true;
        at = end + 1;
    }
    return false;
}

// True when path is directory or lies below it.
bool lies_in(std::string_view path, std::string_view directory) {
    if (directory == "/")
        return !path.empty() && path[0] == '/';
    return path.substr(0, directory.size()) == directory &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

// The kernel's own file systems, which hold no files of the user's.
constexpr std::array<std::string_view, 24> kernel_types = {
    "proc",      "sysfs",      "cgroup",    "cgroup2",    "devpts",      "devtmpfs",
    "mqueue",    "debugfs",    "tracefs",   "securityfs", "pstore",      "bpf",
    "configfs",  "fusectl",    "hugetlbfs", "autofs",     "binfmt_misc", "efivarfs",
    "selinuxfs", "rpc_pipefs", "nsfs",      "overlay",    "fuse.lxcfs",  "fuse.portal",
};

// Where the system keeps its own mounts: the kernel's views, the runtime state, the
// files a container is given one by one, and the layers of containers and snaps.
constexpr std::array<std::string_view, 9> system_places = {
    "/proc",     "/sys", "/dev", "/run", "/etc", "/snap", "/var/lib/docker", "/var/lib/containers",
    "/var/snap",
};

} // namespace

std::vector<MountEntry> mounts_parse(std::string_view table) {
    std::vector<MountEntry> mounts;
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string_view::npos)
            end = table.size();
        std::vector<std::string_view> fields = fields_of(table.substr(at, end - at));
        at = end + 1;
        // id, parent, device, root, mount point, options, optional fields, "-", type,
        // source, the file system's options.
        auto dash = std::find(fields.begin() + std::min<size_t>(fields.size(), 6), fields.end(),
                              std::string_view("-"));
        if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3)
            continue;
        MountEntry entry;
        entry.root = unescape(fields[3]);
        entry.point = unescape(fields[4]);
        entry.read_only = has_option(fields[5], "ro");
        entry.type = unescape(dash[1]);
        entry.source = unescape(dash[2]);
        if (entry.point.empty() || entry.point[0] != '/')
            continue;
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

bool mounts_user_would_choose(const MountEntry& entry) {
    if (entry.point == "/")
        return true;
    if (std::find(kernel_types.begin(), kernel_types.end(), entry.type) != kernel_types.end())
        return false;
    if (lies_in(entry.point, "/run/media"))
        return true;
    for (std::string_view place : system_places) {
        if (lies_in(entry.point, place))
            return false;
    }
    return true;
}

std::vector<MountEntry> mounts_choices(std::string_view table) {
    std::vector<MountEntry> all = mounts_parse(table);
    // The last mount on each point is the one seen there.
    std::unordered_map<std::string, size_t> last;
    for (size_t i = 0; i < all.size(); i++)
        last[all[i].point] = i;
    std::vector<MountEntry> chosen;
    for (size_t i = 0; i < all.size(); i++) {
        if (last[all[i].point] == i && mounts_user_would_choose(all[i]))
            chosen.push_back(std::move(all[i]));
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const MountEntry& a, const MountEntry& b) { return a.point < b.point; });
    return chosen;
}

const MountEntry* mounts_holding(const std::vector<MountEntry>& mounts,
                                 const std::string& host_path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : mounts) {
        if (lies_in(host_path, entry.point) &&
            (best == nullptr || entry.point.size() >= best->point.size()))
            best = &entry;
    }
    return best;
}

std::string mounts_read_table() {
    SystemFd fd(system_retry([] { return open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }));
    std::string table;
    if (!fd)
        return table;
    char block[8192];
    for (;;) {
        ssize_t n = system_retry([&] { return read(fd.get(), block, sizeof block); });
        if (n <= 0)
            break;
        table.append(block, static_cast<size_t>(n));
    }
    return table;
}
