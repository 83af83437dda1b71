// Fuzzes the settings parser: the input is parsed as one line, then read as a whole file
// in pieces, with every setting and message kept in memory instead of shown.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    config_set_defaults();
    config_report = ConfigReport{};
    parse_config_line(std::string_view(reinterpret_cast<const char*>(data), size));

    config_set_defaults();
    config_report.messages.clear();
    int fd = memfd_create("qz.ini", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) == 0)
        config_read_file(fd);
    close(fd);
    // Every piece is at most 98 characters, so no key in a message can be longer.
    for (const std::string& message : config_report.messages)
        if (message.size() > 98 + 60)
            __builtin_trap();
    return 0;
}
