// The SilverLink half of the cables, behind cable.h: through libusb where
// the build has it (silverlink_usb.cc), refused where it has not
// (silverlink_none.cc).
#ifndef CABLE_SILVERLINK_H
#define CABLE_SILVERLINK_H

#include "cable/cable.h"

namespace cable {

bool usb_write(port* p, const std::uint8_t* bytes, std::size_t count, std::uint32_t wait_ms);
bool usb_read(port* p, std::uint8_t* buffer, std::size_t size, std::uint32_t wait_ms,
              std::size_t* got);
void usb_close(port* p);

} // namespace cable

#endif
