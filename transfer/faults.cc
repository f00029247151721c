// Why a link file is refused before anything touches a cable, in words,
// with the values that show it.
#include <cstdio>

#include "transfer/transfer.h"

namespace transfer {

namespace {

// "its" for the first variable of a file, "in its variable 3, the" for
// the others, so that a group's fault names the variable.
void owner(const varfile::finding& f, char* out, std::size_t room) {
    if (f.entry == 0)
        std::snprintf(out, room, "its");
    else
        std::snprintf(out, room, "in its variable %zu, the", f.entry + 1);
}

void type_fault(const varfile::finding& f, const char* its, const varfile::model_traits* m,
                char* out, std::size_t room) {
    if (f.type == varfile::backup_type_id) {
        std::snprintf(out, room, "%s type_id is %u: it is a backup, which goes back to a "
                                 "calculator as a whole, not as a variable", its, f.found);
        return;
    }
    if (m != nullptr)
        std::snprintf(out, room, "%s type_id is %u, which no TI-%u variable has", its, f.found,
                      m->number);
    else
        std::snprintf(out, room, "%s type_id is %u, which no variable has", its, f.found);
}

} // namespace

void fault_words(const varfile::finding& f, std::size_t size, const varfile::model_traits* m,
                 char* out, std::size_t room) {
    char its[40];
    owner(f, its, sizeof its);
    const char* whose = f.entry == 0 ? "its" : "the";
    bool string = f.type == varfile::string_type_id;
    char largest[32], limit[16];
    with_commas(varfile::largest_file, largest, sizeof largest);
    name_limit_words(limit, sizeof limit);
    switch (f.what) {
    case varfile::fault::none:
        std::snprintf(out, room, "nothing is wrong with it");
        return;
    case varfile::fault::size:
        std::snprintf(out, room, "its size, %zu bytes, is no link file's (%zu to %s bytes)",
                      size, varfile::fixed_size, largest);
        return;
    case varfile::fault::signature:
        std::snprintf(out, room, "its signature is not **TI85** or **TI86**: it is no TI-85 "
                                 "or TI-86 link file");
        return;
    case varfile::fault::signature_tail:
        std::snprintf(out, room, "its signature_tail does not go with its signature");
        return;
    case varfile::fault::data_section_length:
        std::snprintf(out, room, "its data_section_length is %u, where its variables make %u",
                      f.found, f.expected);
        return;
    case varfile::fault::header_length:
        std::snprintf(out, room, "%s header_length is %u, where %s name makes %u%s", its,
                      f.found, whose, f.expected,
                      m != nullptr && m->pads_names ? " (12 with the name padded to 8 bytes)"
                                                    : "");
        return;
    case varfile::fault::data_length:
        if (string)
            std::snprintf(out, room, "%s data_length is %u, where %s string_length makes %u",
                          its, f.found, whose, f.expected);
        else
            std::snprintf(out, room, "%s data_length, %u, does not lead to its end: the file "
                                     "has %zu bytes, where that variable needs %u",
                          its, f.found, size, f.expected);
        return;
    case varfile::fault::type_id:
        type_fault(f, its, m, out, room);
        return;
    case varfile::fault::name_length:
        std::snprintf(out, room, "%s name has %u bytes (name_length), and the calculator takes "
                                 "names of %s", its, f.found, limit);
        return;
    case varfile::fault::data_length_repeat:
        std::snprintf(out, room, "%s data_length_repeat is %u, where %s %s %u", its, f.found,
                      whose, string ? "string_length makes" : "data_length is", f.expected);
        return;
    case varfile::fault::string_length:
        if (f.found > varfile::largest_string) {
            char given[32], most[32];
            with_commas(f.found, given, sizeof given);
            with_commas(varfile::largest_string, most, sizeof most);
            std::snprintf(out, room, "%s string has %s bytes, more than one data packet carries: "
                                     "the largest string a calculator takes has %s", its, given,
                          most);
            return;
        }
        std::snprintf(out, room, "%s string_length, %u, does not lead to its end: the file has "
                                 "%zu bytes, where that string needs %u",
                      its, f.found, size, f.expected);
        return;
    case varfile::fault::checksum:
        std::snprintf(out, room, "its checksum is %u, where its bytes add up to %u", f.found,
                      f.expected);
        return;
    case varfile::fault::variable_count: {
        char most[32];
        with_commas(varfile::largest_variable_count, most, sizeof most);
        std::snprintf(out, room, "it holds more than %s variables, more than one transfer takes",
                      most);
        return;
    }
    }
}

void name_limit_words(char* out, std::size_t room) {
    std::snprintf(out, room, "1 to %zu", varfile::calculator_name_limit);
}

} // namespace transfer
