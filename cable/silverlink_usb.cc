// The SilverLink through libusb-1.0: configuration 1, interface 0, bulk
// OUT 0x02 and bulk IN 0x81. The cable hands over what the calculator
// sent in USB packets of its endpoint's size (32 bytes), so a read asks
// for a whole packet and keeps what the caller had no room for.
#include <cstring>
#include <libusb-1.0/libusb.h>

#include "cable/silverlink.h"

namespace cable {

namespace {

libusb_device_handle* handle_of(const port& p) {
    return static_cast<libusb_device_handle*>(p.usb_device);
}

failure usb_failure(int code) {
    switch (code) {
    case LIBUSB_ERROR_ACCESS:
        return failure::no_permission;
    case LIBUSB_ERROR_BUSY:
        return failure::busy;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return failure::no_silverlink;
    default:
        return failure::other;
    }
}

// The first SilverLink on the bus, opened; null with *code when there is
// none or it cannot be opened.
libusb_device_handle* open_first(libusb_context* context, int* code) {
    libusb_device** devices = nullptr;
    ssize_t count = libusb_get_device_list(context, &devices);
    *code = count < 0 ? static_cast<int>(count) : LIBUSB_ERROR_NOT_FOUND;
    libusb_device_handle* opened = nullptr;
    for (ssize_t i = 0; i < count && opened == nullptr; ++i) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(devices[i], &d) != 0 || d.idVendor != silverlink_vendor ||
            d.idProduct != silverlink_product)
            continue;
        *code = libusb_open(devices[i], &opened);
        if (*code != 0)
            opened = nullptr;
    }
    if (count >= 0)
        libusb_free_device_list(devices, 1);
    return opened;
}

// Configuration 1, interface 0, and the IN endpoint's packet size.
int claim(port* p) {
    libusb_device_handle* h = handle_of(*p);
    int configuration = 0;
    int code = libusb_get_configuration(h, &configuration);
    if (code == 0 && configuration != silverlink_configuration)
        code = libusb_set_configuration(h, silverlink_configuration);
    if (code == 0)
        code = libusb_claim_interface(h, silverlink_interface);
    int size = libusb_get_max_packet_size(libusb_get_device(h), silverlink_in);
    p->packet_size = size > 0 && static_cast<std::size_t>(size) <= sizeof p->buffer
                         ? static_cast<std::size_t>(size)
                         : silverlink_packet;
    return code;
}

} // namespace

failure open_silverlink(port* p) {
    *p = {};
    libusb_context* context = nullptr;
    int code = libusb_init(&context);
    if (code != 0) {
        p->error = code;
        return failure::other;
    }
    p->usb_context = context;
    p->usb_device = open_first(context, &code);
    if (p->usb_device != nullptr)
        code = claim(p);
    if (code != 0) {
        if (p->usb_device != nullptr)
            libusb_close(handle_of(*p));
        libusb_exit(context);
        p->error = code;
        return usb_failure(code);
    }
    p->usb = true;
    return failure::none;
}

bool usb_write(port* p, const std::uint8_t* bytes, std::size_t count, std::uint32_t wait_ms) {
    std::size_t done = 0;
    while (done < count) {
        int moved = 0;
        int length = static_cast<int>(count - done);
        int code = libusb_bulk_transfer(handle_of(*p), silverlink_out,
                                        const_cast<std::uint8_t*>(bytes + done), length, &moved,
                                        wait_ms);
        done += moved > 0 ? static_cast<std::size_t>(moved) : 0;
        if (code != 0 && done < count) {
            p->error = code;
            return false;
        }
    }
    return true;
}

bool usb_read(port* p, std::uint8_t* buffer, std::size_t size, std::uint32_t wait_ms,
              std::size_t* got) {
    *got = 0;
    if (p->buffered == 0) {
        int moved = 0;
        int code = libusb_bulk_transfer(handle_of(*p), silverlink_in, p->buffer,
                                        static_cast<int>(p->packet_size), &moved, wait_ms);
        if (code == LIBUSB_ERROR_TIMEOUT && moved <= 0)
            return true;
        if (code != 0 && code != LIBUSB_ERROR_TIMEOUT) {
            p->error = code;
            return false;
        }
        p->buffered = moved > 0 ? static_cast<std::size_t>(moved) : 0;
    }
    *got = size < p->buffered ? size : p->buffered;
    std::memcpy(buffer, p->buffer, *got);
    std::memmove(p->buffer, p->buffer + *got, p->buffered - *got);
    p->buffered -= *got;
    return true;
}

void usb_close(port* p) {
    libusb_release_interface(handle_of(*p), silverlink_interface);
    libusb_close(handle_of(*p));
    libusb_exit(static_cast<libusb_context*>(p->usb_context));
}

} // namespace cable
