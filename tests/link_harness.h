// Runs a link host (korbolink, or libticalcs2 as the reference) against
// the scripted calculator: at the far end of a pseudo-terminal, as a gray
// cable on a serial port, or behind the libusb stand-in, as a SilverLink.
// The far end takes the calculator's pace and deafness from its script.
#ifndef TESTS_LINK_HARNESS_H
#define TESTS_LINK_HARNESS_H

#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

#include "tests/calculator.h"
#include "tests/harness.h"

namespace link_harness {

enum class cable { gray, silverlink };

struct linked {
    harness::result run;
    calculator::state calc;
    // The serial port's settings once the program had set it up.
    bool port_seen = false;
    struct termios port_mode = {};
    // Bytes the calculator did not hear (it was deaf then).
    std::size_t unheard = 0;
    // The longest the program took to answer the calculator's data (from
    // the calculator's data packet to the program's next byte).
    std::uint64_t slowest_data_reply_ms = 0;
};

// Runs program with args, "{device}" in them replaced by the serial
// port's name (gray cable), while the calculator plays its script. On a
// SilverLink run the program is started with the libusb stand-in, with
// the extra settings in how.environment (KORBO_USB_...). noise is written
// to the port before the program opens it.
linked run(cable c, const std::string& program, const std::vector<std::string>& args,
           const calculator::script& script, harness::options how = harness::options(),
           const std::string& noise = "");

} // namespace link_harness

#endif
