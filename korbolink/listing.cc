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

int ports(const command_line&) {
    static cable::found_port found[256];
    std::size_t count = cable::list(found, sizeof found / sizeof found[0]);
    int printed = platform::dos_ok;
    for (std::size_t i = 0; i < count && printed == platform::dos_ok; ++i) {
        char line[512];
        if (found[i].name[0] != '\0')
            std::snprintf(line, sizeof line, "%-14.63s %.159s", found[i].name,
                          found[i].description);
        else
            std::snprintf(line, sizeof line, "%-14s %.159s: korbolink uses it when no --device is "
                                             "given", "(no --device)", found[i].description);
        printed = platform::output_line(line);
    }
    if (printed != platform::dos_ok)
        return platform::unwritten_output("korbolink", printed);
    if (count == 0)
        say("no serial port and no SilverLink found: plug the cable in (the gray cable needs a "
            "serial port or a USB-serial adapter)");
    return transfer::status_done;
}

} // namespace korbolink
