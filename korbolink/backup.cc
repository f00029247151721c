// korbolink backup and restore: the calculator's whole memory into a file
// (backup.85b, backup.86b, or the file named), each section as it came
// and checked against its header, the file written whole; and a backup
// file checked whole and confirmed by the user before it goes back and
// replaces all of the calculator's memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korbolink/korbolink.h"
#include "korbolink/report.h"
#include "platform/platform.h"

namespace korbolink {

namespace {

// The sections of the backup under way, as they came, and its file.
transfer::backup_taken taken;
std::uint8_t file_bytes[varfile::largest_backup_file];

// The user's yes, typed on the terminal, or given as --yes; where no one
// can be asked and none was given, the restore goes no further (false
// after the line that says why).
bool confirmed(const command_line& c, const varfile::backup& b, std::size_t size, int* status) {
    char question[platform::line_room];
    *status = transfer::status_usage;
    if (c.yes)
        return true;
    if (!platform::input_is_terminal()) {
        say("a restore replaces all of the calculator's memory, and no one can be asked here: "
            "give --yes to go on");
        return false;
    }
    transfer::restore_question(b, c.files[0], size, question, sizeof question);
    platform::error_text(question);
    platform::error_text(". Type yes to go on: ");
    char answer[16];
    bool typed = platform::read_answer(answer, sizeof answer);
    if (typed && std::strcmp(answer, "yes") == 0)
        return true;
    if (!typed)
        platform::error_text("\n");
    std::snprintf(question, sizeof question, "nothing was sent: the TI-%u keeps its memory",
                  b.model->number);
    say(question);
    *status = transfer::status_refused;
    return false;
}

} // namespace

void keep_section(const tilink::engine* e, const tilink::variable& v) {
    transfer::keep_section(&taken, e, v);
}

int save_backup(job* j, const tilink::engine* e) {
    std::size_t size = transfer::received_backup(taken, e, file_bytes);
    char name[transfer::largest_file_name];
    std::size_t stem = 0;
    transfer::backup_file_name(tilink::backup_of(e)->model->id, name, &stem);
    return save_to_target(j->where, name, stem, file_bytes, size, j->last_file,
                          sizeof j->last_file, j->taken_name) == platform::dos_ok
               ? transfer::status_done
               : transfer::status_file;
}

int backup(const command_line& c) {
    job j = {};
    if (!choose_target(c, &j.where))
        return transfer::status_file;
    return run_link(c, &j);
}

int restore(const command_line& c) {
    const char* path = c.files[0];
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::uint64_t too_large = 0;
    if (!read_whole(path, varfile::largest_backup_file, &bytes, &size, &too_large)) {
        if (too_large > 0) {
            char line[platform::line_room];
            transfer::too_large_backup_words(path, too_large, line, sizeof line);
            say(line);
        }
        return transfer::status_file;
    }
    varfile::backup b;
    varfile::backup_finding f = varfile::check_backup(bytes, size, &b);
    int status = transfer::status_file;
    if (f.what != varfile::backup_fault::none) {
        char line[platform::line_room];
        transfer::backup_fault_words(path, f, b, line, sizeof line);
        say(line);
    } else if (confirmed(c, b, size, &status)) {
        job j = {};
        j.restoring = &b;
        j.restore_file = path;
        status = run_link(c, &j);
    }
    std::free(bytes);
    return status;
}

} // namespace korbolink
