#include "tests/link_harness.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace link_harness {

namespace {

// The far end of the cable, as the calculator sees it.
struct far_end {
    int fd = -1;
    // The pseudo-terminal's other end, held open by the test so that the
    // program's close is no hang-up for the calculator.
    int slave = -1;
    std::string device;
    // The listening socket of the libusb stand-in.
    int listener = -1;
    std::string socket_path;
    // Under Wine, the COM port's name in the prefix, leading to the
    // pseudo-terminal.
    std::string com_link;
};

// Under Wine a COM port is a link in the prefix's dosdevices folder; the
// first free number is taken, so that tests in parallel do not meet.
std::string windows_com_port(far_end* f) {
    std::string folder = harness::windows_prefix() + "/dosdevices/";
    for (int n = 10; n < 250; ++n) {
        std::string link = folder + "com" + std::to_string(n);
        if (symlink(f->device.c_str(), link.c_str()) == 0) {
            f->com_link = link;
            return "COM" + std::to_string(n);
        }
    }
    throw std::runtime_error("no free COM port in the Wine prefix");
}

far_end open_gray() {
    far_end f;
    if (openpty(&f.fd, &f.slave, nullptr, nullptr, nullptr) < 0)
        throw std::runtime_error("openpty");
    struct termios mode;
    tcgetattr(f.slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(f.slave, TCSANOW, &mode);
    f.device = ttyname(f.slave);
    return f;
}

far_end open_silverlink() {
    far_end f;
    f.socket_path = harness::process_scratch_directory() + "/usb-" + std::to_string(getpid()) +
                    "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&f) & 0xFFFF);
    f.listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", f.socket_path.c_str());
    unlink(f.socket_path.c_str());
    if (bind(f.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        listen(f.listener, 1) < 0)
        throw std::runtime_error("socket for the libusb stand-in");
    return f;
}

// The program has set the port up (korbolink and libticables both leave
// VMIN at 0); what the calculator says from now on is not flushed away.
bool port_ready(const far_end& f) {
    struct termios mode;
    return tcgetattr(f.slave, &mode) == 0 && mode.c_cc[VMIN] == 0;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Plays the calculator until the program has ended, and takes in what
// the program wrote just before it did.
void serve(far_end* f, calculator::state* calc, const std::atomic<bool>& ended,
           cable which) {
    bool started = false;
    for (bool last = false; !last;) {
        last = ended.load();
        if (which == cable::silverlink && f->fd < 0) {
            struct pollfd one = {f->listener, POLLIN, 0};
            if (poll(&one, 1, 20) > 0)
                f->fd = accept4(f->listener, nullptr, nullptr, SOCK_CLOEXEC);
            continue;
        }
        if (!started && (which == cable::silverlink || port_ready(*f))) {
            usleep(50000);
            started = true;
            write_all(f->fd, calculator::start(calc));
        }
        struct pollfd one = {f->fd, POLLIN, 0};
        if (poll(&one, 1, last ? 0 : 20) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(f->fd, buffer, sizeof buffer);
        if (n <= 0) {
            usleep(last ? 0 : 20000);
            continue;
        }
        // More may follow what was just read.
        last = false;
        std::string answer = calculator::feed(calc, std::string(buffer, static_cast<std::size_t>(n)));
        write_all(f->fd, answer);
        if (calc->gone) {
            // The cable goes: the program's end of it hangs up.
            close(f->fd);
            f->fd = -1;
            if (f->slave >= 0)
                close(f->slave);
            f->slave = -1;
            return;
        }
    }
}

} // namespace

linked run(cable which, const std::string& program, const std::vector<std::string>& args,
           const calculator::script& script, harness::options how) {
    far_end f = which == cable::gray ? open_gray() : open_silverlink();
    std::vector<std::string> arguments = args;
    std::string device = which == cable::gray && harness::windows() ? windows_com_port(&f)
                                                                     : f.device;
    for (std::string& a : arguments)
        if (a == "{device}")
            a = device;
    if (which == cable::silverlink) {
        for (const std::string& pair :
             harness::interposed(USB_STANDIN_PATH, "KORBO_USB_SOCKET=" + f.socket_path))
            how.environment.push_back(pair);
    }
    linked result;
    result.calc.script = script;
    std::atomic<bool> ended{false};
    std::thread host([&] {
        result.run = harness::run(program, arguments, how);
        ended = true;
    });
    serve(&f, &result.calc, ended, which);
    host.join();
    for (int fd : {f.fd, f.slave, f.listener})
        if (fd >= 0)
            close(fd);
    if (!f.socket_path.empty())
        unlink(f.socket_path.c_str());
    if (!f.com_link.empty())
        unlink(f.com_link.c_str());
    return result;
}

} // namespace link_harness
