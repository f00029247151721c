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
    transfer::file_name(tilink::model_of(e)->id, v.type, v.name, v.name_length, windows_names,
                        name, &stem);
    return save_numbered(t.path, name, stem, file_bytes, size, path, room, renamed, first);
}

} // namespace

void keep_variable(job* j, const tilink::engine* e, const tilink::variable& v, bar* shown) {
    if (transfer::unkeepable(v)) {
        char line[256];
        transfer::unkeepable_words(e, v, line, sizeof line);
        tell(shown, line);
        j->all_kept = false;
        return;
    }
    std::size_t size = transfer::received_file(e, v, file_bytes);
    static char path[platform::path_room], first[platform::path_room];
    bool renamed = false;
    int error;
    if (j->where.one_file) {
        std::snprintf(path, sizeof path, "%s", j->where.path);
        error = save_whole(j->where.written, file_bytes, size, true);
    } else {
        error = write_named(j->where, e, v, size, path, sizeof path, &renamed, first);
    }
    if (error != platform::dos_ok) {
        unwritable(renamed ? first : path, error, shown);
        j->all_kept = false;
        return;
    }
    char line[platform::line_room];
    transfer::arrival_words(e, v, path, renamed, first, line, sizeof line);
    tell(shown, line);
    ++j->files_written;
    std::snprintf(j->last_file, sizeof j->last_file, "%s", path);
}

int receive(const command_line& c) {
    job j = {};
    j.all_kept = true;
    if (!choose_target(c, &j.where))
        return transfer::status_file;
    return run_link(c, &j);
}

} // namespace korbolink
