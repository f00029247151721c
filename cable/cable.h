// The cables to a calculator: the gray serial cable on a serial port, and
// the SilverLink on USB. Both only move bytes; the link engine decides
// what they mean. One source per platform implements the serial port,
// and one, through libusb, the SilverLink.
#ifndef CABLE_CABLE_H
#define CABLE_CABLE_H

#include <cstddef>
#include <cstdint>

namespace cable {

// The SilverLink's USB ids and endpoints.
constexpr std::uint16_t silverlink_vendor = 0x0451;
constexpr std::uint16_t silverlink_product = 0xE001;
constexpr int silverlink_configuration = 1;
constexpr int silverlink_interface = 0;
constexpr std::uint8_t silverlink_out = 0x02;
constexpr std::uint8_t silverlink_in = 0x81;
constexpr std::size_t silverlink_packet = 32;
// The gray cable's serial line: 9600 baud, 8 data bits, no parity, 1 stop bit.
constexpr unsigned gray_baud = 9600;

enum class failure : std::uint8_t {
    none,
    // The named device, or any SilverLink, is not there.
    no_device,
    no_silverlink,
    // It is there, but is no serial port.
    not_serial,
    // The user may not open it (no udev rule, not in the dialout group).
    no_permission,
    // Another program holds it (or, on Windows, the vendor's driver).
    busy,
    // This build has no USB support.
    no_usb,
    other,
};

struct port {
    bool usb;
    // The serial port's descriptor or HANDLE.
    std::intptr_t handle;
    // libusb's context and device handle.
    void* usb_context;
    void* usb_device;
    std::size_t packet_size;
    // What the last USB read brought beyond what was asked for.
    std::uint8_t buffer[512];
    std::size_t buffered;
    // The system's error code of the last failure, for the message.
    int error;
};

failure open_serial(const char* path, port* p);
failure open_silverlink(port* p);

// Writes all count bytes, waiting up to wait_ms for the cable to take
// them; false when it would not, or has gone.
bool write(port* p, const std::uint8_t* bytes, std::size_t count, std::uint32_t wait_ms);
// Waits up to wait_ms for bytes and takes what is there, up to size;
// *got is 0 when the time ran out. False when the cable has gone.
bool read(port* p, std::uint8_t* buffer, std::size_t size, std::uint32_t wait_ms,
          std::size_t* got);
void close(port* p);

// A clock that only goes forward, in milliseconds.
std::uint64_t now_ms();

} // namespace cable

#endif
