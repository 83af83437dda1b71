// The viewer's file: blocks read with pread into a small cache, the decoders of compressed
// files (zlib, liblzma, libzstd, libbz2) and of UTF-16 into an unnamed temporary file, the
// list of an archive's members (libarchive, loaded the first time one is shown), and the
// line count from the start.
#include "platform/view_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <bzlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <archive.h>
#include <archive_entry.h>

namespace {

// Bytes a decoder reads from the file at a time, and writes out at a time at most.
constexpr size_t DECODE_IN = 256 * 1024;
constexpr size_t DECODE_OUT = 256 * 1024;
// How long the line count waits for a decoding to give more.
constexpr int COUNT_WAIT_MS = 20;

// The descriptor the shown bytes are read from.
int shown_fd(const ViewSource* source) {
    return source->decoded.valid() ? source->decoded.get() : source->file.get();
}

bool starts_with(std::string_view bytes, std::string_view magic, size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// True when the first block looks like something to show in hex: a NUL byte, or more than a
// tenth of its bytes neither UTF-8 text nor the controls text files hold (tab, line and
// page breaks, backspace, escape).
bool looks_binary(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos)
        return true;
    size_t odd = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
        unsigned char byte = static_cast<unsigned char>(bytes[pos]);
        if (byte < 0x80) {
            if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' &&
                byte != '\b' && byte != 0x1B && byte != '\v')
                odd++;
            pos++;
            continue;
        }
        // The length of a UTF-8 sequence by its lead byte, its continuation bytes checked;
        // one cut off by the block's end counts as text.
        size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                        : byte >= 0xE0                 ? 3
                        : byte >= 0xC2 && byte <= 0xDF ? 2
                                                       : 0;
        if (byte >= 0xF5)
            length = 0;
        bool valid = length != 0;
        for (size_t i = 1; valid && i < length && pos + i < bytes.size(); i++)
            valid = (static_cast<unsigned char>(bytes[pos + i]) & 0xC0) == 0x80;
        if (!valid) {
            odd++;
            pos++;
        } else {
            pos += length;
        }
    }
    return odd * 10 > bytes.size();
}

// Reads up to length bytes at offset from fd into out (its size then what was read).
int read_at(int fd, uint64_t offset, size_t length, std::string* out) {
    out->resize(length);
    size_t got = 0;
    while (got < length) {
        ssize_t n = system_retry(
            [&] { return pread(fd, out->data() + got, length - got, off_t(offset + got)); });
        if (n < 0) {
            out->resize(got);
            return errno;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    out->resize(got);
    return 0;
}

// The cache entry of a block that is whole for the size now, or null. Caller holds the lock.
ViewSource::Block* cached_block(ViewSource* source, uint64_t index, uint64_t size) {
    uint64_t start = index * VIEW_BLOCK_SIZE;
    if (start >= size)
        return nullptr;
    uint64_t want = std::min<uint64_t>(VIEW_BLOCK_SIZE, size - start);
    for (ViewSource::Block& block : source->blocks)
        if (block.index == index && block.bytes.size() == want)
            return &block;
    return nullptr;
}

// Keeps a block read, in place of an older copy of it or of the least recently used one.
void keep_block(ViewSource* source, uint64_t index, std::string bytes) {
    std::lock_guard<std::mutex> hold(source->lock);
    ViewSource::Block* slot = nullptr;
    for (ViewSource::Block& block : source->blocks)
        if (block.index == index)
            slot = &block;
    if (slot == nullptr && source->blocks.size() < VIEW_CACHE_BLOCKS) {
        source->blocks.emplace_back();
        slot = &source->blocks.back();
    }
    if (slot == nullptr) {
        slot = &source->blocks[0];
        for (ViewSource::Block& block : source->blocks)
            if (block.used < slot->used)
                slot = &block;
    }
    slot->index = index;
    slot->bytes = std::move(bytes);
    slot->used = ++source->clock;
}

// An unnamed file for decoded text, readable and writable by its owner alone: in
// $XDG_RUNTIME_DIR where there is one, else /tmp; a named one removed at once where the
// file system has no unnamed files.
SystemFd unnamed_file() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string dirs[] = {runtime != nullptr && *runtime != '\0' ? runtime : "/tmp", "/tmp"};
    for (const std::string& dir : dirs) {
        int fd = system_retry(
            [&] { return open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR); });
        if (fd >= 0)
            return SystemFd(fd);
        std::string name = dir + "/qz-view-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(name.c_str());
            return SystemFd(fd);
        }
    }
    return SystemFd();
}

