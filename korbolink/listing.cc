// korbolink list and korbolink ports: what a TI-86 holds, asked for
// silently, and the cables this computer has. What they find goes to
// standard output, one line each, so that it can be kept or searched.
#include <cstdio>
#include <cstring>

#include "cable/port.h"
#include "korbolink/korbolink.h"
#include "korbolink/report.h"
#include "platform/platform.h"

namespace korbolink {

// One variable of the list: its name, its kind and its size.
int print_entry(const tilink::engine* e, const tilink::variable& v) {
    char name[4 * tilink::largest_name + 1], type[64], size[32], line[256];
    transfer::printable(v.name, v.name_length, name);
    transfer::type_words(tilink::model_of(e)->id, v.type, type, sizeof type);
    transfer::with_commas(tilink::shown_size(v.type, v.data_length), size, sizeof size);
    std::snprintf(line, sizeof line, "%-10s %-38s %8s bytes", name, type, size);
    return platform::output_line(line);
}

int list(const command_line& c) {
    if (!c.model->answers_requests) {
        char line[256];
        std::snprintf(line, sizeof line, "a TI-%u cannot list its variables over the link: its "
                                         "own LINK SEND menu (2nd LINK, then SEND) shows them",
                      c.model->number);
        say(line);
        return transfer::status_usage;
    }
    job j = {};
    j.printed = platform::dos_ok;
    return run_link(c, &j);
}

namespace {

// The cables of this computer, each serial port probed for a gray cable.
cable::found_port found[256];
cable::probed probes[256];

std::size_t look_for_cables() {
    std::size_t count = cable::list(found, sizeof found / sizeof found[0]);
    for (std::size_t i = 0; i < count; ++i)
        probes[i] = found[i].name[0] != '\0' ? cable::probe_gray(found[i].name)
                                             : cable::probed::cannot_tell;
    return count;
}

// One cable, as a line: its name for --device and what it is.
void cable_line(std::size_t i, char* line, std::size_t room) {
    if (found[i].name[0] == '\0') {
        std::snprintf(line, room, "%-14s %.159s: korbolink uses it when no --device is given",
                      "(no --device)", found[i].description);
        return;
    }
    std::snprintf(line, room, "%-14.63s %.159s%s", found[i].name, found[i].description,
                  probes[i] == cable::probed::gray_cable ? ": gray cable found" : "");
}

} // namespace

int ports(const command_line&) {
    std::size_t count = look_for_cables();
    bool silverlink = false;
    int printed = platform::dos_ok;
    for (std::size_t i = 0; i < count && printed == platform::dos_ok; ++i) {
        char line[512];
        cable_line(i, line, sizeof line);
        silverlink = silverlink || found[i].name[0] == '\0';
        printed = platform::output_line(line);
    }
    if (printed == platform::dos_ok && !silverlink)
        printed = platform::output_line(cable::reaches_silverlink()
                                            ? "(no --device)  no SilverLink is plugged in"
                                            : "(no --device)  this build reaches no SilverLink: "
                                              "the web page korbo.html does, in Chrome or Edge");
    if (printed != platform::dos_ok)
        return platform::unwritten_output("korbolink", printed);
    if (count == 0)
        say("no serial port and no SilverLink found: plug the cable in (the gray cable needs a "
            "serial port or a USB-serial adapter)");
    return transfer::status_done;
}

const char* find_gray_cable(cable::result why) {
    std::size_t count = look_for_cables(), answering = 0, at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (probes[i] == cable::probed::gray_cable) {
            ++answering;
            at = i;
        }
    }
    const char* none = why == cable::result::no_usb ? "this build reaches no SilverLink"
                                                    : "no SilverLink is plugged in";
    char line[512];
    if (answering == 1) {
        std::snprintf(line, sizeof line, "%s: korbolink uses the gray cable that answers on %s",
                      none, found[at].name);
        say(line);
        return found[at].name;
    }
    if (answering == 0)
        std::snprintf(line, sizeof line, "%s, and no gray cable answers on a serial port of this "
                                         "computer: plug the cable in, or name its port with "
                                         "--device", none);
    else
        std::snprintf(line, sizeof line, "%s, and gray cables answer on %zu serial ports: name "
                                         "the one to use with --device", none, answering);
    say(line);
    for (std::size_t i = 0; i < count; ++i) {
        if (found[i].name[0] == '\0' || (answering > 0 && probes[i] != cable::probed::gray_cable))
            continue;
        char port[560];
        cable_line(i, line, sizeof line);
        std::snprintf(port, sizeof port, "  %s", line);
        say(port);
    }
    return nullptr;
}

} // namespace korbolink
