// The gray cable on a POSIX serial port: the tty raw at 9600 baud, 8 data
// bits, no parity, 1 stop bit, no flow control. The port is opened
// without waiting for a carrier and read and written without blocking,
// so that every wait has its limit.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "cable/silverlink.h"

namespace cable {

namespace {

int fd_of(const port& p) { return static_cast<int>(p.handle); }

failure open_failure(int code) {
    switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return failure::no_device;
    case EACCES:
    case EPERM:
        return failure::no_permission;
    case EBUSY:
        return failure::busy;
    default:
        return failure::other;
    }
}

bool raw_line(int fd) {
    struct termios mode;
    if (::tcgetattr(fd, &mode) != 0)
        return false;
    ::cfmakeraw(&mode);
    mode.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    mode.c_cflag |= CS8 | CLOCAL | CREAD;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    ::cfsetispeed(&mode, B9600);
    ::cfsetospeed(&mode, B9600);
    if (::tcsetattr(fd, TCSANOW, &mode) != 0)
        return false;
    // Whatever was waiting on the line belongs to no transfer of ours.
    ::tcflush(fd, TCIOFLUSH);
    return true;
}

// Waits up to wait_ms for the port to be ready for events; false when the
// time ran out, with *gone set when the port hung up or failed.
bool wait_for(int fd, short events, std::uint32_t wait_ms, bool* gone) {
    struct pollfd one = {fd, events, 0};
    int ready;
    do {
        ready = ::poll(&one, 1, static_cast<int>(wait_ms));
    } while (ready < 0 && errno == EINTR);
    *gone = ready < 0 || (one.revents & (POLLERR | POLLNVAL)) != 0 ||
            ((one.revents & POLLHUP) != 0 && (one.revents & POLLIN) == 0);
    return ready > 0 && !*gone;
}

} // namespace

failure open_serial(const char* path, port* p) {
    *p = {};
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        p->error = errno;
        return open_failure(errno);
    }
    if (!::isatty(fd) || !raw_line(fd)) {
        p->error = errno;
        ::close(fd);
        return failure::not_serial;
    }
    p->handle = fd;
    return failure::none;
}

bool write(port* p, const std::uint8_t* bytes, std::size_t count, std::uint32_t wait_ms) {
    if (p->usb)
        return usb_write(p, bytes, count, wait_ms);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_of(*p), bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        bool gone = false;
        if (!wait_for(fd_of(*p), POLLOUT, wait_ms, &gone))
            return false;
    }
    return true;
}

bool read(port* p, std::uint8_t* buffer, std::size_t size, std::uint32_t wait_ms,
          std::size_t* got) {
    if (p->usb)
        return usb_read(p, buffer, size, wait_ms, got);
    *got = 0;
    bool gone = false;
    if (!wait_for(fd_of(*p), POLLIN, wait_ms, &gone))
        return !gone;
    ssize_t n;
    do {
        n = ::read(fd_of(*p), buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN;
    // Ready to read and nothing there: the line hung up.
    if (n == 0)
        return false;
    *got = static_cast<std::size_t>(n);
    return true;
}

void close(port* p) {
    if (p->usb) {
        usb_close(p);
        return;
    }
    // What is still in the output buffer goes out first, for a moment.
    ::tcdrain(fd_of(*p));
    ::close(fd_of(*p));
}

std::uint64_t now_ms() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 +
           static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

} // namespace cable
