// A build without a PNG encoder (the static cross builds): no picture.
#include "picture/picture.h"

namespace picture {

bool available() { return false; }

bool png_of(const std::uint8_t*, unsigned, unsigned, unsigned, std::uint8_t**, std::size_t*) {
    return false;
}

void release(std::uint8_t*) {}

} // namespace picture
