// Panel creation and directory reading: the frame of a panel, the listing of its
// directory read off the main thread and sorted by compare_entries there, the panel that
// says it is reading while a directory takes longer than the grace, and the details of
// entries read when they are drawn.
#include "panels/panel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <malloc.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include "dialogs/message.h"
#include "panels/cursor.h"
#include "panels/draw.h"
#include "panels/info.h"
#include "panels/panels.h"
#include "panels/quick_view.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/worker.h"
#include "textwin/colors.h"
#include "textwin/glyphs.h"
#include "textwin/screen.h"

const char* const PANEL_CANNOT_ACCESS_TEXT = "Cannot access directory";

int panel_read_grace_ms = WORKER_GRACE_MS;
size_t panel_read_buffer_size = DIR_READER_BUFFER_SIZE;
size_t panel_sort_aside_names = 2048;
int panel_read_pace_fd = -1;

// A read of a panel's directory: the job, the place the panel takes when it arrives, and
// the listing that the worker builds from the names it read. Two panels on one directory
// may hold the same one.
struct PanelRead {
    WorkHandle job;
    PanelPlace next;
    bool reread = false;    // the panel's own directory again: given up, the listing is old
    bool own_place = false; // a re-read in place: each panel that takes it keeps its place
    bool enter = false;     // asked as start_read was asked (a read ahead is taken if alike)
    bool climb = false;
    bool show_hidden = false;
    std::shared_ptr<PanelListing> built = std::make_shared<PanelListing>();
};

// The target of a link, read on the worker for the status row: whose it is (a name of the
// listing, kept alive here, so that no other name can come to have its address).
struct PanelTarget {
    WorkHandle job;
    std::shared_ptr<const DirNameBlocks> names;
    const char* name = nullptr;
    std::shared_ptr<std::string> text = std::make_shared<std::string>(); // the job's
    bool stalled = false; // the grace ran out waiting for it: not waited for again
};

// Details being read for some entries of a listing (the entries by index), and for the
// information window the figures of the file system as well.
struct PanelFetch {
    WorkHandle job;
    std::shared_ptr<PanelListing> listing;
    std::vector<uint32_t> indices;
    size_t taken = 0;                // details taken so far (they may come in as they are read)
    bool stalled = false;            // the grace ran out waiting for it: not waited for again
    std::shared_ptr<FsInfo> figures; // the information window's job only
};

namespace {

// One name's place while sorting: the class of its entry and its first fifteen bytes with
// ASCII capitals folded, as two keys that compare as compare_entries compares, and the
// name itself for the names that agree in all of them.
struct SortItem {
    uint64_t key;      // the class in the top byte, then name bytes 0 to 6
    uint64_t next_key; // name bytes 7 to 14; zero for a name shorter than seven bytes
    const char* name;
};

// True for the parent entry "..", which leads the listing whatever the other names are.
bool is_parent_entry(const char* name) {
    return name[0] == '.' && name[1] == '.' && name[2] == '\0';
}

// The hidden bit of a name: it begins with "." and is not "..".
bool name_is_hidden(const char* name) {
    return name[0] == '.' && !is_parent_entry(name);
}

// The class of an entry in display order, 0 to 4: "..", directories, hidden directories,
// files, hidden files. Entries of one class are ordered by their names.
int entry_class(const DirEntry& entry) {
    if (is_parent_entry(entry.name))
        return 0;
    bool directory = (entry.attr & ATTR_DIRECTORY) != 0;
    bool hidden = (entry.attr & ATTR_HIDDEN) != 0;
    return (directory ? 1 : 3) + (hidden ? 1 : 0);
}

// Up to `count` name bytes from `depth` on, ASCII capitals folded, big-endian, zero after
// the end of the name: keys compare as compare_entries compares the names.
uint64_t folded_bytes(const char* name, size_t depth, int count) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name) + depth;
    uint64_t key = 0;
    int i = 0;
    for (; i < count && p[i] != 0; i++) {
        unsigned char c = p[i] >= 'A' && p[i] <= 'Z' ? p[i] + 0x20 : p[i];
        key = (key << 8) | c;
    }
    return i == 0 ? 0 : key << (8 * (count - i)); // a shift by 64 would be undefined
}

SortItem sort_item(const char* name, int entry_class) {
    SortItem item;
    item.key = uint64_t(entry_class) << 56 | folded_bytes(name, 0, 7);
    item.next_key = strnlen(name, 7) < 7 ? 0 : folded_bytes(name, 7, 8);
    item.name = name;
    return item;
}

bool keys_less(const SortItem& a, const SortItem& b) {
    return a.key != b.key ? a.key < b.key : a.next_key < b.next_key;
}

// compare_entries on two items: the keys, then where they agree the rest of the names
// folded, then their raw bytes.
bool item_less(const SortItem& a, const SortItem& b) {
    if (a.key != b.key)
        return a.key < b.key;
    if (a.next_key != b.next_key)
        return a.next_key < b.next_key;
    if ((a.next_key & 0xFF) != 0) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(a.name) + 15;
        const unsigned char* q = reinterpret_cast<const unsigned char*>(b.name) + 15;
        for (;; p++, q++) {
            int c = *p >= 'A' && *p <= 'Z' ? *p + 0x20 : *p;
            int d = *q >= 'A' && *q <= 'Z' ? *q + 0x20 : *q;
            if (c != d)
                return c < d;
            if (c == 0)
                break;
        }
    }
    return strcmp(a.name, b.name) < 0;
}

// Names that differ only in the case of ASCII letters ("a" and "A" may both exist here)
// fold to the same key; their raw bytes order them, as compare_entries does.
void order_case_twins(SortItem* first, SortItem* last) {
    std::sort(first, last,
              [](const SortItem& a, const SortItem& b) { return strcmp(a.name, b.name) < 0; });
}

