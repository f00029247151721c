// The file a received variable goes into: its name, made safe for the
// folder it lands in, and its bytes in kalvars's layout.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "transfer/transfer.h"

namespace transfer {

namespace {

// The names Windows keeps for devices, whatever follows a dot: a file
// "NUL.86s" is the null device, "NUL.x.86s" and "COM1.txt.86s" too.
const char* const device_names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
const char* const numbered_devices[] = {"COM", "LPT"};

bool same_letters(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
}

// Windows takes the name up to its first dot, blanks at its end dropped,
// for a device's.
bool is_device_name(const char* stem, std::size_t n) {
    std::size_t base = 0;
    while (base < n && stem[base] != '.')
        ++base;
    while (base > 0 && stem[base - 1] == ' ')
        --base;
    for (const char* d : device_names)
        if (base == std::strlen(d) && same_letters(stem, d, base))
            return true;
    for (const char* d : numbered_devices)
        if (base == 4 && same_letters(stem, d, 3) && stem[3] >= '1' && stem[3] <= '9')
            return true;
    return false;
}

// Bytes no folder can hold, or that lead out of it, on any system.
bool unsafe_byte(std::uint8_t b) {
    return b < 0x20 || b >= 0x7F || std::strchr("/\\:*?\"<>|", b) != nullptr;
}

} // namespace

void file_name(varfile::model m, std::uint8_t type, const std::uint8_t* name, std::size_t n,
               bool windows_names, char* out, std::size_t* stem_length) {
    char stem[tilink::largest_name + 2];
    n = n < tilink::largest_name ? n : tilink::largest_name;
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        stem[o++] = unsafe_byte(name[i]) ? '_' : static_cast<char>(name[i]);
    }
    stem[o] = '\0';
    // No name, and none that begins with a dot (".." leads out of the
    // folder, ".castle" is a hidden file on POSIX).
    if (n == 0) {
        stem[0] = '_';
        stem[1] = '\0';
        o = 1;
    } else if (stem[0] == '.') {
        stem[0] = '_';
    }
    char extension[8];
    varfile::extension_of(m, type, extension);
    bool device = windows_names && is_device_name(stem, o);
    std::snprintf(out, largest_file_name, "%s%s%s", device ? "_" : "", stem, extension);
    *stem_length = o + (device ? 1 : 0);
}

void backup_file_name(varfile::model m, char* out, std::size_t* stem_length) {
    static const char stem[] = "backup";
    char extension[8];
    varfile::extension_with_letter(m, varfile::backup_letter, extension);
    std::snprintf(out, largest_file_name, "%s%s", stem, extension);
    *stem_length = sizeof stem - 1;
}

void numbered_name(const char* name, std::size_t stem_length, unsigned number, char* out) {
    std::snprintf(out, largest_file_name, "%.*s-%u%s", static_cast<int>(stem_length), name,
                  number, name + stem_length);
}

std::size_t received_file(const tilink::engine* e, const tilink::variable& v, std::uint8_t* out) {
    return varfile::build_file(*tilink::model_of(e), v.type, v.name,
                               static_cast<std::uint8_t>(v.name_length), v.data,
                               static_cast<std::uint16_t>(v.data_length), out);
}

void keep_section(backup_taken* t, const tilink::engine* e, const tilink::variable& v) {
    std::size_t i = varfile::nth_section(*tilink::backup_of(e), t->count++);
    std::memcpy(t->section[i], v.data, v.data_length);
}

std::size_t received_backup(const backup_taken& t, const tilink::engine* e, std::uint8_t* out) {
    varfile::backup b = *tilink::backup_of(e);
    for (std::size_t i = 0; i < varfile::backup_sections; ++i)
        b.section[i] = t.section[i];
    return varfile::build_backup(b, out);
}

} // namespace transfer