// Appends decoded bytes to the unnamed file and makes them readable.
int append_decoded(ViewSource* source, const void* bytes, size_t length) {
    if (length == 0)
        return 0;
    uint64_t at = source->size.load();
    const char* p = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < length) {
        ssize_t n = system_retry([&] {
            return pwrite(source->decoded.get(), p + done, length - done, off_t(at + done));
        });
        if (n < 0)
            return errno;
        done += size_t(n);
    }
    source->size.store(at + length);
    return 0;
}

// The file's bytes in order, a piece at a time, for the decoders.
struct InputReader {
    int fd;
    uint64_t offset = 0;
    std::string buffer;
    // Reads the next piece; false at the end (error 0) or on a failure (error set).
    bool next(int* error) {
        *error = read_at(fd, offset, DECODE_IN, &buffer);
        offset += buffer.size();
        return *error == 0 && !buffer.empty();
    }
};

bool stopped(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load();
}

int decode_gzip(ViewSource* source, const std::atomic<bool>* stop) {
    z_stream z = {};
    if (inflateInit2(&z, 15 + 32) != Z_OK) // 32: a gzip or a zlib header, found by itself
        return ENOMEM;
    InputReader in{source->file.get()};
    std::string out(DECODE_OUT, '\0');
    int error = 0;
    bool more = in.next(&error);
    bool ended = false; // the last member's end was met
    z.next_in = reinterpret_cast<Bytef*>(in.buffer.data());
    z.avail_in = uInt(in.buffer.size());
    while (error == 0 && !stopped(stop) && (z.avail_in > 0 || more)) {
        if (z.avail_in == 0) {
            more = in.next(&error);
            if (!more)
                break;
            z.next_in = reinterpret_cast<Bytef*>(in.buffer.data());
            z.avail_in = uInt(in.buffer.size());
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        int rc = inflate(&z, Z_NO_FLUSH);
        error = append_decoded(source, out.data(), out.size() - z.avail_out);
        ended = rc == Z_STREAM_END;
        if (rc == Z_STREAM_END) {
            // gzip files may hold members one after another: each is decoded in turn.
            if (z.avail_in == 0)
                more = in.next(&error);
            if (z.avail_in == 0 && !more)
                break;
            if (z.avail_in == 0) {
                z.next_in = reinterpret_cast<Bytef*>(in.buffer.data());
                z.avail_in = uInt(in.buffer.size());
            }
            inflateReset(&z);
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error = rc == Z_MEM_ERROR ? ENOMEM : EILSEQ;
        }
    }
    if (error == 0 && !ended && !stopped(stop))
        error = EILSEQ; // cut off inside a member
    inflateEnd(&z);
    return error;
}

int decode_xz(ViewSource* source, const std::atomic<bool>* stop) {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
        return ENOMEM;
    InputReader in{source->file.get()};
    std::string out(DECODE_OUT, '\0');
    int error = 0;
    lzma_action action = LZMA_RUN;
    while (error == 0 && !stopped(stop)) {
        if (z.avail_in == 0 && action == LZMA_RUN) {
            if (!in.next(&error)) {
                if (error != 0)
                    break;
                action = LZMA_FINISH;
            }
            z.next_in = reinterpret_cast<const uint8_t*>(in.buffer.data());
            z.avail_in = in.buffer.size();
        }
        z.next_out = reinterpret_cast<uint8_t*>(out.data());
        z.avail_out = out.size();
        lzma_ret rc = lzma_code(&z, action);
        error = append_decoded(source, out.data(), out.size() - z.avail_out);
        if (rc == LZMA_STREAM_END)
            break;
        if (rc != LZMA_OK)
            error = rc == LZMA_MEM_ERROR ? ENOMEM : EILSEQ;
    }
    lzma_end(&z);
    return error;
}

int decode_zstd(ViewSource* source, const std::atomic<bool>* stop) {
    ZSTD_DStream* z = ZSTD_createDStream();
    if (z == nullptr)
        return ENOMEM;
    InputReader in{source->file.get()};
    std::string out(DECODE_OUT, '\0');
    int error = 0;
    size_t last = 0; // what the decoder still wanted after the last call: 0 at a frame's end
    while (error == 0 && !stopped(stop) && in.next(&error)) {
        ZSTD_inBuffer input = {in.buffer.data(), in.buffer.size(), 0};
        // On until the input is in and the output has room left: a full output buffer may
        // leave decoded bytes held back.
        for (;;) {
            ZSTD_outBuffer output = {out.data(), out.size(), 0};
            size_t before = input.pos;
            size_t rc = ZSTD_decompressStream(z, &output, &input);
            if (ZSTD_isError(rc)) {
                error = EILSEQ;
                break;
            }
            // A call that did nothing says what a next frame would want, not this one.
            if (output.pos > 0 || input.pos > before)
                last = rc;
            error = append_decoded(source, out.data(), output.pos);
            if (error != 0 || (input.pos == input.size && output.pos < output.size))
                break;
        }
    }
    if (error == 0 && last != 0 && !stopped(stop))
        error = EILSEQ; // cut off inside a frame
    ZSTD_freeDStream(z);
    return error;
}

int decode_bzip2(ViewSource* source, const std::atomic<bool>* stop) {
    bz_stream z = {};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
        return ENOMEM;
    InputReader in{source->file.get()};
    std::string out(DECODE_OUT, '\0');
    int error = 0;
    bool more = true;
    bool ended = false;
    while (error == 0 && !stopped(stop)) {
        if (z.avail_in == 0) {
            more = in.next(&error);
            if (!more)
                break;
            z.next_in = in.buffer.data();
            z.avail_in = unsigned(in.buffer.size());
        }
        z.next_out = out.data();
        z.avail_out = unsigned(out.size());
        int rc = BZ2_bzDecompress(&z);
        error = append_decoded(source, out.data(), out.size() - z.avail_out);
        ended = rc == BZ_STREAM_END;
        if (ended) {
            // Streams one after another (pbzip2 writes them so): each is decoded in turn.
            unsigned left = z.avail_in;
            char* at = z.next_in;
            BZ2_bzDecompressEnd(&z);
            z = bz_stream{};
            if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
                return ENOMEM;
            z.next_in = at;
            z.avail_in = left;
        } else if (rc != BZ_OK) {
            error = rc == BZ_MEM_ERROR ? ENOMEM : EILSEQ;
        }
    }
    BZ2_bzDecompressEnd(&z);
    if (error == 0 && !ended && !stopped(stop))
        error = EILSEQ; // cut off inside a stream
    return error;
}

void append_utf8(uint32_t ch, std::string* out) {
    if (ch < 0x80) {
        out->push_back(char(ch));
    } else if (ch < 0x800) {
        out->push_back(char(0xC0 | (ch >> 6)));
        out->push_back(char(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out->push_back(char(0xE0 | (ch >> 12)));
        out->push_back(char(0x80 | ((ch >> 6) & 0x3F)));
        out->push_back(char(0x80 | (ch & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (ch >> 18)));
        out->push_back(char(0x80 | ((ch >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((ch >> 6) & 0x3F)));
        out->push_back(char(0x80 | (ch & 0x3F)));
    }
}

// UTF-16 to UTF-8, its byte-order mark left out; a surrogate without its other half is
// U+FFFD, and so is an odd byte at the end.
int decode_utf16(ViewSource* source, bool big_endian, const std::atomic<bool>* stop) {
    InputReader in{source->file.get()};
    in.offset = 2;
    std::string carry;
    uint32_t high = 0; // a high surrogate waiting for its low one
    int error = 0;
    std::string out;
    while (error == 0 && !stopped(stop) && in.next(&error)) {
        std::string bytes = carry + in.buffer;
        size_t whole = bytes.size() & ~size_t(1);
        carry = bytes.substr(whole);
        out.clear();
        for (size_t i = 0; i < whole; i += 2) {
            uint8_t a = uint8_t(bytes[i]);
            uint8_t b = uint8_t(bytes[i + 1]);
            uint32_t unit = big_endian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (high != 0)
                    append_utf8(0xFFFD, &out);
                high = unit;
                continue;
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (high != 0)
                    append_utf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), &out);
                else
                    append_utf8(0xFFFD, &out);
                high = 0;
                continue;
            }
            if (high != 0)
                append_utf8(0xFFFD, &out);
            high = 0;
            append_utf8(unit, &out);
        }
        error = append_decoded(source, out.data(), out.size());
    }
    if (error == 0 && (high != 0 || !carry.empty())) {
        out.clear();
        append_utf8(0xFFFD, &out);
        error = append_decoded(source, out.data(), out.size());
    }
    return error;
}

// libarchive, loaded the first time an archive is shown: it brings libxml2 and ICU with
// it, whose loading would cost every start of the program; most runs never list an
// archive. The functions used, each looked up once.
struct ArchiveLibrary {
    bool loaded = false;
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_support_filter_all) support_filter_all = nullptr;
    decltype(&archive_read_support_format_all) support_format_all = nullptr;
    decltype(&archive_read_open_fd) open_fd = nullptr;
    decltype(&archive_read_next_header) next_header = nullptr;
    decltype(&archive_read_free) read_free = nullptr;
    decltype(&archive_entry_pathname) pathname = nullptr;
    decltype(&archive_entry_size) size = nullptr;
    decltype(&archive_entry_mtime) mtime = nullptr;
    decltype(&archive_entry_filetype) filetype = nullptr;
    decltype(&archive_entry_symlink) symlink = nullptr;
    decltype(&archive_error_string) error_string = nullptr;
};

template <typename Function> bool look_up(void* handle, const char* name, Function* out) {
    *out = reinterpret_cast<Function>(dlsym(handle, name));
    return *out != nullptr;
}

const ArchiveLibrary& archive_library() {
    static const ArchiveLibrary library = [] {
        ArchiveLibrary made;
        void* handle = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return made;
        made.loaded =
            look_up(handle, "archive_read_new", &made.read_new) &&
            look_up(handle, "archive_read_support_filter_all", &made.support_filter_all) &&
            look_up(handle, "archive_read_support_format_all", &made.support_format_all) &&
            look_up(handle, "archive_read_open_fd", &made.open_fd) &&
            look_up(handle, "archive_read_next_header", &made.next_header) &&
            look_up(handle, "archive_read_free", &made.read_free) &&
            look_up(handle, "archive_entry_pathname", &made.pathname) &&
            look_up(handle, "archive_entry_size", &made.size) &&
            look_up(handle, "archive_entry_mtime", &made.mtime) &&
            look_up(handle, "archive_entry_filetype", &made.filetype) &&
            look_up(handle, "archive_entry_symlink", &made.symlink) &&
            look_up(handle, "archive_error_string", &made.error_string);
        return made;
    }();
    return library;
}

// One row of the member list: kind, size, time and name (a link with its target).
std::string member_row(const ArchiveLibrary& lib, archive_entry* entry) {
    unsigned type = lib.filetype(entry);
    char kind = type == AE_IFDIR ? 'd' : type == AE_IFLNK ? 'l' : type == AE_IFREG ? '-' : '?';
    char stamp[32] = "";
    time_t when = lib.mtime(entry);
    struct tm local;
    if (localtime_r(&when, &local) != nullptr)
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
    char head[80];
    snprintf(head, sizeof head, "%c %14lld  %s  ", kind, static_cast<long long>(lib.size(entry)),
             stamp);
    std::string row = head;
    const char* name = lib.pathname(entry);
    row += name != nullptr ? name : "?";
    const char* target = type == AE_IFLNK ? lib.symlink(entry) : nullptr;
    if (target != nullptr)
        row += std::string(" -> ") + target;
    row += '\n';
    return row;
}

// The member list of an archive (compressed or not) as text: a row for each member, then
// their count. ENOSYS where libarchive cannot be loaded, EILSEQ where it knows no such
// archive.
int list_archive(ViewSource* source, const std::atomic<bool>* stop) {
    const ArchiveLibrary& lib = archive_library();
    if (!lib.loaded)
        return ENOSYS;
    // Its own descriptor, at its own offset: the file's stays where the reads leave it.
    std::string path = "/proc/self/fd/" + std::to_string(source->file.get());
    SystemFd fd(system_retry([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid())
        return errno;
    archive* reader = lib.read_new();
    if (reader == nullptr)
        return ENOMEM;
    lib.support_filter_all(reader);
    lib.support_format_all(reader);
    int error = 0;
    if (lib.open_fd(reader, fd.get(), 64 * 1024) != ARCHIVE_OK) {
        lib.read_free(reader);
        return EILSEQ;
    }
    uint64_t members = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        if (stopped(stop))
            break;
        int rc = lib.next_header(reader, &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            error = members == 0 ? EILSEQ : 0;
            if (members != 0) {
                const char* why = lib.error_string(reader);
                std::string row = std::string("(the list ends here: ") + (why ? why : "?") + ")\n";
                error = append_decoded(source, row.data(), row.size());
            }
            break;
        }
        members++;
        std::string row = member_row(lib, entry);
        error = append_decoded(source, row.data(), row.size());
        if (error != 0)
            break;
    }
    if (error == 0 && !stopped(stop)) {
        std::string total = std::to_string(members) + (members == 1 ? " member\n" : " members\n");
        error = append_decoded(source, total.data(), total.size());
    }
    lib.read_free(reader);
    return error;
}

// True when the bytes begin as a tar archive does (its header's magic).
bool looks_like_tar(std::string_view bytes) {
    return starts_with(bytes, "ustar", 257);
}

} // namespace

ViewFormat view_source_detect(std::string_view bytes) {
    if (starts_with(bytes, "\x1f\x8b"))
        return VIEW_FORMAT_GZIP;
    if (starts_with(bytes, std::string_view("\xfd"
                                            "7zXZ\0",
                                            6)))
        return VIEW_FORMAT_XZ;
    if (starts_with(bytes, "\x28\xb5\x2f\xfd"))
        return VIEW_FORMAT_ZSTD;
    if (starts_with(bytes, "BZh") && bytes.size() >= 4 && bytes[3] >= '1' && bytes[3] <= '9')
        return VIEW_FORMAT_BZIP2;
    if (starts_with(bytes, "PK\x03\x04") || starts_with(bytes, "PK\x05\x06") ||
        starts_with(bytes, "7z\xbc\xaf\x27\x1c") || looks_like_tar(bytes))
        return VIEW_FORMAT_ARCHIVE;
    if (starts_with(bytes, "\xff\xfe"))
        return VIEW_FORMAT_UTF16LE;
    if (starts_with(bytes, "\xfe\xff"))
        return VIEW_FORMAT_UTF16BE;
    return looks_binary(bytes) ? VIEW_FORMAT_BINARY : VIEW_FORMAT_TEXT;
}

bool view_source_decodes(ViewFormat format) {
    return format != VIEW_FORMAT_TEXT && format != VIEW_FORMAT_BINARY;
}

int view_source_open(ViewSource* source, int dir_fd, const std::string& name) {
    int fd = system_retry(
        [&] { return openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0)
        return errno;
    source->file.reset(fd);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return ENODEV; // a device or a fifo could give without end, or never
    source->device = st.st_dev;
    source->inode = st.st_ino;
    source->file_size.store(uint64_t(st.st_size));
    std::string first;
    int error = read_at(fd, 0, VIEW_BLOCK_SIZE, &first);
    if (error != 0)
        return error;
    source->format = view_source_detect(first);
    if (view_source_decodes(source->format)) {
        source->decoded = unnamed_file();
        if (!source->decoded.valid())
            return errno != 0 ? errno : EIO;
        source->size.store(0);
        source->complete.store(false);
        return 0;
    }
    source->size.store(uint64_t(st.st_size));
    keep_block(source, 0, std::move(first));
    return 0;
}

bool view_source_cached(ViewSource* source, uint64_t offset, size_t length, std::string* out) {
    out->clear();
    uint64_t size = source->size.load();
    if (offset >= size)
        return true;
    uint64_t end = std::min<uint64_t>(size, offset + length);
    std::lock_guard<std::mutex> hold(source->lock);
    out->reserve(size_t(end - offset));
    for (uint64_t index = offset / VIEW_BLOCK_SIZE; index * VIEW_BLOCK_SIZE < end; index++) {
        ViewSource::Block* block = cached_block(source, index, size);
        if (block == nullptr) {
            out->clear();
            return false;
        }
        block->used = ++source->clock;
        uint64_t start = index * VIEW_BLOCK_SIZE;
        uint64_t from = std::max(offset, start) - start;
        uint64_t to = std::min<uint64_t>(end - start, block->bytes.size());
        out->append(block->bytes, size_t(from), size_t(to - from));
    }
    return true;
}

int view_source_load(ViewSource* source, uint64_t first, uint64_t last) {
    for (uint64_t index = first; index <= last; index++) {
        uint64_t size = source->size.load();
        uint64_t start = index * VIEW_BLOCK_SIZE;
        if (start >= size)
            break;
        {
            std::lock_guard<std::mutex> hold(source->lock);
            if (cached_block(source, index, size) != nullptr)
                continue;
        }
        std::string bytes;
        size_t want = size_t(std::min<uint64_t>(VIEW_BLOCK_SIZE, size - start));
        int error = read_at(shown_fd(source), start, want, &bytes);
        if (error != 0)
            return error;
        if (bytes.size() < want) {
            // The file is shorter than it was: the end is where the read found it.
            source->shrank.store(true);
            source->size.store(start + bytes.size());
            if (!source->decoded.valid())
                source->file_size.store(start + bytes.size());
        }
        keep_block(source, index, std::move(bytes));
    }
    return 0;
}

int view_source_read(ViewSource* source, uint64_t offset, size_t length, std::string* out) {
    if (length == 0) {
        out->clear();
        return 0;
    }
    int error =
        view_source_load(source, offset / VIEW_BLOCK_SIZE, (offset + length - 1) / VIEW_BLOCK_SIZE);
    if (error != 0)
        return error;
    // The blocks just read may already have made way for others (a range wider than the
    // cache): read what is missing past it.
    if (!view_source_cached(source, offset, length, out))
        return view_source_read_direct(source, offset, length, out);
    return 0;
}

int view_source_read_direct(ViewSource* source, uint64_t offset, size_t length, std::string* out) {
    uint64_t size = source->size.load();
    if (offset >= size) {
        out->clear();
        return 0;
    }
    length = size_t(std::min<uint64_t>(length, size - offset));
    return read_at(shown_fd(source), offset, length, out);
}

void view_source_drop_cache(ViewSource* source) {
    std::lock_guard<std::mutex> hold(source->lock);
    source->blocks.clear();
}

ViewChange view_source_check(ViewSource* source, int dir_fd, const std::string& name) {
    struct stat open_now, named;
    if (fstat(source->file.get(), &open_now) != 0)
        return VIEW_CHANGE_REPLACED;
    if (fstatat(dir_fd, name.c_str(), &named, 0) != 0 || named.st_dev != source->device ||
        named.st_ino != source->inode)
        return VIEW_CHANGE_REPLACED;
    uint64_t before = source->file_size.load();
    uint64_t now = uint64_t(open_now.st_size);
    if (now == before)
        return source->shrank.load() ? VIEW_CHANGE_SHRANK : VIEW_CHANGE_NONE;
    source->file_size.store(now);
    if (!source->decoded.valid()) {
        source->size.store(now);
        if (now < before) {
            source->shrank.store(true);
            view_source_drop_cache(source);
        }
    }
    return now > before ? VIEW_CHANGE_GREW : VIEW_CHANGE_SHRANK;
}

int view_source_decode(ViewSource* source, const std::atomic<bool>* stop) {
    int error = 0;
    switch (source->format) {
    case VIEW_FORMAT_GZIP:
        error = decode_gzip(source, stop);
        break;
    case VIEW_FORMAT_XZ:
        error = decode_xz(source, stop);
        break;
    case VIEW_FORMAT_ZSTD:
        error = decode_zstd(source, stop);
        break;
    case VIEW_FORMAT_BZIP2:
        error = decode_bzip2(source, stop);
        break;
    case VIEW_FORMAT_UTF16LE:
    case VIEW_FORMAT_UTF16BE:
        error = decode_utf16(source, source->format == VIEW_FORMAT_UTF16BE, stop);
        break;
    case VIEW_FORMAT_ARCHIVE:
        error = list_archive(source, stop);
        break;
    default:
        break;
    }
    // A compressed tar archive is shown as its list of members, as a plain one is.
    if (source->format != VIEW_FORMAT_ARCHIVE && source->format != VIEW_FORMAT_UTF16LE &&
        source->format != VIEW_FORMAT_UTF16BE && !stopped(stop)) {
        std::string start;
        read_at(source->decoded.get(), 0, 512, &start);
        if (looks_like_tar(start) && archive_library().loaded) {
            source->size.store(0);
            view_source_drop_cache(source);
            if (ftruncate(source->decoded.get(), 0) == 0) {
                source->format = VIEW_FORMAT_ARCHIVE;
                error = list_archive(source, stop);
            }
        }
    }
    source->decode_error.store(error);
    source->complete.store(true);
    return error;
}

int view_source_count_lines(ViewSource* source, const std::atomic<bool>* stop) {
    std::string chunk;
    uint64_t offset = source->counted.load();
    uint64_t lines = 0;
    {
        std::lock_guard<std::mutex> hold(source->lock);
        source->lines_before.clear();
    }
    offset = 0;
    std::vector<uint64_t> found;
    while (!stopped(stop)) {
        uint64_t size = source->size.load();
        if (offset >= size) {
            if (source->complete.load() && offset >= source->size.load())
                break;
            usleep(COUNT_WAIT_MS * 1000);
            continue;
        }
        // Whole blocks only, but for the end of data that is complete.
        size_t want = size_t(std::min<uint64_t>(VIEW_SCAN_CHUNK, size - offset));
        if (want % VIEW_BLOCK_SIZE != 0 && !source->complete.load()) {
            want -= want % VIEW_BLOCK_SIZE;
            if (want == 0) {
                usleep(COUNT_WAIT_MS * 1000);
                continue;
            }
        }
        int error = read_at(shown_fd(source), offset, want, &chunk);
        if (error != 0)
            return error;
        if (chunk.empty())
            break;
        found.clear();
        for (size_t at = 0; at < chunk.size(); at += VIEW_BLOCK_SIZE) {
            found.push_back(lines);
            size_t end = std::min(chunk.size(), at + VIEW_BLOCK_SIZE);
            const char* p = chunk.data() + at;
            const char* stop_at = chunk.data() + end;
            while ((p = static_cast<const char*>(memchr(p, '\n', size_t(stop_at - p)))) !=
                   nullptr) {
                lines++;
                p++;
            }
        }
        {
            std::lock_guard<std::mutex> hold(source->lock);
            source->lines_before.insert(source->lines_before.end(), found.begin(), found.end());
        }
        offset += chunk.size();
        source->counted.store(offset);
    }
    if (!stopped(stop)) {
        std::lock_guard<std::mutex> hold(source->lock);
        source->lines_before.push_back(lines); // the lines of the whole file, after its end
        source->count_done.store(true);
    }
    return 0;
}

bool view_source_line_of(ViewSource* source, uint64_t offset, uint64_t* line) {
    if (offset > source->counted.load())
        return false;
    uint64_t index = offset / VIEW_BLOCK_SIZE;
    uint64_t start = index * VIEW_BLOCK_SIZE;
    uint64_t before;
    {
        std::lock_guard<std::mutex> hold(source->lock);
        if (index >= source->lines_before.size())
            return false;
        before = source->lines_before[index];
    }
    if (offset == start) {
        *line = before;
        return true;
    }
    std::string bytes;
    if (!view_source_cached(source, start, size_t(offset - start), &bytes) ||
        bytes.size() != offset - start)
        return false;
    *line = before + uint64_t(std::count(bytes.begin(), bytes.end(), '\n'));
    return true;
}

int view_source_offset_of_line(ViewSource* source, uint64_t line, uint64_t* offset) {
    if (line == 0) {
        *offset = 0;
        return 0;
    }
    uint64_t index;
    uint64_t before;
    {
        std::lock_guard<std::mutex> hold(source->lock);
        const std::vector<uint64_t>& counts = source->lines_before;
        // The last block with fewer than `line` line feeds before it holds the one that ends
        // line - 1.
        auto after = std::lower_bound(counts.begin(), counts.end(), line);
        if (after == counts.begin())
            return EAGAIN;
        if (after == counts.end())
            return source->count_done.load() ? ERANGE : EAGAIN;
        index = uint64_t(after - counts.begin()) - 1;
        before = counts[index];
    }
    std::string bytes;
    int error = view_source_read(source, index * VIEW_BLOCK_SIZE, VIEW_BLOCK_SIZE, &bytes);
    if (error != 0)
        return error;
    for (size_t at = 0; at < bytes.size(); at++) {
        if (bytes[at] == '\n' && ++before == line) {
            *offset = index * VIEW_BLOCK_SIZE + at + 1;
            return 0;
        }
    }
    return ERANGE;
}
