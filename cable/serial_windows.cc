// The gray cable on a Windows serial port (COM1, COM2, ...) through the
// Win32 serial API: 9600 baud, 8 data bits, no parity, 1 stop bit, no
// flow control. A read returns as soon as a byte is there, or when its
// wait is over.
#include <cstdio>
#include <cstring>
#include <windows.h>

#include "cable/silverlink.h"

namespace cable {

namespace {

HANDLE handle_of(const port& p) { return reinterpret_cast<HANDLE>(p.handle); }

failure open_failure(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return failure::no_device;
    case ERROR_ACCESS_DENIED:
        return failure::busy;
    default:
        return failure::other;
    }
}

bool set_line(HANDLE h) {
    DCB line = {};
    line.DCBlength = sizeof line;
    if (!GetCommState(h, &line))
        return false;
    line.BaudRate = gray_baud;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    if (!SetCommState(h, &line))
        return false;
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

// Each read and write waits as long as asked, and no longer.
void set_waits(HANDLE h, std::uint32_t wait_ms) {
    COMMTIMEOUTS waits = {};
    waits.ReadIntervalTimeout = MAXDWORD;
    waits.ReadTotalTimeoutMultiplier = MAXDWORD;
    waits.ReadTotalTimeoutConstant = wait_ms > 0 ? wait_ms : 1;
    waits.WriteTotalTimeoutConstant = wait_ms;
    SetCommTimeouts(h, &waits);
}

} // namespace

failure open_serial(const char* path, port* p) {
    *p = {};
    // COM10 and above are reached only as \\.\COM10.
    char device[512];
    if (std::strncmp(path, "\\\\.\\", 4) == 0)
        std::snprintf(device, sizeof device, "%s", path);
    else
        std::snprintf(device, sizeof device, "\\\\.\\%s", path);
    wchar_t wide[512];
    if (MultiByteToWideChar(CP_UTF8, 0, device, -1, wide, 512) == 0)
        return failure::no_device;
    HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        p->error = static_cast<int>(GetLastError());
        return open_failure(GetLastError());
    }
    if (GetFileType(h) != FILE_TYPE_CHAR || !set_line(h)) {
        p->error = static_cast<int>(GetLastError());
        CloseHandle(h);
        return failure::not_serial;
    }
    p->handle = reinterpret_cast<std::intptr_t>(h);
    return failure::none;
}

bool write(port* p, const std::uint8_t* bytes, std::size_t count, std::uint32_t wait_ms) {
    if (p->usb)
        return usb_write(p, bytes, count, wait_ms);
    set_waits(handle_of(*p), wait_ms);
    std::size_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(handle_of(*p), bytes + done, static_cast<DWORD>(count - done), &n,
                       nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

bool read(port* p, std::uint8_t* buffer, std::size_t size, std::uint32_t wait_ms,
          std::size_t* got) {
    if (p->usb)
        return usb_read(p, buffer, size, wait_ms, got);
    *got = 0;
    set_waits(handle_of(*p), wait_ms);
    DWORD n = 0;
    if (!ReadFile(handle_of(*p), buffer, static_cast<DWORD>(size), &n, nullptr))
        return false;
    *got = n;
    return true;
}

void close(port* p) {
    if (p->usb) {
        usb_close(p);
        return;
    }
    FlushFileBuffers(handle_of(*p));
    CloseHandle(handle_of(*p));
}

std::uint64_t now_ms() { return GetTickCount64(); }

} // namespace cable