// Sorts items whose names agree in their first depth bytes, eight bytes at a time (in key,
// which is overwritten): a run of equal keys whose names go on is sorted again on the next
// eight.
void refine_sort(SortItem* first, SortItem* last, size_t depth) {
    for (SortItem* item = first; item < last; item++)
        item->key = folded_bytes(item->name, depth, 8);
    std::sort(first, last, [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
    for (SortItem* run = first; run < last;) {
        SortItem* end = run + 1;
        while (end < last && end->key == run->key)
            end++;
        if (end - run > 1 && (run->key & 0xFF) != 0)
            refine_sort(run, end, depth + 8);
        else if (end - run > 1)
            order_case_twins(run, end);
        run = end;
    }
}

// Sorts items into item_less order. Sorting small keys keeps the work in the cache: a name
// is looked at again only for the eight bytes of prefix at a time that it shares with
// others.
void sort_items(SortItem* first, SortItem* last) {
    std::sort(first, last, keys_less);
    for (SortItem* run = first; run < last;) {
        SortItem* end = run + 1;
        while (end < last && end->key == run->key && end->next_key == run->next_key)
            end++;
        if (end - run > 1) {
            SortItem shared = *run;
            if ((shared.next_key & 0xFF) != 0)
                refine_sort(run, end, 15);
            else
                order_case_twins(run, end);
            for (SortItem* item = run; item < end; item++) {
                item->key = shared.key;
                item->next_key = shared.next_key;
            }
        }
        run = end;
    }
}

// Memory for the sort's own large arrays straight from the kernel: it goes back whole when
// they are freed, and leaves no free heap behind to be handed back to the system.
template <typename T> struct PageAllocator {
    using value_type = T;
    static constexpr size_t PAGED_BYTES = 256 * 1024; // smaller arrays come from the heap
    PageAllocator() = default;
    template <typename U> PageAllocator(const PageAllocator<U>&) {}
    T* allocate(size_t count) {
        size_t bytes = count * sizeof(T);
        if (bytes < PAGED_BYTES)
            return std::allocator<T>().allocate(count);
        void* pages =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc(); // as the heap's allocator does when memory is short
        return static_cast<T*>(pages);
    }
    void deallocate(T* memory, size_t count) {
        size_t bytes = count * sizeof(T);
        if (bytes < PAGED_BYTES)
            std::allocator<T>().deallocate(memory, count);
        else
            munmap(memory, bytes);
    }
    template <typename U> bool operator==(const PageAllocator<U>&) const { return true; }
};

using SortItems = std::vector<SortItem, PageAllocator<SortItem>>;

// The time shown for a name that could not be examined.
constexpr uint32_t UNKNOWN_STAMP = panel_stamp(1980, 1, 1, 0, 0);

// The entry kind of each kind of name in the blocks (links are settled by their details).
constexpr uint8_t ENTRY_KIND_OF_NAME[DIR_NAME_KINDS + 1] = {
    PANEL_ENTRY_PLAIN, PANEL_ENTRY_PLAIN,  PANEL_ENTRY_PLAIN,       PANEL_ENTRY_PLAIN,
    PANEL_ENTRY_FIFO,  PANEL_ENTRY_SOCKET, PANEL_ENTRY_CHAR_DEVICE, PANEL_ENTRY_BLOCK_DEVICE,
    PANEL_ENTRY_PLAIN, // any other byte
};

// The attribute bits of an entry of each class whose kind was known when it was read.
constexpr uint16_t CLASS_ATTR[] = {ATTR_DIRECTORY, ATTR_DIRECTORY, ATTR_DIRECTORY | ATTR_HIDDEN, 0,
                                   ATTR_HIDDEN};

// Entries in their order, each as it is listed, with its sort item beside it. A sorted batch
// is merged in from the back, in place, into memory the run already holds; where it must
// grow, it grows to twice what it needs, so that this stays the usual case (on some systems
// each fresh page costs more than the merge that fills it).
struct SortedRun {
    SortItems items;
    std::vector<DirEntry> entries;
};

// Merges sorted items into the run: item j is listed as settled[j] where settled is given,
// else as its name and class say. The last merge grows the run to what it needs only.
void merge_into(SortedRun* run, const SortItems& items, const std::vector<DirEntry>* settled,
                bool last) {
    size_t a = run->items.size();
    size_t b = items.size();
    auto listed = [&items, settled](size_t j) {
        if (settled != nullptr)
            return (*settled)[j];
        DirEntry entry = {};
        entry.name = items[j].name;
        entry.attr = CLASS_ATTR[items[j].key >> 56];
        entry.kind =
            ENTRY_KIND_OF_NAME[std::min<unsigned>(dir_name_kind(entry.name), DIR_NAME_KINDS)];
        return entry;
    };
    if (b == 0)
        return;
    if (run->items.capacity() < a + b) {
        SortedRun grown;
        size_t capacity = last ? a + b : 2 * (a + b);
        grown.items.reserve(capacity);
        grown.entries.reserve(capacity);
        size_t i = 0;
        for (size_t j = 0; j < b; j++) {
            for (; i < a && item_less(run->items[i], items[j]); i++) {
                grown.items.push_back(run->items[i]);
                grown.entries.push_back(run->entries[i]);
            }
            grown.items.push_back(items[j]);
            grown.entries.push_back(listed(j));
        }
        grown.items.insert(grown.items.end(), run->items.begin() + i, run->items.end());
        grown.entries.insert(grown.entries.end(), run->entries.begin() + i, run->entries.end());
        *run = std::move(grown);
        return;
    }
    run->items.resize(a + b);
    run->entries.resize(a + b);
    size_t i = a;
    size_t k = a + b;
    for (size_t j = b; j > 0;) {
        k--;
        if (i > 0 && item_less(items[j - 1], run->items[i - 1])) {
            i--;
            run->items[k] = run->items[i];
            run->entries[k] = run->entries[i];
        } else {
            j--;
            run->items[k] = items[j];
            run->entries[k] = listed(j);
        }
    }
}

// The sort of a listing while it is read. Each large batch of names read is handed to a
// helper on another thread of the worker (one at a time), which sorts it and merges it
// into one sorted run; once the last names have come, the reader sorts those and the
// helper merges them in too, where the run lies in its cache. A helper makes no system
// call, so it is always waited for.
struct ListingSort {
    std::mutex lock;
    std::condition_variable idle;                  // the helper has finished some work
    std::vector<std::vector<DirNameSpan>> pending; // batches not yet taken, oldest first
    int helpers = 0;                               // helpers started that have not ended
    bool busy = false;                             // a helper is sorting or merging now
    bool stopped = false; // the read has ended: the helper takes no more batches
    SortedRun sorted;     // the helper's batches sorted so far, merged
    SortedRun last;       // the reader's part once the read has ended, for the helper to merge
    std::vector<SortItems> late; // batches the helper sorted once the read had ended
    bool last_given = false;     // last is there to be merged
    bool last_merged = false;    // and has been
    DirNamesMark mark;           // the reader's: names handed on so far
    size_t handed = 0;           // the reader's: the count of names handed on
};

// The sort items of a batch's names whose kind is known; a link's class waits for its stat.
void batch_items(const std::vector<DirNameSpan>& batch, SortItems* items) {
    for (const DirNameSpan& span : batch)
        dir_name_span_each(span, [items](unsigned char kind, const char* name) {
            if (kind == DIR_NAME_OTHER)
                return;
            int name_class = is_parent_entry(name) ? 0
                                                   : (kind == DIR_NAME_DIRECTORY ? 1 : 3) +
                                                         (name_is_hidden(name) ? 1 : 0);
            items->push_back(sort_item(name, name_class));
        });
}

// The last merge, once the read has ended and no helper sorts: the batches sorted late join
// the reader's part, which is merged into the helper's run in one pass.
void merge_last(ListingSort& sort) {
    for (const SortItems& items : sort.late)
        merge_into(&sort.last, items, nullptr, false);
    sort.late.clear();
    merge_into(&sort.sorted, sort.last.items, &sort.last.entries, true);
}

// A helper's work: batches taken one after another, and the reader's part once given,
// until there is nothing more to do.
void sort_aside(ListingSort& sort) {
    std::unique_lock<std::mutex> hold(sort.lock);
    for (;;) {
        if (!sort.stopped && !sort.pending.empty()) {
            std::vector<DirNameSpan> batch = std::move(sort.pending.front());
            sort.pending.erase(sort.pending.begin());
            sort.busy = true;
            hold.unlock();
            SortItems items;
            batch_items(batch, &items);
            sort_items(items.data(), items.data() + items.size());
            hold.lock();
            // Once the read has ended, the batch joins the last merge: one pass less.
            if (sort.stopped) {
                sort.late.push_back(std::move(items));
            } else {
                hold.unlock();
                merge_into(&sort.sorted, items, nullptr, false);
                hold.lock();
            }
        } else if (sort.last_given && !sort.last_merged) {
            sort.busy = true;
            hold.unlock();
            merge_last(sort);
            hold.lock();
            sort.last_merged = true;
            sort.idle.notify_all();
            // The reader takes the entries; the rest is let go here, while it goes on.
            hold.unlock();
            SortItems().swap(sort.sorted.items);
            sort.last = SortedRun();
            hold.lock();
        } else {
            break;
        }
        sort.busy = false;
        sort.idle.notify_all();
    }
    sort.helpers--;
    sort.idle.notify_all();
}

// Starts a helper; false when none could be started.
bool sort_start_helper(const std::shared_ptr<ListingSort>& sort) {
    auto helper = std::make_shared<WorkJob>();
    helper->kind = WorkKind::CALL;
    helper->quiet = true;
    helper->after = [sort](WorkJob&) { sort_aside(*sort); };
    WorkHandle started = worker_start(std::move(helper));
    if (worker_done(started) && started->error == EAGAIN) {
        std::lock_guard<std::mutex> hold(sort->lock);
        sort->helpers--;
        return false;
    }
    return true;
}

// On the reader, after a step: the names it read become a batch, sorted by a helper where
// the step read many (a helper is started where none is at work; where none can be, the
// batch waits for the end of the read).
void sort_hand_over(const std::shared_ptr<ListingSort>& sort, const WorkJob& job) {
    std::vector<DirNameSpan> batch;
    dir_names_since(job.listing.names, &sort->mark, &batch);
    size_t names = job.listing.count - sort->handed;
    sort->handed = job.listing.count;
    if (batch.empty())
        return;
    {
        std::lock_guard<std::mutex> hold(sort->lock);
        sort->pending.push_back(std::move(batch));
        if (names < panel_sort_aside_names || sort->helpers > 0)
            return;
        sort->helpers++;
    }
    sort_start_helper(sort);
}

// The read has ended: the helper takes no more batches. Returns the batches left.
std::vector<std::vector<DirNameSpan>> sort_stop(ListingSort& sort) {
    std::lock_guard<std::mutex> hold(sort.lock);
    sort.stopped = true;
    std::vector<std::vector<DirNameSpan>> left;
    left.swap(sort.pending);
    return left;
}

} // namespace

void panel_sort_entries(std::vector<DirEntry>& entries) {
    std::vector<std::pair<SortItem, uint32_t>> items;
    items.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); i++)
        items.emplace_back(sort_item(entries[i].name, entry_class(entries[i])), uint32_t(i));
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return item_less(a.first, b.first); });
    std::vector<DirEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& item : items)
        sorted.push_back(entries[item.second]);
    entries.swap(sorted);
}

