#include "korbolink/words.h"

#include <cstdio>
#include <cstring>

namespace words {

namespace {

// A TI-85 has about 28 KB free for variables, a TI-86 about 96 KB.
constexpr unsigned ti85_free_bytes = 28000;

struct named_type {
    std::uint8_t type;
    const char* name;
};

constexpr named_type type_names[] = {
    {0x00, "real number"},      {0x01, "complex number"},   {0x02, "real vector"},
    {0x03, "complex vector"},   {0x04, "real list"},        {0x05, "complex list"},
    {0x06, "real matrix"},      {0x07, "complex matrix"},   {0x08, "real constant"},
    {0x09, "complex constant"}, {0x0A, "equation"},         {0x0C, "string"},
    {0x0D, "function graph database"}, {0x0E, "polar graph database"},
    {0x0F, "parametric graph database"}, {0x10, "differential equation graph database"},
    {0x11, "picture"},          {0x12, "program"},
};

// Why a file is refused, in words, with the values that show it.
void fault_text_into(varfile::fault f, const std::uint8_t* file, std::size_t size, char* out,
                    std::size_t room) {
    using varfile::get_word;
    std::size_t n = size > varfile::name_length_offset ? file[varfile::name_length_offset] : 0;
    std::size_t at = varfile::name_offset + n;
    unsigned s = at + 4 <= size ? get_word(file + at + 2) : 0;
    switch (f) {
    case varfile::fault::size: {
        char largest[32];
        words::with_commas(varfile::largest_file, largest, sizeof largest);
        std::snprintf(out, room, "its size, %zu bytes, is no link file's (%zu to %s bytes)",
                      size, varfile::fixed_size, largest);
        return;
    }
    case varfile::fault::signature:
        std::snprintf(out, room, "its signature is not **TI85** or **TI86**: it is no TI-85 "
                                 "or TI-86 link file");
        return;
    case varfile::fault::signature_tail:
        std::snprintf(out, room, "its signature_tail does not go with its signature");
        return;
    case varfile::fault::data_section_length:
        std::snprintf(out, room, "its data_section_length is %u, where its name and string "
                                 "make %zu",
                      get_word(file + varfile::data_section_length_offset), s + n + 10);
        return;
    case varfile::fault::header_length:
        std::snprintf(out, room, "its header_length is %u, where its name makes %zu",
                      get_word(file + varfile::header_length_offset), n + 4);
        return;
    case varfile::fault::data_length:
        std::snprintf(out, room, "its data_length is %u, where its string_length makes %u",
                      get_word(file + varfile::data_length_offset), s + 2);
        return;
    case varfile::fault::type_id: {
        const char* type = words::type_name(file[varfile::type_id_offset]);
        std::snprintf(out, room, "its type_id is %u (%s), not 12: the variable is no string",
                      file[varfile::type_id_offset], type != nullptr ? type : "unknown");
        return;
    }
    case varfile::fault::name_length:
        std::snprintf(out, room, "its name has %zu bytes (name_length), and the calculator "
                                 "takes names of 1 to 8", n);
        return;
    case varfile::fault::data_length_repeat:
        std::snprintf(out, room, "its data_length_repeat is %u, where its string_length "
                                 "makes %u", get_word(file + at), s + 2);
        return;
    case varfile::fault::string_length:
        std::snprintf(out, room, "its string_length, %u, does not lead to its end: the file "
                                 "has %zu bytes, where that string needs %zu",
                      s, size, varfile::fixed_size + n + s);
        return;
    default:
        std::snprintf(out, room, "its checksum is %u, where its bytes add up to %u",
                      get_word(file + size - 2),
                      varfile::checksum(file + varfile::data_section_offset,
                                        size - 2 - varfile::data_section_offset));
    }
}

const char* model_name(unsigned model) {
    return model == 86 ? "the TI-86" : model == 85 ? "the TI-85" : "the calculator";
}

// The line for a transfer that went through.
void done_line(const tilink::engine& e, const char* written_to, char* line, std::size_t room) {
    char name[tilink::largest_name + 1], bytes[32];
    words::printable(e.name, e.name_length, name);
    words::with_commas(e.data_length - tilink::string_length_size, bytes, sizeof bytes);
    if (e.job == tilink::job::send)
        std::snprintf(line, room, "sent '%s' to %s: %s bytes", name, model_name(e.model), bytes);
    else
        std::snprintf(line, room, "received '%s' from %s into %s: %s bytes", name,
                      model_name(e.model), written_to, bytes);
}

void no_answer_line(const tilink::engine& e, unsigned timeout_s, char* line, std::size_t room) {
    if (e.job == tilink::job::receive)
        std::snprintf(line, room, "no variable came within %u s: on the calculator, pick the "
                                  "string in its LINK SEND menu and send it", timeout_s);
    else if (e.model == 85)
        std::snprintf(line, room, "no answer from the TI-85 within %u s: is it on, connected, "
                                  "and in its receive screen?", timeout_s);
    else
        std::snprintf(line, room, "no answer from the TI-86 within %u s: is it on and "
                                  "connected?", timeout_s);
}

void refused_line(const tilink::engine& e, char* line, std::size_t room) {
    char name[tilink::largest_name + 1];
    words::printable(e.name, e.name_length, name);
    std::size_t size = e.data_length > 0 ? e.data_length - tilink::string_length_size : 0;
    switch (tilink::outcome(e)) {
    case tilink::ending::calculator_exit:
        std::snprintf(line, room, "%s refused '%s': EXIT was pressed", model_name(e.model), name);
        return;
    case tilink::ending::calculator_skip:
        if (e.job == tilink::job::request)
            std::snprintf(line, room, "the TI-86 did not send '%s': it has no such variable",
                          name);
        else
            std::snprintf(line, room, "%s skipped '%s' and kept the variable of that name it "
                                      "has", model_name(e.model), name);
        return;
    case tilink::ending::calculator_memory:
        if (e.model == 85 && size > ti85_free_bytes / 2)
            std::snprintf(line, room, "the TI-85 is out of memory: it has about %u bytes free "
                                      "in all, and this world needs %zu", ti85_free_bytes, size);
        else
            std::snprintf(line, room, "%s is out of memory: delete some variables on it and "
                                      "send again", model_name(e.model));
        return;
    default:
        std::snprintf(line, room, "%s refused '%s'", model_name(e.model), name);
    }
}

} // namespace

// 65535 as "65,535".
void with_commas(std::size_t value, char* out, std::size_t size) {
    char digits[32];
    int n = std::snprintf(digits, sizeof digits, "%zu", value);
    std::size_t o = 0;
    for (int i = 0; i < n && o + 2 < size; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out[o++] = ',';
        out[o++] = digits[i];
    }
    out[o] = '\0';
}

// A name as the terminal may show it: control bytes become '?'.
void printable(const std::uint8_t* name, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = name[i] < 0x20 || name[i] == 0x7F ? '?' : static_cast<char>(name[i]);
    out[n] = '\0';
}

void safe_file_name(const std::uint8_t* name, std::size_t n, char* out) {
    bool only_dots = true;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = name[i];
        bool bad = b < 0x20 || b >= 0x7F || std::strchr("/\\:*?\"<>|", b) != nullptr;
        out[i] = bad ? '_' : static_cast<char>(b);
        only_dots = only_dots && b == '.';
    }
    out[n] = '\0';
    if (n == 0 || only_dots)
        out[0] = '_';
    if (n == 0)
        out[1] = '\0';
}

