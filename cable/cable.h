// The cables to a calculator: the gray serial cable on a serial port, and
// the SilverLink on USB. They only move bytes; the link engine decides
// what they mean. cable.cc picks the cable's own source for each call:
// serial_posix.cc or serial_windows.cc for the gray cable, and
// silverlink_usb.cc (libusb) or silverlink_none.cc for the SilverLink.
#ifndef CABLE_CABLE_H
#define CABLE_CABLE_H

#include <cstddef>
#include <cstdint>

namespace cable {

enum class kind : std::uint8_t { gray, silverlink };

// The SilverLink's USB ids and endpoints.
constexpr std::uint16_t silverlink_vendor = 0x0451;
constexpr std::uint16_t silverlink_product = 0xE001;
constexpr int silverlink_configuration = 1;
constexpr int silverlink_interface = 0;
constexpr std::uint8_t silverlink_out = 0x02;
constexpr std::uint8_t silverlink_in = 0x81;
constexpr std::size_t silverlink_packet = 32;
// The gray cable's serial line: 9600 baud, 8 data bits, no parity, 1 stop
// bit, no flow control.
constexpr unsigned gray_baud = 9600;
constexpr unsigned gray_data_bits = 8;
// The gray cable draws its power from DTR and RTS; it is ready this long
// after they rise (the field's Windows driver waits as long).
constexpr unsigned gray_power_up_ms = 250;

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
    cable::kind kind;
    // The serial port's descriptor or HANDLE.
    std::intptr_t handle;
    // libusb's context and device handle.
    void* usb_context;
    void* usb_device;
    std::size_t packet_size;
    // What the last USB read brought beyond what was asked for.
    std::uint8_t buffer[512];
    std::size_t buffered;
    // The system's error code of the last failure (errno, GetLastError or
    // libusb's), for the message; 0 when the cable simply went away.
    int error;
};

// Opens the gray cable on the serial port named, or (device null) the
// first SilverLink, and holds it alone for the run.
failure open(kind k, const char* device, port* p);

// Writes all count bytes, waiting up to wait_ms for the cable to take
// them; false when it would not, or has gone.
bool write(port* p, const std::uint8_t* bytes, std::size_t count, std::uint32_t wait_ms);
// Waits up to wait_ms for bytes and takes what is there, up to size;
// *got is 0 when the time ran out. False when the cable has gone.
bool read(port* p, std::uint8_t* buffer, std::size_t size, std::uint32_t wait_ms,
          std::size_t* got);
// Gives the cable back; false with p->error set when the system reported
// a failure (what was written may not all have left).
bool close(port* p);

// What the system said of the last failure, or "" when it said nothing.
void error_text(const port& p, char* out, std::size_t room);

// A cable korbolink could use: its name for --device (empty for a
// SilverLink) and what it is.
struct found_port {
    char name[64];
    char description[160];
};
// The serial ports that exist, then the SilverLinks plugged in; up to
// room of them. Returns how many were found.
std::size_t list(found_port* ports, std::size_t room);

// Each cable's own source, behind the calls above.
failure serial_open(const char* device, port* p);
bool serial_write(port* p, const std::uint8_t* bytes, std::size_t count, std::uint32_t wait_ms);
bool serial_read(port* p, std::uint8_t* buffer, std::size_t size, std::uint32_t wait_ms,
                 std::size_t* got);
bool serial_close(port* p);
void serial_error_text(int error, char* out, std::size_t room);
std::size_t serial_list(found_port* ports, std::size_t room);

failure silverlink_open(port* p);
bool silverlink_write(port* p, const std::uint8_t* bytes, std::size_t count,
                      std::uint32_t wait_ms);
bool silverlink_read(port* p, std::uint8_t* buffer, std::size_t size, std::uint32_t wait_ms,
                     std::size_t* got);
bool silverlink_close(port* p);
void silverlink_error_text(int error, char* out, std::size_t room);
std::size_t silverlink_list(found_port* ports, std::size_t room);

} // namespace cable

#endif
