// Fuzzing the key decoder: any bytes decode to the end, each step taking at least one
// byte and never more than the buffer holds, with and without the "no more bytes" flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/key_decode.h"

// Decodes the whole buffer the way read_key does: a sequence that needs more bytes is
// decided with the no-more-bytes flag, as after the Esc wait.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    for (int linux_console = 0; linux_console < 2; linux_console++) {
        size_t offset = 0;
        while (offset < size) {
            KeyDecodeOptions options;
            options.linux_console = linux_console != 0;
            KeyEvent event;
            size_t consumed = 0;
            KeyDecodeStatus status =
                key_decode(bytes + offset, size - offset, options, &event, &consumed);
            if (status == KEY_DECODE_NEED_MORE) {
                if (consumed != 0)
                    abort();
                options.no_more_bytes = true;
                status = key_decode(bytes + offset, size - offset, options, &event, &consumed);
                if (status == KEY_DECODE_NEED_MORE)
                    abort(); // with no more bytes coming every buffer must be decided
            }
            if (consumed == 0 || consumed > size - offset)
                abort();
            if (status == KEY_DECODE_MATCHED && event.type == KEY_EVENT_KEY &&
                (event.scan < 0 || event.scan > 255 || event.ch < -128 || event.ch > 127))
                abort();
            offset += consumed;
        }
    }
    return 0;
}