const char* type_name(std::uint8_t type) {
    for (const named_type& t : type_names)
        if (t.type == type)
            return t.name;
    return nullptr;
}

void fault_text(varfile::fault f, const std::uint8_t* file, std::size_t size, char* out,
                std::size_t room) {
    fault_text_into(f, file, size, out, room);
}

void ending_text(const tilink::engine& e, unsigned timeout_s, const char* written_to, char* line,
                 std::size_t room) {
    char name[tilink::largest_name + 1];
    words::printable(e.name, e.name_length, name);
    switch (tilink::outcome(e)) {
    case tilink::ending::done:
        done_line(e, written_to, line, room);
        break;
    case tilink::ending::calculator_exit:
    case tilink::ending::calculator_skip:
    case tilink::ending::calculator_memory:
    case tilink::ending::calculator_refused:
        refused_line(e, line, room);
        break;
    case tilink::ending::checksum_errors:
        std::snprintf(line, room, "%s kept reporting checksum errors: push the cable "
                                         "firmly into both sockets and try again",
                      model_name(e.model));
        break;
    case tilink::ending::not_a_string: {
        const char* type = words::type_name(e.type);
        std::snprintf(line, room, "%s sent '%s', a %s (type 0x%02X), not a string: "
                                         "nothing was written",
                      model_name(e.model), name, type != nullptr ? type : "variable", e.type);
        break;
    }
    case tilink::ending::nothing_sent:
        std::snprintf(line, room, "%s ended the link without sending a variable",
                      model_name(e.model));
        break;
    case tilink::ending::no_answer:
        no_answer_line(e, timeout_s, line, room);
        break;
    case tilink::ending::silence:
        std::snprintf(line, room, "%s stopped answering in the middle of the transfer",
                      model_name(e.model));
        break;
    case tilink::ending::unexpected_packet:
        std::snprintf(line, room, "the link broke: %s sent a packet that does not "
                                         "belong at that point", model_name(e.model));
        break;
    case tilink::ending::garbage:
        std::snprintf(line, room, "the link broke: what came from %s is no packet "
                                         "(noise on the line, or another device)",
                      model_name(e.model));
        break;
    case tilink::ending::cancelled:
        std::snprintf(line, room, "the transfer was cancelled: if %s still waits, press EXIT "
                                  "on it", model_name(e.model));
        break;
    default:
        std::snprintf(line, room, "the cable was unplugged, or its port went away, in "
                                  "the middle of the transfer");
    }
}


} // namespace words
