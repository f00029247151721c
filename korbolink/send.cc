// korbolink send: every file read and checked whole before anything
// touches a cable, then all their variables in one transfer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korbolink/korbolink.h"
#include "korbolink/report.h"
#include "platform/platform.h"

namespace korbolink {

namespace {

// The variables of one run, and their bytes' files.
varfile::entry entries[varfile::largest_variable_count];
tilink::variable variables[varfile::largest_variable_count];

struct loaded {
    std::uint8_t* bytes;
    std::size_t size;
};

// A file whose size no link file has is refused by that size, unread.
bool read_whole(const char* path, loaded* f) {
    platform::file in;
    std::uint64_t length = 0;
    f->bytes = nullptr;
    int error = platform::open_read(path, &in);
    if (error != platform::dos_ok) {
        unreadable(path, error);
        return false;
    }
    error = platform::size_of(in, &length);
    if (error == platform::dos_ok && length <= varfile::largest_file) {
        f->size = static_cast<std::size_t>(length);
        f->bytes = static_cast<std::uint8_t*>(std::malloc(f->size > 0 ? f->size : 1));
        std::size_t got = 0;
        error = f->bytes == nullptr ? platform::dos_heap_overflow
                                    : platform::read_block(in, f->bytes, f->size, &got);
        if (error == platform::dos_ok && got < f->size)
            error = platform::dos_disk_read_error;
    } else if (error == platform::dos_ok) {
        int closed = platform::close(in);
        std::size_t size = length < SIZE_MAX ? static_cast<std::size_t>(length) : SIZE_MAX;
        varfile::finding too_large = {varfile::fault::size, 0, 0, 0, 0};
        file_refused(path, too_large, size, nullptr);
        if (closed != platform::dos_ok)
            unreadable(path, closed);
        return false;
    }
    int closed = platform::close(in);
    error = error != platform::dos_ok ? error : closed;
    if (error != platform::dos_ok) {
        std::free(f->bytes);
        f->bytes = nullptr;
        unreadable(path, error);
        return false;
    }
    return true;
}

// The file's variables, checked, appended to those of the run.
bool take_variables(const char* path, const loaded& f, const varfile::model** model,
                    const char** model_file, std::size_t* count) {
    const varfile::model* m = nullptr;
    std::size_t found = 0;
    varfile::finding fault = varfile::check_file(f.bytes, f.size, &m, entries + *count,
                                                 varfile::largest_variable_count - *count, &found);
    if (fault.what != varfile::fault::none) {
        file_refused(path, fault, f.size, m);
        return false;
    }
    if (*model != nullptr && m != *model) {
        char line[8500];
        std::snprintf(line, sizeof line, "'%s' is for the TI-%u, where '%s' is for the TI-%u: "
                                         "send the files of each model in a run of their own",
                      path, m->number, *model_file, (*model)->number);
        say(line);
        return false;
    }
    *model = m;
    *model_file = path;
    for (std::size_t i = *count; i < *count + found; ++i)
        variables[i] = {entries[i].type, entries[i].name, entries[i].name_length, entries[i].data,
                        entries[i].data_length};
    *count += found;
    return true;
}

int transfer_all(const command_line& c, unsigned model, std::size_t count) {
    cable::port p;
    tilink::engine* e = nullptr;
    int begun = begin_link(c, &p, &e);
    if (begun != transfer::status_done)
        return begun;
    bar shown = start_bar();
    platform::interrupt_line(model == 85 ? "korbolink: interrupted: if the TI-85 still waits, "
                                           "press EXIT on it"
                                         : "korbolink: interrupted: the TI-86 needs nothing done");
    tilink::start_send(e, model, variables, count, transfer::timing_for(kind_of(c), c.timeout_s),
                       platform::now_ms());
    tilink::variable none;
    while (drive(&p, e, kind_of(c), &shown, &none)) {
    }
    close_cable(&p);
    transfer::context context = {e, c.timeout_s, false, 0, nullptr};
    int status = ending(context, p);
    tilink::destroy(e);
    return status;
}

} // namespace

int send(const command_line& c) {
    static loaded files[4096];
    std::size_t count = 0, read = 0;
    const varfile::model* model = nullptr;
    const char* model_file = nullptr;
    bool fit = c.file_count <= sizeof files / sizeof files[0];
    if (!fit)
        say("too many files for one run: send at most 4,096 at a time");
    for (std::size_t i = 0; fit && i < c.file_count; ++i) {
        fit = read_whole(c.files[i], &files[i]);
        read += fit ? 1 : 0;
        fit = fit && take_variables(c.files[i], files[i], &model, &model_file, &count);
    }
    int status = fit ? transfer_all(c, model->number, count) : transfer::status_file;
    for (std::size_t i = 0; i < read; ++i)
        std::free(files[i].bytes);
    return status;
}

} // namespace korbolink