namespace {

// A time as panel_stamp packs it, in local time. The year is kept whole: whether a year
// before 1980 shows as it is or as 1980 is the drawing's to say.
uint32_t stamp_of(time_t when) {
    struct tm local;
    if (localtime_r(&when, &local) == nullptr)
        return UNKNOWN_STAMP;
    int year = local.tm_year + 1900;
    if (year < 1)
        return panel_stamp(1, 1, 1, 0, 0);
    if (year > 4095)
        return panel_stamp(4095, 12, 31, 23, 59);
    return panel_stamp(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
}

// What a name of the listing is, by its lstat and whether a link's target was found.
uint8_t kind_of(const struct stat& st, bool target_valid) {
    if (S_ISLNK(st.st_mode))
        return target_valid ? PANEL_ENTRY_LINK : PANEL_ENTRY_BROKEN_LINK;
    if (S_ISFIFO(st.st_mode))
        return PANEL_ENTRY_FIFO;
    if (S_ISSOCK(st.st_mode))
        return PANEL_ENTRY_SOCKET;
    if (S_ISCHR(st.st_mode))
        return PANEL_ENTRY_CHAR_DEVICE;
    if (S_ISBLK(st.st_mode))
        return PANEL_ENTRY_BLOCK_DEVICE;
    return PANEL_ENTRY_PLAIN;
}

// Fills the details of an entry from its stat results.
void fill_details(DirEntry* entry, const struct stat& st, const struct stat* target) {
    const struct stat& shown = target != nullptr ? *target : st;
    uint16_t attr = files_attributes(entry->name, st, target);
    // The directory and hidden bits were settled when the list was read and sorted.
    entry->attr = uint16_t((attr & ~(ATTR_DIRECTORY | ATTR_HIDDEN)) |
                           (entry->attr & (ATTR_DIRECTORY | ATTR_HIDDEN)));
    entry->size = S_ISDIR(shown.st_mode) ? 0 : uint64_t(shown.st_size);
    entry->stamp = stamp_of(shown.st_mtime);
    entry->kind = kind_of(st, target != nullptr);
    entry->details = 1;
}

// The details of an entry from what the worker found; a name that could not be examined
// (gone since the listing) shows as an empty file of 1980 until the next re-read.
void take_details(DirEntry* entry, const NameDetails& details) {
    if (details.found) {
        fill_details(entry, details.st, details.target_valid ? &details.target : nullptr);
        return;
    }
    entry->size = 0;
    entry->stamp = UNKNOWN_STAMP;
    entry->details = 1;
}

// On the worker, once the names are read: the entries of the listing, sorted, with those
// of unknown kind settled by their details. Most of the names were sorted by a helper
// while the rest were read. The details of the rows to be drawn are read by a job of their
// own: one of them that hangs (a mount point whose server is gone) must not hold the
// listing.
void build_listing(WorkJob& job, const std::shared_ptr<ListingSort>& shared_sort,
                   PanelListing* built) {
    ListingSort& sort = *shared_sort;
    DirListing& listing = job.listing;
    // The names the helper did not take are sorted here while it finishes its batch.
    std::vector<std::vector<DirNameSpan>> left = sort_stop(sort);
    left.emplace_back();
    dir_names_since(listing.names, &sort.mark, &left.back());
    SortItems items;
    for (const std::vector<DirNameSpan>& batch : left)
        batch_items(batch, &items);
    sort_items(items.data(), items.data() + items.size());

    // Links and names of unknown kind, sorted once their details say what they are.
    std::vector<DirEntry> other_entries;
    for (size_t i = 0; i < listing.other_names.size(); i++) {
        DirEntry entry = {};
        entry.name = listing.other_names[i];
        entry.attr = name_is_hidden(entry.name) ? ATTR_HIDDEN : 0;
        if (i < listing.other_details.size() && listing.other_details[i].found) {
            const NameDetails& details = listing.other_details[i];
            const struct stat& shown = details.target_valid ? details.target : details.st;
            if (S_ISDIR(shown.st_mode))
                entry.attr |= ATTR_DIRECTORY;
            take_details(&entry, details);
        }
        other_entries.push_back(entry);
    }
    std::sort(other_entries.begin(), other_entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return compare_entries(&a, &b) < 0; });
    SortItems other_items;
    for (const DirEntry& entry : other_entries)
        other_items.push_back(sort_item(entry.name, entry_class(entry)));
    std::vector<NameDetails>().swap(listing.other_details);
    std::vector<const char*>().swap(listing.other_names);

    // What is left comes together in a small run, which the helper merges into its own in
    // one pass (or which is the whole listing, where no helper sorted any).
    std::unique_lock<std::mutex> hold(sort.lock);
    // No helper at work, and none left anything sorted (in its run, or a batch it sorted
    // after the read had ended and could not merge): none will, now that the read has ended.
    bool alone = sort.helpers == 0 && sort.sorted.items.empty() && sort.late.empty();
    hold.unlock();
    SortedRun part;
    merge_into(&part, items, nullptr, alone);
    merge_into(&part, other_items, &other_entries, alone);
    SortItems().swap(items);
    hold.lock();
    if (!alone) {
        sort.last = std::move(part);
        sort.last_given = true;
        bool start = sort.helpers == 0;
        if (start)
            sort.helpers++;
        hold.unlock();
        if (start && !sort_start_helper(shared_sort)) {
            // No thread for it: merged here, once no helper is at work.
            hold.lock();
            sort.idle.wait(hold, [&sort] { return !sort.busy; });
            hold.unlock();
            merge_last(sort);
            hold.lock();
            sort.last_merged = true;
        } else {
            hold.lock();
        }
        sort.idle.wait(hold, [&sort] { return sort.last_merged; });
        part.entries = std::move(sort.sorted.entries);
    }
    hold.unlock();
    size_t count = part.entries.size();
    built->entries = std::move(part.entries);
    part = SortedRun();
    built->names = std::make_shared<DirNameBlocks>(std::move(listing.names));
    built->host_path = listing.path;
    // What a large listing's sort left as free heap goes back to the system.
    if (count > 10000)
        malloc_trim(0);
}

// The frame rows of a panel as UTF-8 texts, a frame row wide.
std::string repeat(const char* glyph, int count) {
    std::string out;
    for (int i = 0; i < count; i++)
        out += glyph;
    return out;
}

std::string side_row(const LayoutPanel& geometry) {
    return std::string(glyph::DOUBLE_VERTICAL) + std::string(geometry.width - 2, ' ') +
           glyph::DOUBLE_VERTICAL;
}

// The rule under the list, with a tee under each column's "│".
std::string separator_row(const LayoutPanel& geometry) {
    std::string out = glyph::DOUBLE_RIGHT_SINGLE;
    for (int col = 0; col < geometry.columns.row_cells; col++)
        out +=
            layout_column_edge(geometry.columns, col) ? glyph::SINGLE_UP : glyph::SINGLE_HORIZONTAL;
    out += glyph::DOUBLE_LEFT_SINGLE;
    return out;
}

std::string bottom_row(const LayoutPanel& geometry) {
    return std::string(glyph::DOUBLE_BOTTOM_LEFT) +
           repeat(glyph::DOUBLE_HORIZONTAL, geometry.width - 2) + glyph::DOUBLE_BOTTOM_RIGHT;
}

// The frame: the title, the sides, the rule under the list and the lower border.
void draw_frame(Panel* panel) {
    const LayoutPanel& geometry = panel_layout(panel);
    std::string title = make_title(panel);
    window_set_attr(panel->frame_window, COLOR_PANEL);
    window_puts_at(panel->frame_window, 0, 0, title.c_str());
    std::string side_text = side_row(geometry);
    for (int row = 1; row < geometry.bottom_row; row++) {
        window_puts_at(panel->frame_window, 0, row, side_text.c_str());
    }
    window_puts_at(panel->frame_window, 0, geometry.separator_row, separator_row(geometry).c_str());
    window_puts_at(panel->frame_window, 0, geometry.bottom_row, bottom_row(geometry).c_str());
    panel->border_note.clear();
}

// Lets go of a read: its job is given up where nothing else holds it.
void drop_read(std::shared_ptr<PanelRead>& read) {
    if (read.use_count() > 1) {
        read.reset();
        return;
    }
    if (worker_done(read->job))
        dir_reader_clear(&read->job->listing);
    else
        worker_cancel(&read->job);
    read.reset();
}

// Lets go of a read begun ahead that the panel has not taken.
void drop_ahead(Panel* panel) {
    if (panel->ahead != nullptr)
        drop_read(panel->ahead);
}

// Lets go of a read the panel held: the job is given up where no other panel holds it.
void release_read(Panel* panel) {
    if (panel->reading == nullptr)
        return;
    std::shared_ptr<PanelRead> read = std::move(panel->reading);
    drop_read(read);
}

// Lets go of details under way; their job is given up.
void release_fetch(std::shared_ptr<PanelFetch>* fetch) {
    if (*fetch == nullptr)
        return;
    if (!worker_done((*fetch)->job))
        worker_cancel(&(*fetch)->job);
    fetch->reset();
}

// Points the panel at a listing (none: an empty list), without marks.
void set_listing(Panel* panel, std::shared_ptr<PanelListing> listing) {
    release_fetch(&panel->fetching);
    release_fetch(&panel->figures);
    release_fetch(&panel->sizing);
    panel->listing = std::move(listing);
    panel->entries = panel->listing != nullptr ? panel->listing->entries.data() : nullptr;
    panel->count = panel->listing != nullptr ? int(panel->listing->entries.size()) : 0;
    panel->marked_count = 0;
    panel->marked_directories = 0;
    panel->marked_bytes = 0;
}

// What a re-read takes over from the listing it replaces: that listing (its names stay
// valid while it is held), the number of its marks and the index of the entry under the
// cursor (-1 for none).
struct PanelKept {
    std::shared_ptr<PanelListing> listing;
    int marked_count = 0;
    int index = -1;
};

PanelKept kept_before_reread(const Panel* panel) {
    PanelKept kept;
    kept.listing = panel->listing;
    kept.marked_count = panel->marked_count;
    int index = panel->top + panel->cursor_row;
    if (panel->entries != nullptr && index >= 0 && index < panel->count)
        kept.index = index;
    return kept;
}

// The index of the entry of the listing that stands for `old` of the one before: the entry
// of the same name, else the one that now sorts where it did (count past the last).
int reread_index(const Panel* panel, const DirEntry& old) {
    DirEntry probe = {};
    probe.name = old.name;
    probe.attr = old.attr & (ATTR_DIRECTORY | ATTR_HIDDEN);
    const DirEntry* begin = panel->entries;
    const DirEntry* end = begin + panel->count;
    const DirEntry* at =
        std::lower_bound(begin, end, probe, [](const DirEntry& a, const DirEntry& b) {
            return compare_entries(&a, &b) < 0;
        });
    if (at != end && strcmp(at->name, old.name) == 0)
        return int(at - panel->entries);
    // A file that became a directory (or the other way) sorts elsewhere under its name.
    for (int i = 0; i < panel->count; i++)
        if (strcmp(panel->entries[i].name, old.name) == 0)
            return i;
    return int(at - panel->entries);
}

// Puts the cursor bar on entry `index`: the view stays where the entry is in it (what
// came or went above shows), else the bar keeps its row; the rows are kept filled.
void place_cursor_on(Panel* panel, int index) {
    const int rows = panel_rows(panel);
    if (index >= panel->top && index < panel->top + rows) {
        panel->cursor_row = index - panel->top;
        return;
    }
    panel->top = index - panel->cursor_row;
    if (panel->top < 0)
        panel->top = 0;
    if (panel->top > 0 && panel->top + rows > panel->count)
        panel->top = std::max(0, panel->count - rows);
    panel->cursor_row = index - panel->top;
}

// After the panel took a new listing: where it lists the directory of the kept one, the
// names marked there are marked again where they are still what they were (a file marked
// that is now a directory is not, nor the other way), and the totals count them as they are
// now; with follow, the cursor bar goes to the entry it was on. A listing shared with
// another panel is copied before a mark changes in it, so a mark of one panel never shows
// in the other.
void keep_after_reread(Panel* panel, const PanelKept& kept, bool follow, bool wait) {
    if (kept.listing == nullptr || panel->listing == nullptr ||
        kept.listing->host_path != panel->listing->host_path || panel->listing->host_path.empty())
        return;
    // Each marked name with whether it was a directory.
    std::unordered_map<std::string_view, bool> marked;
    if (kept.marked_count > 0) {
        marked.reserve(size_t(kept.marked_count));
        for (const DirEntry& entry : kept.listing->entries)
            if (entry.marked)
                marked.emplace(entry.name, (entry.attr & ATTR_DIRECTORY) != 0);
    }
    bool owned = false;
    bool missing = false;
    for (int i = 0; i < panel->count; i++) {
        DirEntry* entry = &panel->entries[i];
        const bool directory = (entry->attr & ATTR_DIRECTORY) != 0;
        bool wanted = false;
        if (!marked.empty()) {
            auto found = marked.find(std::string_view(entry->name));
            wanted =
                found != marked.end() && found->second == directory && panel_markable(panel, entry);
        }
        if ((entry->marked != 0) != wanted) {
            if (!owned)
                panel_own_entries(panel);
            owned = true;
            entry = &panel->entries[i];
            entry->marked = wanted ? 1 : 0;
        }
        if (!wanted)
            continue;
        panel->marked_count += 1;
        if (directory)
            panel->marked_directories += 1;
        else if (entry->details)
            panel->marked_bytes += entry->size;
        else
            missing = true;
    }
    if (missing)
        panel_fetch_marked_sizes(panel, wait);
    if (!follow || kept.index < 0)
        return;
    int index = reread_index(panel, kept.listing->entries[size_t(kept.index)]);
    if (index < panel->count && index != panel->top + panel->cursor_row)
        place_cursor_on(panel, index);
}

// Counts the marks of the entries the panel lists now, from nothing: marked_bytes counts the
// sizes read so far, and those not read yet are asked off the main thread.
void recount_marks(Panel* panel) {
    panel->marked_count = 0;
    panel->marked_directories = 0;
    panel->marked_bytes = 0;
    bool missing = false;
    for (int i = 0; i < panel->count; i++) {
        const DirEntry& entry = panel->entries[i];
        if (!entry.marked)
            continue;
        panel->marked_count += 1;
        if (entry.attr & ATTR_DIRECTORY)
            panel->marked_directories += 1;
        else if (entry.details)
            panel->marked_bytes += entry.size;
        else
            missing = true;
    }
    if (missing)
        panel_fetch_marked_sizes(panel, false);
}

// Puts the bar on entry index of a listing just taken, on the row it had where the list
// allows, the rows kept filled.
void place_bar_in_new_list(Panel* panel, int index) {
    if (panel->count == 0 || index < 0) {
        panel->top = 0;
        panel->cursor_row = 0;
        return;
    }
    const int rows = panel_rows(panel);
    index = std::min(index, panel->count - 1);
    int row = std::clamp(panel->cursor_row, 0, rows - 1);
    panel->top = std::clamp(index - row, 0, std::max(0, panel->count - rows));
    panel->cursor_row = index - panel->top;
}

// Ends the filter's view: the marks and details of the entries shown go back into the
// whole listing (copied first where another panel shares it), which the panel lists again,
// the bar on the same entry. The filter's text stays, for filter_show to apply again.
void filter_fold(Panel* panel) {
    if (panel->filter_whole == nullptr)
        return;
    std::shared_ptr<PanelListing> whole = std::move(panel->filter_whole);
    std::vector<uint32_t> indices = std::move(panel->filter_indices);
    panel->filter_indices.clear();
    int current = panel->top + panel->cursor_row;
    int index = current >= 0 && current < panel->count ? int(indices[size_t(current)]) : 0;
    bool owned = whole.use_count() == 1;
    for (int i = 0; i < panel->count; i++) {
        const DirEntry& shown = panel->entries[i];
        const DirEntry& listed = whole->entries[indices[size_t(i)]];
        if (shown.marked == listed.marked && shown.details == listed.details)
            continue;
        if (!owned) {
            whole = std::make_shared<PanelListing>(*whole);
            owned = true;
        }
        whole->entries[indices[size_t(i)]] = shown;
    }
    set_listing(panel, whole);
    recount_marks(panel);
    place_bar_in_new_list(panel, index);
}

// Shows only the entries of the panel's (whole) listing that the filter keeps, in a listing
// of the panel's own; the bar stays on its entry where that is kept, else goes to the next
// one kept.
void filter_show(Panel* panel) {
    if (panel->listing == nullptr || panel->filter_text.empty() || !panel->filter_match)
        return;
    std::shared_ptr<PanelListing> whole = panel->listing;
    int current = panel->top + panel->cursor_row;
    auto view = std::make_shared<PanelListing>();
    view->names = whole->names;
    view->host_path = whole->host_path;
    std::vector<uint32_t> indices;
    const std::vector<DirEntry>& entries = whole->entries;
    for (size_t i = 0; i < entries.size(); i++) {
        if (is_parent_entry(entries[i].name) || panel->filter_match(entries[i].name)) {
            indices.push_back(uint32_t(i));
            view->entries.push_back(entries[i]);
        }
    }
    int index =
        int(std::lower_bound(indices.begin(), indices.end(), uint32_t(std::max(current, 0))) -
            indices.begin());
    set_listing(panel, view);
    panel->filter_whole = std::move(whole);
    panel->filter_indices = std::move(indices);
    recount_marks(panel);
    place_bar_in_new_list(panel, index);
}

// After a read the panel took (with its filter folded): the filter shows again where the
// panel lists the directory it listed before, or everywhere with filter_keep; elsewhere
// it ends.
void filter_after_read(Panel* panel, const PanelKept& kept) {
    if (panel->filter_text.empty())
        return;
    bool same = kept.listing != nullptr && panel->listing != nullptr &&
                kept.listing->host_path == panel->listing->host_path;
    if (same || panel->filter_keep) {
        filter_show(panel);
        return;
    }
    panel->filter_text.clear();
    panel->filter_match = nullptr;
    panel->filter_typing = false;
}

// The place the panel takes where the read climbed to a parent of the one asked: one
// saved position is taken off the stack for each level, as going up would.
PanelPlace climbed_place(const Panel* panel, const PanelPlace& asked, const DirListing& listing) {
    PanelPlace place = asked;
    std::string path;
    if (asked.path.empty() || !paths_from_host(panel->path_style, listing.path, asked.path, &path))
        return place;
    place.host_path = listing.path;
    place.path = path;
    return place;
}

// Puts the bar on the entry called name, the view kept where it shows that entry; no
// entry of that name leaves the bar where it is.
void point_at_name(Panel* panel, const std::string& name) {
    int index = -1;
    for (int i = 0; i < panel->count && index < 0; i++) {
        if (name == panel->entries[i].name)
            index = i;
    }
    if (index < 0 || index == panel->top + panel->cursor_row)
        return;
    const int rows = panel_rows(panel);
    if (index < panel->top || index >= panel->top + rows)
        panel->top = std::max(0, index - std::clamp(panel->cursor_row, 0, rows - 1));
    panel->cursor_row = index - panel->top;
    cursor_fit_view(panel, true);
}

// Takes the read's result: the panel moves to its place with the new listing, or (the
// directory could not be read) a move leaves the panel where it was and a re-read leaves
// it empty. A listing of the directory listed before keeps its marks, and a re-read in
// place its entry under the cursor; with wait, the grace is waited for the sizes of the
// marked files. Returns 0 or -1. Draws nothing.
int take_read(Panel* panel, const std::shared_ptr<PanelRead>& read, bool wait) {
    WorkJob& job = *read->job;
    if (job.error != 0) {
        if (!read->reread)
            return -1;
        panel->filter_whole.reset();
        panel->filter_indices.clear();
        set_listing(panel, nullptr);
        system_close(&panel->directory_fd);
        return -1;
    }
    int fd = fcntl(job.listing.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The new listing takes its marks and bar from the whole listing, filtered afresh.
    filter_fold(panel);
    // A re-read in place keeps the panel's own place (two panels may share one); any other
    // read takes the place it was asked for.
    PanelPlace asked = read->own_place ? panel_place(panel) : read->next;
    PanelPlace place = asked;
    if (job.listing.climbed > 0) {
        place = climbed_place(panel, asked, job.listing);
        for (int level = 0; level < job.listing.climbed && place.saved_depth >= 0; level++) {
            if (place.saved_depth < PANEL_SAVED_LEVELS) {
                place.cursor_row = panel->saved_positions[place.saved_depth].cursor_row;
                place.top = panel->saved_positions[place.saved_depth].top;
            }
            place.saved_depth -= 1;
        }
    }
    PanelKept kept = kept_before_reread(panel);
    panel_set_place(panel, place);
    system_close(&panel->directory_fd);
    panel->directory_fd = fd;
    set_listing(panel, read->built);
    keep_after_reread(panel, kept, read->own_place, wait);
    filter_after_read(panel, kept);
    panel->out_of_date = false;
    // Positions saved at another size of the screen are brought into the rows there are.
    if (job.listing.climbed > 0)
        cursor_fit_view(panel, false);
    else if (!asked.cursor_name.empty())
        point_at_name(panel, asked.cursor_name);
    return 0;
}

} // namespace

void panel_filter(Panel* panel, const std::string& text, std::function<bool(const char*)> match) {
    filter_fold(panel);
    panel->filter_text = text;
    panel->filter_match = text.empty() ? nullptr : std::move(match);
    filter_show(panel);
}

namespace {

// Entries of a list but "..".
int count_without_parent(const DirEntry* entries, int count) {
    return count > 0 && is_parent_entry(entries[0].name) ? count - 1 : count;
}

} // namespace

int panel_shown_count(const Panel* panel) {
    return count_without_parent(panel->entries, panel->count);
}

int panel_whole_count(const Panel* panel) {
    if (panel->filter_whole == nullptr)
        return panel_shown_count(panel);
    const std::vector<DirEntry>& entries = panel->filter_whole->entries;
    return count_without_parent(entries.data(), int(entries.size()));
}

std::string panel_filter_note(const Panel* panel) {
    return "Filter: " + panel->filter_text + " (" + std::to_string(panel_shown_count(panel)) +
           " of " + std::to_string(panel_whole_count(panel)) + ")";
}

std::string search_note(const std::string& text) {
    return "Search: " + text;
}

namespace {

// The note the bottom border should carry now: the quick search while one is on (where the
// look shows it), else whether the listing is out of date.
std::string border_note(const Panel* panel) {
    if (panel_look(panel->path_style).search_shown && !panel->search_text.empty())
        return search_note(panel->search_text);
    if (!panel->filter_text.empty() || panel->filter_typing)
        return panel_filter_note(panel);
    return panel->out_of_date ? "out of date" : "";
}

// Writes the bottom border with note (none where empty) centred on it, shortened to its
// last cells where it is too long, in colour note_attr.
void write_bottom_border(Panel* panel, const std::string& note, int note_attr) {
    const LayoutPanel& geometry = panel_layout(panel);
    std::vector<std::string> cells = draw_text_cells(bottom_row(geometry));
    int start = 0;
    int n = 0;
    if (!note.empty()) {
        std::vector<std::string> shown = draw_text_cells(" " + note + " ");
        if (int(shown.size()) > geometry.width - 2) {
            shown = draw_cells_tail(shown, geometry.width - 4);
            shown.insert(shown.begin(), " ");
            shown.push_back(" ");
        }
        n = int(shown.size());
        start = geometry.centre - (n + 1) / 2;
        for (int i = 0; i < n; i++)
            cells[start + i] = shown[i];
    }
    window_set_attr(panel->frame_window, COLOR_PANEL);
    window_puts_at(panel->frame_window, 0, geometry.bottom_row, draw_join_cells(cells).c_str());
    if (n > 0 && note_attr != COLOR_PANEL)
        window_put_attr(panel->frame_window, start, geometry.bottom_row, note_attr, n);
    panel->border_note = note;
}

} // namespace

int panel_flash_ms = 150;

void panel_draw_bottom_border(Panel* panel) {
    if (panel->frame_window == nullptr || panel_mode(panel) == PanelMode::QUICK_VIEW)
        return;
    std::string note = border_note(panel);
    if (note != panel->border_note)
        write_bottom_border(panel, note, COLOR_PANEL);
}

void panel_flash_search(Panel* panel, const std::string& text) {
    if (panel->frame_window == nullptr)
        return;
    write_bottom_border(panel, text, COLOR_PANEL_WARNING);
    screen_flush();
    if (panel_flash_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(panel_flash_ms));
    write_bottom_border(panel, border_note(panel), COLOR_PANEL);
}

namespace {

// A read that arrived after the panel said it was reading: the panel is drawn with its
// new listing (or told it cannot be read), and the active one's directory becomes the
// working directory.
void read_arrived(Panel* panel) {
    std::shared_ptr<PanelRead> read = panel->reading;
    int result = take_read(panel, read, false);
    // Held by the panels alone again, so that the last one to take it lets its listing go.
    read.reset();
    release_read(panel);
    if (result != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    if (result == 0 && panel->info_window != nullptr)
        fill_info(panel);
    draw_panel(panel);
    redraw_title(panel);
    if (panel->active)
        paths_set_current_at(panel->path_style, panel->path, panel->host_path, panel->directory_fd);
}

// Details that arrived (all, or those read so far): into the listing they were read for;
// the marked ones count their sizes now.
void take_fetch(Panel* panel, PanelFetch& fetch) {
    const WorkJob& job = *fetch.job;
    bool own = fetch.listing == panel->listing;
    size_t ready = std::min<size_t>(job.count_so_far.load(), fetch.indices.size());
    for (size_t i = fetch.taken; i < ready; i++) {
        DirEntry* entry = &fetch.listing->entries[fetch.indices[i]];
        if (entry->details)
            continue;
        take_details(entry, job.details[i]);
        if (own && entry->marked && !(entry->attr & ATTR_DIRECTORY))
            panel->marked_bytes += entry->size;
    }
    fetch.taken = std::max(fetch.taken, ready);
}

// Starts reading the details of the entries at indices (of the panel's listing); with
// figures, the file system's figures too. Waits the grace for the first `needed` of them
// (all of them where figures are read): true when those are there.
bool start_fetch(Panel* panel, std::vector<uint32_t> indices, size_t needed, bool figures,
                 std::shared_ptr<PanelFetch>* slot) {
    auto fetch = std::make_shared<PanelFetch>();
    fetch->listing = panel->listing;
    fetch->indices = std::move(indices);
    std::vector<const char*> names;
    names.reserve(fetch->indices.size());
    for (uint32_t index : fetch->indices)
        names.push_back(panel->entries[index].name);
    auto job = std::make_shared<WorkJob>();
    job->kind = WorkKind::STAT_NAMES;
    job->directory_fd = fcntl(panel->directory_fd, F_DUPFD_CLOEXEC, 0);
    job->names = std::move(names);
    job->keep = panel->listing != nullptr ? panel->listing->names : nullptr;
    if (figures) {
        fetch->figures = std::make_shared<FsInfo>();
        std::shared_ptr<FsInfo> out = fetch->figures;
        job->after = [out](WorkJob& done) { drives_fs_info_fd(done.directory_fd, out.get()); };
    }
    fetch->job = worker_start(std::move(job));
    bool arrived = figures ? worker_wait(fetch->job, panel_read_grace_ms)
                           : worker_wait_count(fetch->job, needed, panel_read_grace_ms);
    if (worker_done(fetch->job))
        worker_drop_events(fetch->job);
    take_fetch(panel, *fetch); // what was read in time is drawn at once
    fetch->stalled = !arrived;
    *slot = fetch;
    return arrived;
}

} // namespace

void panel_init(Panel* panel, int side) {
    panel_init_like(panel, side, nullptr);
}

void panel_init_like(Panel* panel, int side, const Panel* source) {
    panel->cursor_row = 0;
    panel->top = 0;
    panel->visible = true;
    panel->count = 0;
    panel->saved_depth = -1;
    panel->search_text.clear();
    panel->info_window = nullptr;

    panel->side = side;
    panel->list_window = window_create_placed({LAYOUT_PLACE_LIST, side}, 0, 0, COLOR_PANEL);
    panel->frame_window = window_create_placed({LAYOUT_PLACE_FRAME, side}, 0, 0, COLOR_PANEL);
    if (panel->list_window == nullptr || panel->frame_window == nullptr)
        return;
    window_set_wrap(panel->list_window, 0);
    draw_frame(panel);

    window_open(panel->list_window);
    window_open(panel->frame_window);
    window_top(panel->list_window);

    if (read_directory_like(panel, source) != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    draw_panel(panel);
}

void panel_follow_layout(Panel* panel) {
    if (panel->frame_window == nullptr || panel->list_window == nullptr)
        return;
    cursor_fit_view(panel, true);
    if (panel_mode(panel) == PanelMode::QUICK_VIEW) {
        quick_view_draw(panel);
        if (panel->info_window != nullptr)
            fill_info(panel);
        return;
    }
    draw_frame(panel);
    if (panel->active)
        redraw_title(panel);
    draw_panel(panel);
    if (panel->bar_shown)
        show_cursor_bar(panel, 1);
    if (panel->info_window != nullptr)
        fill_info(panel);
}

namespace {

// panel_read_place; with own_place, a re-read in place: the panel (and a panel that shares
// the read) keeps its own place when it arrives.
int start_read(Panel* panel, const PanelPlace& next, bool enter, bool climb, bool own_place);

} // namespace

int read_directory(Panel* panel) {
    return read_directory_like(panel, nullptr);
}

int read_directory_like(Panel* panel, const Panel* source) {
    // A panel that waits keeps its read: what the user asked for (another directory, or
    // this one afresh) comes with it.
    if (panel->reading != nullptr)
        return 0;
    // Two panels on one directory, read just before: one listing (or one read) for both.
    bool same = source != nullptr && source != panel && source->host_path == panel->host_path &&
                source->path == panel->path && source->show_hidden == panel->show_hidden &&
                !panel->host_path.empty();
    if (same && source->reading != nullptr && source->reading->next.host_path == panel->host_path) {
        release_read(panel);
        panel->reading = source->reading;
        return 0;
    }
    if (same && source->reading == nullptr && source->listing != nullptr &&
        source->directory_fd >= 0) {
        int fd = fcntl(source->directory_fd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            release_read(panel);
            system_close(&panel->directory_fd);
            panel->directory_fd = fd;
            filter_fold(panel);
            PanelKept kept = kept_before_reread(panel);
            // A filtered panel shares the whole listing, never its view.
            set_listing(panel,
                        source->filter_whole != nullptr ? source->filter_whole : source->listing);
            keep_after_reread(panel, kept, true, true);
            filter_after_read(panel, kept);
            panel->out_of_date = false;
            if (panel->info_window != nullptr)
                fill_info(panel);
            return 0;
        }
    }
    int result = start_read(panel, panel_place(panel), false, true, true);
    return result < 0 ? -1 : 0;
}

int panel_read_place(Panel* panel, const PanelPlace& next, bool enter, bool climb) {
    return start_read(panel, next, enter, climb, false);
}

namespace {

// Starts reading the directory of `next` as start_read asks it, for the panel.
std::shared_ptr<PanelRead> begin_read(const Panel* panel, const PanelPlace& next, bool enter,
                                      bool climb, bool own_place) {
    auto read = std::make_shared<PanelRead>();
    read->next = next;
    read->reread = next.host_path == panel->host_path && next.path == panel->path;
    read->own_place = own_place;
    read->enter = enter;
    read->climb = climb;
    read->show_hidden = panel->show_hidden;
    auto job = std::make_shared<WorkJob>();
    job->kind = WorkKind::READ_DIRECTORY;
    job->path = next.host_path;
    job->options.skip_hidden = !panel->show_hidden;
    job->options.require_search = enter;
    job->options.climb = climb;
    if (!next.path.empty())
        job->options.root = paths_listing_root(panel->path_style, next.path);
    std::shared_ptr<PanelListing> built = read->built;
    job->options.buffer_size = panel_read_buffer_size;
    job->options.pace_fd = panel_read_pace_fd;
    auto sort = std::make_shared<ListingSort>();
    job->after_step = [sort](WorkJob& done) { sort_hand_over(sort, done); };
    job->after = [built, sort](WorkJob& done) { build_listing(done, sort, built.get()); };
    // A read that failed or was given up still waits for its helper, which reads its names;
    // once the listing is built, what the helper still does is let its own arrays go.
    job->at_end = [sort](WorkJob&) {
        std::unique_lock<std::mutex> hold(sort->lock);
        if (sort->last_merged)
            return;
        sort->stopped = true;
        sort->pending.clear();
        sort->idle.wait(hold, [&sort] { return !sort->busy; });
        sort->sorted = SortedRun();
        sort->last = SortedRun();
        sort->late.clear();
    };
    read->job = worker_start(std::move(job));
    return read;
}

int start_read(Panel* panel, const PanelPlace& next, bool enter, bool climb, bool own_place) {
    const std::string shown = panel_shown_path(panel);
    // A read of the same directory under way is kept: another would wait behind the same
    // file system.
    if (panel->reading != nullptr) {
        if (panel->reading->next.host_path == next.host_path)
            return 1;
        release_read(panel);
    }
    // A read begun ahead (at start-up) is this one where it was asked alike.
    std::shared_ptr<PanelRead> read = std::move(panel->ahead);
    bool alike = read != nullptr && read->next.host_path == next.host_path &&
                 read->next.path == next.path && read->enter == enter && read->climb == climb &&
                 read->own_place == own_place && read->show_hidden == panel->show_hidden &&
                 read->reread == (next.host_path == panel->host_path && next.path == panel->path);
    if (!alike) {
        if (read != nullptr)
            drop_read(read);
        read = begin_read(panel, next, enter, climb, own_place);
    }
    if (worker_wait(read->job, panel_read_grace_ms)) {
        worker_drop_events(read->job);
        int result = take_read(panel, read, true);
        dir_reader_clear(&read->job->listing);
        if (result == 0 && panel->info_window != nullptr)
            fill_info(panel);
        if (panel_shown_path(panel) != shown)
            redraw_title(panel);
        return result;
    }
    panel->reading = read;
    return 1;
}

} // namespace

void panel_read_ahead(Panel* panel) {
    drop_ahead(panel);
    panel->ahead = begin_read(panel, panel_place(panel), false, true, true);
}

PanelPlace panel_place(const Panel* panel) {
    PanelPlace place;
    place.path = panel->path;
    place.host_path = panel->host_path;
    place.top = panel->top;
    place.cursor_row = panel->cursor_row;
    place.saved_depth = panel->saved_depth;
    return place;
}

void panel_set_place(Panel* panel, const PanelPlace& place) {
    panel->path = place.path;
    panel->host_path = place.host_path;
    panel->top = place.top;
    panel->cursor_row = place.cursor_row;
    panel->saved_depth = place.saved_depth;
}

bool panel_waiting(const Panel* panel) {
    return panel->reading != nullptr;
}

PanelPlace panel_waited_place(const Panel* panel) {
    return panel->reading != nullptr ? panel->reading->next : panel_place(panel);
}

std::string panel_shown_path(const Panel* panel) {
    return paths_shown(panel->path_style,
                       panel->reading != nullptr ? panel->reading->next.path : panel->path);
}

uint64_t panel_read_count(const Panel* panel) {
    return panel->reading != nullptr ? panel->reading->job->count_so_far.load() : 0;
}

void panel_give_up(Panel* panel) {
    if (panel->reading == nullptr)
        return;
    if (panel->reading->reread)
        panel->out_of_date = true;
    release_read(panel);
    draw_panel(panel);
    redraw_title(panel);
}

void panel_own_entries(Panel* panel) {
    if (panel->listing == nullptr)
        return;
    // The panel's own reads of details hold its listing too; they share it with no one.
    long holders = 1;
    for (const std::shared_ptr<PanelFetch>* fetch :
         {&panel->fetching, &panel->figures, &panel->sizing})
        if (*fetch != nullptr && (*fetch)->listing == panel->listing)
            holders++;
    if (panel->listing.use_count() == holders)
        return;
    auto own = std::make_shared<PanelListing>(*panel->listing);
    panel->listing = own;
    panel->entries = own->entries.data();
    // Sizes being read for the marks go into the listing they were asked for: asked again.
    if (panel->sizing != nullptr) {
        release_fetch(&panel->sizing);
        panel_fetch_marked_sizes(panel, false);
    }
}

void panels_take_work_events(PanelPair* panels) {
    for (const WorkEvent& event : worker_take_events()) {
        for (Panel& side : panels->sides) {
            Panel* panel = &side;
            if (panel->reading != nullptr && panel->reading->job->id == event.job_id) {
                if (event.kind == WorkEventKind::DONE)
                    read_arrived(panel);
                else
                    draw_status(panel);
            }
            if (panel->fetching != nullptr && panel->fetching->job->id == event.job_id) {
                std::shared_ptr<PanelFetch> fetch = panel->fetching;
                take_fetch(panel, *fetch);
                if (event.kind == WorkEventKind::DONE)
                    panel->fetching.reset();
                if (!panel_waiting(panel))
                    draw_panel(panel);
            }
            if (panel->target != nullptr && panel->target->job->id == event.job_id &&
                event.kind == WorkEventKind::DONE)
                draw_status(panel); // asks for the link under the bar now, if another
            if (panel->sizing != nullptr && panel->sizing->job->id == event.job_id) {
                std::shared_ptr<PanelFetch> fetch = panel->sizing;
                take_fetch(panel, *fetch);
                if (event.kind == WorkEventKind::DONE)
                    panel->sizing.reset();
                if (panel->frame_window != nullptr)
                    draw_status(panel);
            }
            if (panel->figures != nullptr && panel->figures->job->id == event.job_id &&
                event.kind == WorkEventKind::DONE) {
                take_fetch(panel, *panel->figures);
                if (panel->info_window != nullptr)
                    info_write_figures(panel);
            }
        }
    }
}

bool panels_any_waiting(const PanelPair* panels) {
    return panel_waiting(&panels->sides[0]) || panel_waiting(&panels->sides[1]);
}

int compare_entries(const DirEntry* a, const DirEntry* b) {
    int class_a = entry_class(*a);
    int class_b = entry_class(*b);
    if (class_a != class_b)
        return class_a - class_b;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a->name);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b->name);
    for (;; p++, q++) {
        int c = *p >= 'A' && *p <= 'Z' ? *p + 0x20 : *p;
        int d = *q >= 'A' && *q <= 'Z' ? *q + 0x20 : *q;
        if (c != d)
            return c - d;
        if (c == 0)
            break;
    }
    // Equal but for the case of ASCII letters: the raw bytes decide, so the order is total.
    return strcmp(a->name, b->name);
}

void panel_entry_details(Panel* panel, DirEntry* entry) {
    if (entry->details || panel->entries == nullptr)
        return;
    int index = int(entry - panel->entries);
    panel_fetch_details(panel, index, index + 1);
}

void panel_fetch_details(Panel* panel, int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, panel->count);
    if (first >= last)
        return;
    if (panel->directory_fd < 0) {
        for (int i = first; i < last; i++)
            if (!panel->entries[i].details)
                take_details(&panel->entries[i], NameDetails());
        return;
    }
    // One read of details at a time: while one waits on its file system, the others would
    // wait behind it. What it does not cover is asked for when it arrives.
    if (panel->fetching != nullptr) {
        PanelFetch& under_way = *panel->fetching;
        if (!under_way.stalled && !worker_wait(under_way.job, panel_read_grace_ms))
            under_way.stalled = true;
        take_fetch(panel, under_way);
        if (!worker_done(under_way.job))
            return;
        worker_drop_events(under_way.job);
    }
    panel->fetching.reset();
    // A page either side comes along, so that moving by a row or a page rarely waits.
    int rows = panel_rows(panel);
    int from = std::max(first - rows, 0);
    int to = std::min(last + rows, panel->count);
    // The rows asked for first, the page either side after them (not waited for); in each,
    // directories last: a mount point whose server is gone hangs the look at it, and the
    // files before it are drawn with their details all the same.
    std::vector<uint32_t> indices;
    size_t needed = 0;
    for (int pass = 0; pass < 4; pass++) {
        bool asked = pass < 2;
        bool directories = pass % 2 == 1;
        for (int i = asked ? first : from; i < (asked ? last : to); i++) {
            const DirEntry& entry = panel->entries[i];
            if (entry.details || ((entry.attr & ATTR_DIRECTORY) != 0) != directories)
                continue;
            if (!asked && i >= first && i < last)
                continue;
            indices.push_back(uint32_t(i));
        }
        if (pass == 1)
            needed = indices.size();
    }
    if (needed == 0)
        return;
    start_fetch(panel, std::move(indices), needed, false, &panel->fetching);
}

