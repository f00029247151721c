// The choice of cable, made once: each call goes to the source of the
// port's own cable. A new cable is a new value of cable::kind, which the
// build refuses until every switch here names it.
#include "cable/cable.h"

#include <cstdio>

namespace cable {

failure open(kind k, const char* device, port* p) {
    switch (k) {
    case kind::gray:
        return serial_open(device, p);
    case kind::silverlink:
        return silverlink_open(p);
    }
    return failure::other;
}

bool write(port* p, const std::uint8_t* bytes, std::size_t count, std::uint32_t wait_ms) {
    switch (p->kind) {
    case kind::gray:
        return serial_write(p, bytes, count, wait_ms);
    case kind::silverlink:
        return silverlink_write(p, bytes, count, wait_ms);
    }
    return false;
}

bool read(port* p, std::uint8_t* buffer, std::size_t size, std::uint32_t wait_ms,
          std::size_t* got) {
    switch (p->kind) {
    case kind::gray:
        return serial_read(p, buffer, size, wait_ms, got);
    case kind::silverlink:
        return silverlink_read(p, buffer, size, wait_ms, got);
    }
    *got = 0;
    return false;
}

bool close(port* p) {
    switch (p->kind) {
    case kind::gray:
        return serial_close(p);
    case kind::silverlink:
        return silverlink_close(p);
    }
    return false;
}

void error_text(const port& p, char* out, std::size_t room) {
    if (p.error == 0) {
        std::snprintf(out, room, "%s", "");
        return;
    }
    switch (p.kind) {
    case kind::gray:
        serial_error_text(p.error, out, room);
        return;
    case kind::silverlink:
        silverlink_error_text(p.error, out, room);
        return;
    }
}

std::size_t list(found_port* ports, std::size_t room) {
    std::size_t count = serial_list(ports, room);
    return count + silverlink_list(ports + count, room - count);
}

} // namespace cable
