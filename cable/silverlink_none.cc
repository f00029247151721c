// A build without libusb: the SilverLink is not served here (on Windows,
// the web page serves it through WebUSB).
#include "cable/silverlink.h"

namespace cable {

failure open_silverlink(port* p) {
    p->error = 0;
    return failure::no_usb;
}

bool usb_write(port*, const std::uint8_t*, std::size_t, std::uint32_t) { return false; }

bool usb_read(port*, std::uint8_t*, std::size_t, std::uint32_t, std::size_t* got) {
    *got = 0;
    return false;
}

void usb_close(port*) {}

} // namespace cable
