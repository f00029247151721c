#include "korbolink/report.h"

#include <cstdio>
#include <cstring>

#include "korbolink/words.h"
#include "platform/platform.h"

namespace report {

namespace {

constexpr std::uint64_t redraw_ms = 100;
constexpr int bar_width = 24;

void say(const char* line) { platform::error_line("korbolink: ", line); }

void draw_bar(progress* bar, const tilink::engine& e, std::uint64_t now) {
    char line[160];
    if (e.progress_total == 0) {
        std::snprintf(line, sizeof line, "\r  waiting for the calculator ...");
        platform::error_text(line);
        return;
    }
    if (bar->data_started_ms == 0 && e.progress_done > 0)
        bar->data_started_ms = now;
    std::size_t done = e.progress_done, total = e.progress_total;
    char cells[bar_width + 1];
    int full = static_cast<int>(done * bar_width / total);
    for (int i = 0; i < bar_width; ++i)
        cells[i] = i < full ? '#' : '-';
    cells[bar_width] = '\0';
    double seconds = bar->data_started_ms ? (now - bar->data_started_ms) / 1000.0 : 0;
    double rate = seconds > 0.5 ? done / seconds : 0;
    char done_text[32], total_text[32], left[32] = "";
    words::with_commas(done, done_text, sizeof done_text);
    words::with_commas(total, total_text, sizeof total_text);
    if (rate > 0) {
        unsigned remaining = static_cast<unsigned>((total - done) / rate);
        std::snprintf(left, sizeof left, "  %u:%02u left", remaining / 60, remaining % 60);
    }
    std::snprintf(line, sizeof line, "\r  [%s] %s of %s bytes  %3u%%  %.1f KB/s%s  ", cells,
                  done_text, total_text, static_cast<unsigned>(done * 100 / total),
                  rate / 1000, left);
    platform::error_text(line);
}

} // namespace

progress start_progress() {
    progress bar = {};
    bar.terminal = platform::error_is_terminal();
    return bar;
}

void draw(progress* bar, const tilink::engine& e, bool final) {
    if (!bar->terminal)
        return;
    std::uint64_t now = cable::now_ms();
    if (final) {
        if (bar->shown)
            platform::error_text("\r\033[K");
        return;
    }
    if (bar->shown && now - bar->drawn_ms < redraw_ms)
        return;
    bar->shown = true;
    bar->drawn_ms = now;
    draw_bar(bar, e, now);
}

void cable_failure(cable::failure f, const char* device, int error) {
    char line[512];
    const char* d = device != nullptr ? device : "";
    switch (f) {
    case cable::failure::no_device:
        std::snprintf(line, sizeof line,
                      "no serial port '%s': name the port of the gray cable (such as "
                      "/dev/ttyS0 or /dev/ttyUSB0; COM1 on Windows)", d);
        break;
    case cable::failure::not_serial:
        std::snprintf(line, sizeof line, "'%s' is not a serial port", d);
        break;
    case cable::failure::no_silverlink:
        std::snprintf(line, sizeof line,
                      "no SilverLink found: plug it in, or name the serial port of a gray "
                      "cable with --device");
        break;
    case cable::failure::no_permission:
        if (device != nullptr)
            std::snprintf(line, sizeof line,
                          "no permission to open '%s': add yourself to its group (on Debian: "
                          "adduser $USER dialout) and log in again", d);
        else
            std::snprintf(line, sizeof line,
                          "no permission to open the SilverLink: install the udev rule that "
                          "comes with korbolink (see the README), then plug the cable in "
                          "again; on Windows, the vendor's driver holds it: use the web page");
        break;
    case cable::failure::busy:
        std::snprintf(line, sizeof line, "%s%s%s is in use by another program",
                      device != nullptr ? "'" : "", device != nullptr ? d : "the SilverLink",
                      device != nullptr ? "'" : "");
        break;
    case cable::failure::no_usb:
        std::snprintf(line, sizeof line,
                      "this build has no SilverLink support: name a serial port with "
                      "--device, or send from the web page, which reaches the SilverLink "
                      "through the browser");
        break;
    default:
        std::snprintf(line, sizeof line, "cannot open %s%s%s (error %d)",
                      device != nullptr ? "'" : "", device != nullptr ? d : "the SilverLink",
                      device != nullptr ? "'" : "", error);
    }
    say(line);
}

void unreadable(const char* path, int dos_error) {
    char line[512];
    std::snprintf(line, sizeof line, "cannot read '%s' (error %03d)", path, dos_error);
    say(line);
}

void unwritable(const char* path, int dos_error) {
    char line[512];
    std::snprintf(line, sizeof line, "cannot write '%s' (error %03d)", path, dos_error);
    say(line);
}

void file_refused(const char* path, varfile::fault f, const std::uint8_t* file,
                  std::size_t size) {
    char reason[256], line[768];
    words::fault_text(f, file, size, reason, sizeof reason);
    std::snprintf(line, sizeof line, "'%s' is refused: %s", path, reason);
    say(line);
}

int status_of(tilink::ending how) {
    switch (how) {
    case tilink::ending::done:
        return status_done;
    case tilink::ending::calculator_exit:
    case tilink::ending::calculator_skip:
    case tilink::ending::calculator_memory:
    case tilink::ending::calculator_refused:
    case tilink::ending::checksum_errors:
        return status_refused;
    case tilink::ending::not_a_string:
        return status_file;
    default:
        return status_link;
    }
}

int ending(const tilink::engine& e, unsigned timeout_s, const char* written_to) {
    char line[512];
    words::ending_text(e, timeout_s, written_to, line, sizeof line);
    say(line);
    return status_of(tilink::outcome(e));
}

} // namespace report
