// The PNG made by the Windows Imaging Component into a stream in memory:
// a picture of 24 bits a pixel, each pixel the light or the dark colour.
#include <cstdlib>
#include <cstring>
#include <windows.h>
#include <wincodec.h>

#include "picture/picture.h"

namespace picture {

namespace {

// Gives a COM object back, once it is no longer needed.
template <typename T> void drop(T*& object) {
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

void paint(const std::uint8_t* bits, unsigned width, unsigned height, unsigned scale,
           std::uint8_t* pixels, unsigned stride) {
    for (unsigned y = 0; y < height * scale; ++y) {
        for (unsigned x = 0; x < width * scale; ++x) {
            const std::uint8_t* colour = dark_at(bits, width, x / scale, y / scale) ? dark : light;
            std::uint8_t* at = pixels + y * stride + x * 3;
            // The pixel format is blue, green, red.
            at[0] = colour[2];
            at[1] = colour[1];
            at[2] = colour[0];
        }
    }
}

bool encode(IWICImagingFactory* factory, IStream* stream, const std::uint8_t* pixels,
            unsigned w, unsigned h, unsigned stride) {
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    bool done = SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
                SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
                SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
                SUCCEEDED(frame->Initialize(nullptr)) && SUCCEEDED(frame->SetSize(w, h)) &&
                SUCCEEDED(frame->SetPixelFormat(&format)) &&
                IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
                SUCCEEDED(frame->WritePixels(h, stride, stride * h,
                                             const_cast<BYTE*>(pixels))) &&
                SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    drop(frame);
    drop(encoder);
    return done;
}

// The stream's bytes, copied out.
bool copy_out(IStream* stream, std::uint8_t** png, std::size_t* size) {
    HGLOBAL memory = nullptr;
    STATSTG about = {};
    if (FAILED(GetHGlobalFromStream(stream, &memory)) ||
        FAILED(stream->Stat(&about, STATFLAG_NONAME)))
        return false;
    std::size_t length = static_cast<std::size_t>(about.cbSize.QuadPart);
    void* bytes = GlobalLock(memory);
    *png = static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (bytes != nullptr && *png != nullptr)
        std::memcpy(*png, bytes, length);
    if (bytes != nullptr)
        GlobalUnlock(memory);
    *size = length;
    return bytes != nullptr && *png != nullptr;
}

} // namespace

bool available() { return true; }

bool png_of(const std::uint8_t* bits, unsigned width, unsigned height, unsigned scale,
            std::uint8_t** png, std::size_t* size) {
    unsigned w = width * scale, h = height * scale, stride = (w * 3 + 3) / 4 * 4;
    auto* pixels = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(stride) * h));
    if (pixels == nullptr)
        return false;
    paint(bits, width, height, scale, pixels, stride);
    HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    IStream* stream = nullptr;
    bool done = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IWICImagingFactory,
                                           reinterpret_cast<void**>(&factory))) &&
                SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
                encode(factory, stream, pixels, w, h, stride) && copy_out(stream, png, size);
    drop(stream);
    drop(factory);
    if (SUCCEEDED(started))
        CoUninitialize();
    std::free(pixels);
    return done;
}

void release(std::uint8_t* png) { std::free(png); }

} // namespace picture