bool panel_fetch_figures(Panel* panel, FsInfo* figures) {
    if (panel->figures != nullptr) {
        if (!worker_done(panel->figures->job))
            return false;
        *figures = *panel->figures->figures;
        return true;
    }
    if (panel->directory_fd < 0) {
        *figures = FsInfo{0, 0, 0};
        return true;
    }
    std::vector<uint32_t> indices;
    for (int i = 0; i < panel->count; i++)
        if (!(panel->entries[i].attr & ATTR_DIRECTORY) && !panel->entries[i].details)
            indices.push_back(uint32_t(i));
    if (!start_fetch(panel, std::move(indices), 0, true, &panel->figures))
        return false;
    *figures = *panel->figures->figures;
    return true;
}

void panel_fetch_marked_sizes(Panel* panel, bool wait) {
    if (panel->marked_count == 0)
        return;
    // Those being read already are read again with the rest: one job for them all.
    if (panel->sizing != nullptr) {
        take_fetch(panel, *panel->sizing);
        release_fetch(&panel->sizing);
    }
    std::vector<uint32_t> indices;
    for (int i = 0; i < panel->count; i++)
        if (panel->entries[i].marked && !panel->entries[i].details &&
            !(panel->entries[i].attr & ATTR_DIRECTORY))
            indices.push_back(uint32_t(i));
    if (indices.empty())
        return;
    if (panel->directory_fd < 0) {
        for (uint32_t index : indices)
            take_details(&panel->entries[index], NameDetails());
        return;
    }
    size_t needed = wait ? indices.size() : 0;
    start_fetch(panel, std::move(indices), needed, false, &panel->sizing);
    if (worker_done(panel->sizing->job))
        panel->sizing.reset();
}

