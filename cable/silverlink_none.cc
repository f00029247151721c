// A build without libusb (Windows, the static cross builds): the
// SilverLink is not served here; on Windows, the web page serves it
// through WebUSB.
#include <cstdio>

#include "cable/sources.h"

namespace cable {

result silverlink_open(port*) { return result::no_usb; }

result silverlink_write(port*, const std::uint8_t*, std::size_t, std::uint32_t, std::size_t*) {
    return result::gone;
}

result silverlink_read(port*, std::uint8_t*, std::size_t, std::uint32_t, std::size_t*) {
    return result::gone;
}

result silverlink_discard_output(port*) { return result::ok; }

result silverlink_close(port*) { return result::ok; }

void silverlink_error_text(int error, char* out, std::size_t room) {
    std::snprintf(out, room, "error %d", error);
}

std::size_t silverlink_list(found_port*, std::size_t) { return 0; }

bool silverlink_reached() { return false; }

} // namespace cable
