// The journals of jobs: the text of a plan and of its log, with their versions and
// checksums; their files under the state directory, made, added to, found and set aside.
#include "fileops/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/percent.h"
#include "platform/state_file.h"

namespace {

// First word of each file's first line. The version number follows it, and a parser refuses the
// file when either does not match.
constexpr const char* PLAN_HEAD = "qz-job-plan";
constexpr const char* LOG_HEAD = "qz-job-log";
constexpr int64_t SYNC_MS = 100; // log lines reach the disk at least this often
// 1 GiB. A larger file counts as one that cannot be read, so a stray huge file cannot fill the
// memory.
constexpr size_t MAX_JOURNAL_BYTES = size_t(1) << 30;

// FNV-1a, 64 bits: enough to tell a journal that was torn or changed from one written
// whole. (A checksum of a few lines; no library is worth linking for it.)
uint64_t checksum(std::string_view text) {
    // The start value and the multiplier are FNV-1a's own. Changing either, or the order of xor
    // and multiply, makes the journals already on disk read as damaged.
    uint64_t hash = 14695981039346656037ull;
    // Bytes are taken unsigned: a signed char of 0x80 or more would extend its sign into the upper
    // bits and give another sum.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Pads with zeros to the given width, so a sum has a fixed length and can be compared as text:
// 0x2a with 8 digits gives 0000002a.
std::string hex(uint64_t value, int digits) {
    char text[24];
    snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// A name as one word: blanks, controls, DEL and % as %XX; the empty name as %00 (NUL is in
// no name).
std::string escaped(const std::string& name) {
    if (name.empty())
        return "%00";
    // The test names the bytes kept as they are, those from 0x80 up among them. "a b%" becomes
    // "a%20b%25", so a blank or a newline in a name can never split a line of the plan.
    return percent_encode(name, [](unsigned char c) { return c > 0x20 && c != 0x7F && c != '%'; });
}

// Undoes escaped. The word for the empty name is caught before decoding, which would otherwise
// yield a name of one NUL byte.
bool unescaped(std::string_view word, std::string* name) {
    name->clear();
    if (word == "%00")
        return true;
    return percent_decode(word, name);
}

// Takes plain decimal digits only, without sign or blanks; the largest 64-bit value has 20 of
// them. *value is set only on success.
bool parse_number(std::string_view word, uint64_t* value) {
    if (word.empty() || word.size() > 20)
        return false;
    uint64_t number = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = number;
    return true;
}

// Splits off the first line of *text (without its newline); false when no newline ends it.
bool take_line(std::string_view* text, std::string_view* line) {
    // With "a\nb" the first call gives "a" and leaves "b"; the second finds no newline, returns
    // false and leaves *text as it was. The line is a view into the caller's buffer, not a copy.
    size_t end = text->find('\n');
    if (end == std::string_view::npos)
        return false;
    *line = text->substr(0, end);
    text->remove_prefix(end + 1);
    return true;
}

// "key value": the value of a line that begins with key and a blank.
bool value_of(std::string_view line, std::string_view key, std::string_view* value) {
    // The size test comes first so that line[key.size()] exists. The blank after the key keeps
    // "item" from matching the line "items 3".
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
        return false;
    *value = line.substr(key.size() + 1);
    return true;
}

// Indexed by the number of the JournalItemState, both when writing and when reading. The order
// must follow that enum, and a letter once written to disk must keep its place.
const char STATE_LETTERS[] = {'p', 's', 'o', 'f'};

// The monotonic clock, so that setting the system time neither delays nor hurries the next sync.
int64_t now_ms() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string environment(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// A lone "/" is kept, since taking its slash would leave an empty path.
std::string without_end_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Makes the journal directory where missing: below $HOME where it lies there, else below
// the directory that holds $XDG_STATE_HOME (never the path that leads to it).
FilesResult make_journal_directory(const std::string& directory) {
    // A relative HOME counts as none, the same rule by which journal_directory chose the path.
    std::string home = without_end_slashes(environment("HOME"));
    if (!home.empty() && home[0] != '/')
        home.clear();
    std::string base;
    // The slash is part of the prefix compared, so a home of /home/u does not claim
    // /home/u2/state.
    if (!home.empty() && (home == "/" || directory.starts_with(home + "/")))
        base = home;
    else {
        std::string state = without_end_slashes(environment("XDG_STATE_HOME"));
        system_split_path(state, &base, nullptr);
    }
    if (base.empty() || !directory.starts_with(base == "/" ? base : base + "/"))
        return files_result_from_errno(ENOENT);
    // What is left after the base and its slash: /home/u/.local/state/qz/jobs below /home/u gives
    // .local/state/qz/jobs. The root is its own slash, so only one character goes.
    std::string relative = directory.substr(base == "/" ? 1 : base.size() + 1);
    return state_file_make_dirs(base, relative);
}

// Reads a whole file from its descriptor (from its start).
bool read_all(int fd, std::string* text) {
    text->clear();
    char block[65536];
    off_t at = 0;
    for (;;) {
        // pread with an offset kept here leaves the descriptor's own position alone and starts at
        // the beginning wherever that position stands.
        ssize_t n = system_retry([&] { return pread(fd, block, sizeof block, at); });
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(block, static_cast<size_t>(n));
        at += n;
        if (text->size() > MAX_JOURNAL_BYTES)
            return false;
    }
}

bool read_path(const std::string& path, std::string* text) {
    SystemFd fd(
        system_retry([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    // When the open fails, errno has to reach the caller unchanged: journal_find tells a plan that
    // has just gone (ENOENT) from one that cannot be read.
    return fd && read_all(fd.get(), text);
}

// Sets a journal aside under NAME.damaged names, and says where.
void set_aside(const std::string& base, const std::string& why,
               std::vector<JournalProblem>* problems) {
    JournalProblem problem;
    problem.path = base + ".plan";
    problem.why = why;
    // journal_find takes only names that end in .plan, so a renamed journal is not met again.
    // Where the rename fails, aside stays unset and the problem is reported all the same.
    if (rename(problem.path.c_str(), (problem.path + ".damaged").c_str()) == 0)
        problem.aside = problem.path + ".damaged";
    std::string log = base + ".log";
    rename(log.c_str(), (log + ".damaged").c_str());
    if (problems != nullptr)
        problems->push_back(problem);
}

} // namespace

// The parser expects these lines in exactly this order, so a line added, dropped or moved here
// needs the same change in journal_plan_parse and a new JOURNAL_VERSION.
std::string journal_plan_text(const JournalPlan& plan) {
    std::string text = std::string(PLAN_HEAD) + " " + std::to_string(JOURNAL_VERSION) + "\n";
    text += "kind " + std::to_string(plan.kind) + "\n";
    text += "source " + escaped(plan.source_path) + "\n";
    text += "destination " + escaped(plan.destination_path) + "\n";
    text += std::string("replace_all ") + (plan.replace_all ? "1" : "0") + "\n";
    text += std::string("delete_read_only ") + (plan.delete_read_only ? "1" : "0") + "\n";
    text += "speed_limit " + std::to_string(plan.speed_limit) + "\n";
    text += "items " + std::to_string(plan.items.size()) + "\n";
    for (const JournalItem& item : plan.items)
        text += "item " + escaped(item.name) + " " + escaped(item.target) + "\n";
    // The sum is worked out before the line is appended, so it covers everything up to and
    // including the newline of the line before it.
    text += "checksum " + hex(checksum(text), 16) + "\n";
    return text;
}

bool journal_plan_parse(std::string_view text, JournalPlan* plan, std::string* why) {
    *plan = JournalPlan();
    // Finds the last such line. No name can imitate it, as newlines and blanks are escaped in
    // names.
    size_t sum_at = text.rfind("\nchecksum ");
    std::string_view line;
    std::string_view rest = text;
    std::string_view value;
    if (!take_line(&rest, &line) || !value_of(line, PLAN_HEAD, &value)) {
        *why = "not a journal";
        return false;
    }
    // Looked at before the checksum, so that a journal of another version is reported as that and
    // not as damaged.
    if (value != std::to_string(JOURNAL_VERSION)) {
        *why = "a journal of another version (" + std::string(value) + ")";
        return false;
    }
    // The sum covers the text through the newline at sum_at, the same bytes journal_plan_text
    // summed. The comparison runs to the end of the text, so anything after the checksum line
    // fails too.
    if (sum_at == std::string_view::npos ||
        text.substr(sum_at + 1) !=
            "checksum " + hex(checksum(text.substr(0, sum_at + 1)), 16) + "\n") {
        *why = "damaged (its checksum does not match)";
        return false;
    }
    *why = "damaged";
    uint64_t number = 0;
    uint64_t count = 0;
    // The kinds run from 0 to 2, as in JobKind. From here on a false return leaves "damaged" in
    // *why and may leave the plan partly filled.
    if (!take_line(&rest, &line) || !value_of(line, "kind", &value) ||
        !parse_number(value, &number) || number > 2)
        return false;
    plan->kind = static_cast<int>(number);
    if (!take_line(&rest, &line) || !value_of(line, "source", &value) ||
        !unescaped(value, &plan->source_path))
        return false;
    if (!take_line(&rest, &line) || !value_of(line, "destination", &value) ||
        !unescaped(value, &plan->destination_path))
        return false;
    if (!take_line(&rest, &line) || !value_of(line, "replace_all", &value) ||
        !parse_number(value, &number))
        return false;
    plan->replace_all = number != 0;
    if (!take_line(&rest, &line) || !value_of(line, "delete_read_only", &value) ||
        !parse_number(value, &number))
        return false;
    plan->delete_read_only = number != 0;
    if (!take_line(&rest, &line) || !value_of(line, "speed_limit", &value) ||
        !parse_number(value, &plan->speed_limit))
        return false;
    if (!take_line(&rest, &line) || !value_of(line, "items", &value) ||
        !parse_number(value, &count))
        return false;
    // The count is not trusted for reserving memory. One that is too high runs into the checksum
    // line and fails there.
    for (uint64_t i = 0; i < count; i++) {
        if (!take_line(&rest, &line) || !value_of(line, "item", &value))
            return false;
        // The first blank is the border between the two names, since a blank inside a name is
        // written as %20.
        size_t blank = value.find(' ');
        JournalItem item;
        if (blank == std::string_view::npos || !unescaped(value.substr(0, blank), &item.name) ||
            !unescaped(value.substr(blank + 1), &item.target))
            return false;
        plan->items.push_back(std::move(item));
    }
    // The sum itself was checked above; this checks its place, straight after the last item. A
    // count that is too low finds an item line here and fails.
    if (!take_line(&rest, &line) || !line.starts_with("checksum ") || !rest.empty())
        return false;
    why->clear();
    return true;
}

// For item 12 in state 0 the record is "12 p", followed by a blank and the low 32 bits of its sum
// as 8 hex digits. Each line carries its own sum, so lines can be appended without touching
// earlier ones.
std::string journal_log_line(size_t item, JournalItemState state) {
    std::string record = std::to_string(item) + " " + STATE_LETTERS[static_cast<int>(state)];
    return record + " " + hex(checksum(record) & 0xffffffffu, 8) + "\n";
}

// The caller sizes *states to the plan's items and fills in the starting state. Lines are applied
// in order, so a later line for an item replaces an earlier one.
bool journal_log_parse(std::string_view text, std::vector<JournalItemState>* states,
                       std::string* why) {
    std::string_view line;
    std::string_view value;
    if (!take_line(&text, &line) || !value_of(line, LOG_HEAD, &value)) {
        *why = "damaged (its log is not one)";
        return false;
    }
    if (value != std::to_string(JOURNAL_VERSION)) {
        *why = "a journal of another version (" + std::string(value) + ")";
        return false;
    }
    while (!text.empty()) {
        bool whole = take_line(&text, &line);
        if (!whole)
            return true; // cut short as it was written: what it was to say never happened
        bool read = false;
        size_t first = line.find(' ');
        size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        uint64_t item = 0;
        // Exactly one character may stand between the two blanks: in "12 p ..." they are at 2 and
        // 4. The item number must lie within the plan, as it is used as an index below.
        if (second != std::string_view::npos && second == first + 2 &&
            parse_number(line.substr(0, first), &item) && item < states->size()) {
            std::string_view record = line.substr(0, second);
            const char* letter =
                std::find(std::begin(STATE_LETTERS), std::end(STATE_LETTERS), line[first + 1]);
            if (letter != std::end(STATE_LETTERS) &&
                line.substr(second + 1) == hex(checksum(record) & 0xffffffffu, 8)) {
                (*states)[item] = static_cast<JournalItemState>(letter - STATE_LETTERS);
                read = true;
            }
        }
        // The last line may be torn by the crash (a power cut leaves zeros); one before it
        // may not.
        if (!read && !text.empty()) {
            *why = "damaged (a line of its log does not read)";
            return false;
        }
    }
    return true;
}

// An XDG_STATE_HOME of /var/s/ gives /var/s/qz/jobs. Unset, empty or relative, it gives way to
// .local/state below HOME; with no absolute HOME either, the result is empty and no journal is
// kept or found.
std::string journal_directory() {
    std::string state = without_end_slashes(environment("XDG_STATE_HOME"));
    if (state.empty() || state[0] != '/') {
        std::string home = without_end_slashes(environment("HOME"));
        if (home.empty() || home[0] != '/')
            return std::string();
        state = (home == "/" ? std::string() : home) + "/.local/state";
    }
    return state + "/qz/jobs";
}

FilesResult journal_create(const JournalPlan& plan, Journal* journal) {
    *journal = Journal();
    std::string directory = journal_directory();
    if (directory.empty())
        return files_result_from_errno(ENOENT);
    FilesResult made = make_journal_directory(directory);
    if (!made.ok())
        return made;
    // Raised atomically, as jobs on several threads may get here together. With the process id it
    // keeps names apart that were made at the same instant.
    static unsigned counter = 0;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char name[96];
    // Names sort by the time they were made: the journals are found oldest first.
    snprintf(name, sizeof name, "/%020lld-%d-%u",
             static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec,
             static_cast<int>(getpid()), __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
    std::string base = directory + name;
    std::string log_path = base + ".log";
    // The log is made, locked and given its head before the plan exists. journal_find goes by the
    // plan's name, so it never meets a plan whose log is not yet ready.
    SystemFd log(system_retry([&] {
        return open(log_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    }));
    if (!log)
        return files_result_from_errno(errno);
    std::string head = std::string(LOG_HEAD) + " " + std::to_string(JOURNAL_VERSION) + "\n";
    int error = system_retry([&] { return flock(log.get(), LOCK_EX | LOCK_NB); }) == 0
                    ? system_write_all(log.get(), head.data(), head.size())
                    : errno;
    // The head is brought to disk before the plan is written; after a crash, a plan beside a log
    // without its head would be set aside as damaged.
    if (error == 0 && system_retry([&] { return fdatasync(log.get()); }) != 0)
        error = errno;
    FilesResult written = error == 0 ? state_file_write(base + ".plan", journal_plan_text(plan))
                                     : files_result_from_errno(error);
    if (!written.ok()) {
        unlink((base + ".plan").c_str());
        unlink(log_path.c_str());
        return written;
    }
    // Filled only on success. After a failure the journal stays empty, and journal_note and
    // journal_remove do nothing with it.
    journal->base = base;
    journal->log = std::move(log);
    journal->synced_ms = now_ms();
    return FilesResult{};
}

FilesResult journal_note(Journal* journal, size_t item, JournalItemState state, bool sync) {
    if (journal->base.empty() || !journal->log)
        return FilesResult{};
    std::string line = journal_log_line(item, state);
    int error = system_write_all(journal->log.get(), line.data(), line.size());
    if (error != 0)
        return files_result_from_errno(error);
    journal->unsynced = true;
    // The interval is looked at as a line is noted: with the last sync at 1000 ms, a note at 1050
    // stays unsynced and one at 1100 syncs both. A caller that needs its line on disk before its
    // next step passes sync.
    if (sync || now_ms() - journal->synced_ms >= SYNC_MS)
        journal_sync(journal);
    return FilesResult{};
}

void journal_sync(Journal* journal) {
    if (!journal->log || !journal->unsynced)
        return;
    system_retry([&] { return fdatasync(journal->log.get()); });
    journal->unsynced = false;
    journal->synced_ms = now_ms();
}

void journal_remove(Journal* journal) {
    if (journal->base.empty())
        return;
    // The plan first: a journal never lacks its log while it can still be found.
    unlink((journal->base + ".plan").c_str());
    unlink((journal->base + ".log").c_str());
    // Closing the log gives up the lock, so it comes after both names are gone. A journal_find
    // that had already opened the log then gets the lock, finds no plan and passes on.
    journal->log.reset();
    journal->base.clear();
}

std::vector<JournalFound> journal_find(std::vector<JournalProblem>* problems) {
    std::vector<JournalFound> found;
    std::string directory = journal_directory();
    if (directory.empty())
        return found;
    std::vector<std::string> bases;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return found;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name.size() > 5 && name.ends_with(".plan"))
            bases.push_back(directory + "/" + name.substr(0, name.size() - 5));
    }
    closedir(listing);
    // The time in front of each name is padded to 20 digits, so sorting as text is sorting by
    // time.
    std::sort(bases.begin(), bases.end());
    for (const std::string& base : bases) {
        std::string log_path = base + ".log";
        SystemFd log(system_retry(
            [&] { return open(log_path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW); }));
        if (!log)
            continue; // being made or removed by its job this moment
        // The lock belongs to the open descriptor and goes with the journal returned. While a
        // caller holds it, another search, even in this process, passes the journal over.
        if (system_retry([&] { return flock(log.get(), LOCK_EX | LOCK_NB); }) != 0)
            continue; // its job still runs
        JournalFound journal;
        std::string text;
        std::string why;
        if (!read_path(base + ".plan", &text)) {
            if (errno == ENOENT)
                continue; // removed by its job as it ended, just now
            set_aside(base, "cannot be read", problems);
            continue;
        }
        if (!journal_plan_parse(text, &journal.plan, &why)) {
            set_aside(base, why, problems);
            continue;
        }
        // An item without a line in the log stays PENDING; journal_log_parse also takes its bound
        // for item numbers from this size.
        journal.states.assign(journal.plan.items.size(), JournalItemState::PENDING);
        // The plan's parse left why empty, so an empty why here means that reading the log failed,
        // not parsing it.
        if (!read_all(log.get(), &text) || !journal_log_parse(text, &journal.states, &why)) {
            set_aside(base, why.empty() ? "cannot be read" : why, problems);
            continue;
        }
        journal.journal.base = base;
        // The same descriptor, opened for appending, goes on as the log of the resumed job, with
        // no moment in which the journal is unlocked.
        journal.journal.log = std::move(log);
        journal.journal.synced_ms = now_ms();
        found.push_back(std::move(journal));
    }
    return found;
}
