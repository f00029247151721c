// The PNG made by libpng, into a growing block of memory: a two-colour
// palette picture of 1 bit a pixel.
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>

#include "picture/picture.h"

namespace picture {

namespace {

struct memory {
    std::uint8_t* bytes;
    std::size_t size;
    std::size_t room;
    bool failed;
};

void append(png_structp png, png_bytep data, png_size_t length) {
    memory* m = static_cast<memory*>(png_get_io_ptr(png));
    if (m->failed)
        return;
    if (m->size + length > m->room) {
        std::size_t room = (m->room + length) * 2;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(m->bytes, room));
        if (grown == nullptr) {
            m->failed = true;
            return;
        }
        m->bytes = grown;
        m->room = room;
    }
    std::memcpy(m->bytes + m->size, data, length);
    m->size += length;
}

void nothing_to_flush(png_structp) {}

// One row of the picture, each pixel of the screen's row scale times.
void widen_row(const std::uint8_t* bits, unsigned width, unsigned scale, std::uint8_t* row) {
    std::memset(row, 0, width * scale / 8 + 1);
    for (unsigned x = 0; x < width * scale; ++x)
        if (dark_at(bits, width, x / scale, 0))
            row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

} // namespace

bool available() { return true; }

bool png_of(const std::uint8_t* bits, unsigned width, unsigned height, unsigned scale,
            std::uint8_t** png, std::size_t* size) {
    // Static, so that its value holds after libpng's longjmp.
    static memory m;
    m = {nullptr, 0, 0, false};
    static std::uint8_t row[4096];
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
    if (info == nullptr || width * scale / 8 + 1 > sizeof row) {
        png_destroy_write_struct(&writer, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        std::free(m.bytes);
        return false;
    }
    png_set_write_fn(writer, &m, append, nothing_to_flush);
    png_set_IHDR(writer, info, width * scale, height * scale, 1, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{light[0], light[1], light[2]}, {dark[0], dark[1], dark[2]}};
    png_set_PLTE(writer, info, palette, 2);
    png_write_info(writer, info);
    for (unsigned y = 0; y < height * scale; ++y) {
        widen_row(bits + (y / scale) * (width / 8), width, scale, row);
        png_write_row(writer, row);
    }
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    if (m.failed) {
        std::free(m.bytes);
        return false;
    }
    *png = m.bytes;
    *size = m.size;
    return true;
}

void release(std::uint8_t* png) { std::free(png); }

} // namespace picture