void panel_forget_figures(Panel* panel) {
    release_fetch(&panel->figures);
}

bool panel_markable(const Panel* panel, const DirEntry* entry) {
    if (!(entry->attr & ATTR_DIRECTORY))
        return true;
    return panel_look(panel->path_style).marks_directories && strcmp(entry->name, "..") != 0;
}

const PanelLook& panel_look(PathStyle style) {
    static constexpr PanelLook PLATFORM_LOOK = {true, true, true, true, true};
    static constexpr PanelLook DRIVES_LOOK = {false, false, false, false, false};
    return style == PATH_STYLE_DRIVES ? DRIVES_LOOK : PLATFORM_LOOK;
}

void panel_fetch_link_target(Panel* panel) {
    const DirEntry* entry = panel_current_entry(panel);
    if (entry == nullptr || !panel_look(panel->path_style).kind_marks ||
        (entry->kind != PANEL_ENTRY_LINK && entry->kind != PANEL_ENTRY_BROKEN_LINK) ||
        panel->directory_fd < 0 || panel_waiting(panel))
        return;
    std::shared_ptr<PanelTarget>& target = panel->target;
    if (target != nullptr) {
        if (target->name == entry->name)
            return;
        // One read at a time: one that hangs is not joined by another; the entry under the
        // bar then is asked for when it arrives.
        if (!worker_done(target->job))
            return;
    }
    auto next = std::make_shared<PanelTarget>();
    next->names = panel->listing != nullptr ? panel->listing->names : nullptr;
    next->name = entry->name;
    auto fd = std::make_shared<SystemFd>(system_dup(panel->directory_fd));
    std::string name = entry->name;
    std::shared_ptr<std::string> out = next->text;
    next->job = worker_call([fd, name, out](WorkJob& job) {
        job.error =
            fd->valid() ? dir_reader_link_target(fd->get(), name.c_str(), out.get()) : EBADF;
    });
    if (worker_wait(next->job, panel_read_grace_ms))
        worker_drop_events(next->job);
    else
        next->stalled = true;
    target = next;
}

const std::string* panel_link_target(const Panel* panel, const DirEntry* entry) {
    const PanelTarget* target = panel->target.get();
    if (target == nullptr || entry == nullptr || target->name != entry->name ||
        !worker_done(target->job) || target->job->error != 0)
        return nullptr;
    return target->text.get();
}

const LayoutPanel& panel_layout(const Panel* panel) {
    return layout_current().panels[panel->side == 1 ? 1 : 0];
}

int panel_rows(const Panel* panel) {
    const LayoutRect& list = panel_layout(panel).list;
    return list.y1 - list.y0 + 1;
}

DirEntry* panel_current_entry(Panel* panel) {
    int index = panel->top + panel->cursor_row;
    if (panel->count == 0 || index < 0 || index >= panel->count)
        return nullptr;
    return &panel->entries[index];
}
