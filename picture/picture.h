// The calculator's screen as a PNG picture, in memory: each pixel a
// square of scale × scale, dark pixels dark on the screen's light ground.
// One source per platform makes it with the system's own well-kept
// encoder (libpng; on Windows the Windows Imaging Component); a build
// with neither says so.
#ifndef PICTURE_PICTURE_H
#define PICTURE_PICTURE_H

#include <cstddef>
#include <cstdint>

namespace picture {

// 128 × 64 pixels as 512 × 256: large enough to read in a forum post.
constexpr unsigned screen_scale = 4;
// The screen's ground and its dark pixels, as the LCD shows them.
constexpr std::uint8_t light[3] = {0xC8, 0xD2, 0xB4};
constexpr std::uint8_t dark[3] = {0x1C, 0x24, 0x1C};

// Whether the pixel at column x of row y is dark, in a picture of rows of
// width / 8 bytes, the leftmost pixel in the top bit, a set bit dark.
inline bool dark_at(const std::uint8_t* bits, unsigned width, unsigned x, unsigned y) {
    return (bits[y * (width / 8) + x / 8] >> (7 - x % 8)) & 1;
}

// False when this build has no PNG encoder.
bool available();

// The PNG of a picture of width × height pixels, rows of width / 8 bytes,
// the leftmost pixel in the top bit, a set bit dark. Its bytes go into
// *png (to be given back with release), their number into *size; false
// when no memory is left or the encoder failed.
bool png_of(const std::uint8_t* bits, unsigned width, unsigned height, unsigned scale,
            std::uint8_t** png, std::size_t* size);
void release(std::uint8_t* png);

} // namespace picture

#endif
