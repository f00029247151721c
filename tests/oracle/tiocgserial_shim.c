/*
 * For libticables2 only: its gray-cable driver asks the port for its
 * serial settings (TIOCGSERIAL), which a pseudo-terminal does not answer.
 * Preloaded, this answers for it as a plain 16550A port would, and
 * lets every other request through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == TIOCGSERIAL) {
        struct serial_struct* settings = argument;
        memset(settings, 0, sizeof *settings);
        settings->type = PORT_16550A;
        settings->port = 0x3F8;
        settings->irq = 4;
        settings->baud_base = 115200;
        return 0;
    }
    if (request == TIOCSSERIAL)
        return 0;
    if (real == NULL)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, argument);
}
