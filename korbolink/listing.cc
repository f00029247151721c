// korbolink list and korbolink ports: what a TI-86 holds, asked for
// silently, and the cables this computer has. What they find goes to
// standard output, one line each, so that it can be kept or searched.
#include <cstdio>
#include <cstring>

#include "korbolink/korbolink.h"
#include "korbolink/report.h"
#include "platform/platform.h"

namespace korbolink {

namespace {

// One variable of the list: its name, its kind and its size.
int print_entry(const tilink::engine* e, const tilink::variable& v) {
    char name[4 * tilink::largest_name + 1], type[64], size[32], line[256];
    transfer::printable(v.name, v.name_length, name);
    transfer::type_words(tilink::model_of(e), v.type, type, sizeof type);
    transfer::with_commas(tilink::shown_size(v.type, v.data_length), size, sizeof size);
    std::snprintf(line, sizeof line, "%-10s %-38s %8s bytes", name, type, size);
    return platform::output_line(line);
}

} // namespace

int list(const command_line& c) {
    if (c.model == 85) {
        say("a TI-85 cannot list its variables over the link: its own LINK SEND menu (2nd LINK, "
            "then SEND) shows them");
        return transfer::status_usage;
    }
    cable::port p;
    tilink::engine* e = nullptr;
    int begun = begin_link(c, &p, &e);
    if (begun != transfer::status_done)
        return begun;
    bar shown = start_bar();
    platform::interrupt_line("korbolink: interrupted: the TI-86 needs nothing done");
    tilink::start_directory(e, transfer::timing_for(kind_of(c), c.timeout_s), platform::now_ms());
    tilink::variable v;
    int printed = platform::dos_ok;
    while (drive(&p, e, kind_of(c), &shown, &v))
        if (printed == platform::dos_ok)
            printed = print_entry(e, v);
    close_cable(&p);
    transfer::context context = {e, c.timeout_s, false, 0, nullptr};
    int status;
    if (tilink::outcome(e) == tilink::ending::done) {
        char line[256];
        transfer::ending_words(context, false, line, sizeof line);
        if (printed == platform::dos_ok)
            printed = platform::output_line(line);
        status = printed == platform::dos_ok ? transfer::status_done
                                             : platform::unwritten_output("korbolink", printed);
    } else {
        status = ending(context, p);
    }
    tilink::destroy(e);
    return status;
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
