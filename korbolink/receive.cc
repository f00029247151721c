// korbolink receive: every variable the calculator sends, each into a
// file of its own named after it (or the first into the file named), each
// written whole beside its name and then put in place, never replacing a
// file that was there unless that file was named.
#include <cstdio>
#include <cstring>

#include "korbolink/korbolink.h"
#include "korbolink/report.h"
#include "platform/platform.h"

namespace korbolink {

namespace {

#if defined(_WIN32)
constexpr bool windows_names = true;
#else
constexpr bool windows_names = false;
#endif

std::uint8_t file_bytes[varfile::largest_file];

// A variable into a file of its own in the folder: its name, or, while
// that is taken, the name with -2, -3, ...
int write_named(const target& t, const tilink::engine* e, const tilink::variable& v,
                std::size_t size, char* path, std::size_t room, bool* renamed, char* first) {
    char name[transfer::largest_file_name];
    std::size_t stem = 0;
    transfer::file_name(tilink::model_of(e), v.type, v.name, v.name_length, windows_names, name,
                        &stem);
    return save_numbered(t.path, name, stem, file_bytes, size, path, room, renamed, first);
}

// One variable that came whole, kept; false when it could not be.
bool keep(const target& t, const tilink::engine* e, const tilink::variable& v, bar* shown,
          std::size_t* files, char* last) {
    std::size_t size = transfer::received_file(e, v, file_bytes);
    static char path[4400], first[4400];
    bool renamed = false;
    int error;
    if (t.one_file) {
        std::snprintf(path, sizeof path, "%s", t.path);
        error = save_whole(path, file_bytes, size, true);
    } else {
        error = write_named(t, e, v, size, path, sizeof path, &renamed, first);
    }
    if (error != platform::dos_ok) {
        unwritable(renamed ? first : path, error, shown);
        return false;
    }
    char line[4800];
    transfer::arrival_words(e, v, path, renamed, first, line, sizeof line);
    tell(shown, line);
    ++*files;
    std::snprintf(last, 4400, "%s", path);
    return true;
}

void start(const command_line& c, const target& t, tilink::engine* e) {
    tilink::timing timing = transfer::timing_for(kind_of(c), c.timeout_s);
    std::uint64_t now = platform::now_ms();
    if (c.name != nullptr)
        tilink::start_request(e, reinterpret_cast<const std::uint8_t*>(c.name),
                              std::strlen(c.name), tilink::string_type, timing, now);
    else
        tilink::start_receive(e, t.one_file ? 1 : 0, timing, now);
    platform::interrupt_line(c.name != nullptr
                                 ? "korbolink: interrupted: the TI-86 needs nothing done"
                                 : "korbolink: interrupted: if the calculator still sends, "
                                   "press EXIT on it");
}

} // namespace

int receive(const command_line& c) {
    target t;
    if (!choose_target(c, &t))
        return transfer::status_file;
    cable::port p;
    tilink::engine* e = nullptr;
    int begun = begin_link(c, &p, &e);
    if (begun != transfer::status_done)
        return begun;
    bar shown = start_bar();
    start(c, t, e);
    tilink::variable v;
    std::size_t files = 0;
    static char last[4400];
    bool all_kept = true;
    while (drive(&p, e, kind_of(c), &shown, &v))
        all_kept = keep(t, e, v, &shown, &files, last) && all_kept;
    close_cable(&p);
    transfer::context context = {e, c.timeout_s, t.one_file, files, last};
    int status = transfer::status_done;
    // Each variable kept, or not, has had its line; other endings have
    // theirs.
    if (tilink::outcome(e) != tilink::ending::done)
        status = ending(context, p);
    tilink::destroy(e);
    return all_kept ? status : transfer::status_file;
}

} // namespace korbolink
