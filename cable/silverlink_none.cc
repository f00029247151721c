// A build without libusb (Windows, the static cross builds): the
// SilverLink is not served here; on Windows, the web page serves it
// through WebUSB.
#include <cstdio>

#include "cable/cable.h"

namespace cable {

failure silverlink_open(port* p) {
    *p = {};
    p->kind = kind::silverlink;
    return failure::no_usb;
}

bool silverlink_write(port*, const std::uint8_t*, std::size_t, std::uint32_t) { return false; }

bool silverlink_read(port*, std::uint8_t*, std::size_t, std::uint32_t, std::size_t* got) {
    *got = 0;
    return false;
}

bool silverlink_close(port*) { return true; }

void silverlink_error_text(int error, char* out, std::size_t room) {
    std::snprintf(out, room, "error %d", error);
}

std::size_t silverlink_list(found_port*, std::size_t) { return 0; }

} // namespace cable
