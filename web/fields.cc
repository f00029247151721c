// The field view of the web page: every field of a link file with its
// offset, its bytes and its meaning, one line each, the parts separated by
// tabs: name, offset, width, bytes in hex, meaning, and ok, warning or
// error. The page shows these lines as they are; the layout and every
// judgement come from varfile.
//
//   fields FILE      the lines of FILE; a seventh part numbers the
//                    variable a field belongs to (from 1; empty for the
//                    head and the checksum)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "varfile/varfile.h"

namespace {

constexpr int status_ok = 0;
constexpr int status_unreadable = 1;
constexpr std::size_t bytes_shown = 16;
// A larger file is no link file and is not viewed.
constexpr std::size_t largest_link_file = varfile::largest_file;

std::string hex_of(const std::uint8_t* file, const varfile::field& f) {
    std::string hex;
    char pair[4];
    for (std::size_t i = 0; i < f.present && i < bytes_shown; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", file[f.offset + i]);
        hex += pair;
    }
    if (f.present > bytes_shown)
        hex += " \xE2\x80\xA6";
    return hex;
}

// How many bytes the UTF-8 character at bytes has, or 0 when none
// begins there (among the count bytes left).
std::size_t utf8_length(const std::uint8_t* bytes, std::size_t count) {
    std::size_t length = bytes[0] >= 0xF0 && bytes[0] < 0xF5 ? 4
                         : bytes[0] >= 0xE0                 ? 3
                         : bytes[0] >= 0xC2 && bytes[0] < 0xE0 ? 2
                                                               : 0;
    if (length == 0 || length > count)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

// Printable ASCII as it is, a UTF-8 character as the text it encodes,
// a control byte as a dot, any other byte as \xNN.
std::string text_of(const std::uint8_t* file, std::size_t offset, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count;) {
        std::uint8_t c = file[offset + i];
        std::size_t wide = c >= 0x80 ? utf8_length(file + offset + i, count - i) : 0;
        if (wide > 0) {
            text.append(reinterpret_cast<const char*>(file + offset + i), wide);
            i += wide;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        text += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                : c < 0x80           ? std::string(".")
                                     : std::string(escaped);
        ++i;
    }
    return text;
}

// The comment's text ends at its first zero byte.
std::size_t text_length(const std::uint8_t* file, const varfile::field& f) {
    const void* zero = std::memchr(file + f.offset, 0, f.size);
    return zero == nullptr ? f.size
                           : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) -
                                                      (file + f.offset));
}

std::string number(unsigned value) {
    char text[24];
    std::snprintf(text, sizeof text, "%u (0x%04X)", value, value);
    return text;
}

// A word checked against the value the rest of the file implies.
std::string word_meaning(const char* what, unsigned value, unsigned expected, bool* agrees) {
    *agrees = value == expected;
    std::string meaning = std::string(what) + ": " + number(value);
    if (!*agrees)
        meaning += ", but the file implies " + number(expected);
    return meaning;
}

struct line {
    std::string meaning;
    const char* state;
};

line describe_header(const std::uint8_t* file, const varfile::field& f) {
    if (f.present < f.size)
        return {"the file ends inside the signature", "error"};
    for (varfile::model id : varfile::models) {
        const varfile::model_traits& m = varfile::traits_of(id);
        if (std::memcmp(file + f.offset, m.header + f.offset, f.size) == 0)
            return {std::string("TI-") + std::to_string(m.number) + " (" + m.extension + ")", "ok"};
    }
    return {"neither the TI-85 nor the TI-86 signature", "error"};
}

line describe_name(const std::uint8_t* file, const varfile::field& f) {
    std::string meaning = "\"" + text_of(file, f.offset, f.present) + "\", " +
                          std::to_string(f.size) + " bytes";
    if (!varfile::calculator_takes_name(f.size))
        return {meaning + ": the calculator takes names of 1 to " +
                    std::to_string(varfile::calculator_name_limit) +
                    " bytes, so its link software will refuse this file",
                "warning"};
    return {meaning, "ok"};
}

// The fields found, and the model of the file.
struct view {
    const std::uint8_t* file;
    std::size_t size;
    const varfile::field* fields;
    std::size_t count;
    // Null when the signature is no model's.
    const varfile::model_traits* model;
};

// The field of that kind of the same variable, or null.
const varfile::field* sibling(const view& v, const varfile::field& of, varfile::field_kind kind) {
    for (std::size_t i = 0; i < v.count; ++i)
        if (v.fields[i].entry == of.entry && v.fields[i].kind == kind)
            return &v.fields[i];
    return nullptr;
}

line describe_checksum(const view& v, const varfile::field& f) {
    if (f.present < f.size)
        return {"the file ends before the checksum", "error"};
    // A header_length that wraps can put the string, and so the checksum,
    // before the data section: there is nothing to sum.
    if (f.offset < varfile::data_section_offset)
        return {"the checksum would lie before the data section", "error"};
    unsigned stored = varfile::field_word(v.file, f);
    unsigned computed = varfile::checksum(v.file + varfile::data_section_offset,
                                          f.offset - varfile::data_section_offset);
    std::string meaning = "stored " + number(stored) + ", computed " + number(computed);
    if (stored != computed)
        return {meaning + ": they differ", "error"};
    return {meaning + ": they agree", "ok"};
}

line describe_type(const view& v, const varfile::field& f) {
    std::uint8_t id = v.file[f.offset];
    const varfile::variable_type* t =
        v.model != nullptr ? varfile::find_type(v.model->id, id) : nullptr;
    if (t == nullptr)
        return {v.model != nullptr ? "no type a TI-" + std::to_string(v.model->number) + " has"
                                   : std::string("no type of a known model"),
                "error"};
    std::string article = std::strchr("aeiou", t->words[0]) ? "an " : "a ";
    if (id == varfile::backup_type_id)
        return {"a backup, which is no variable", "warning"};
    return {article + t->words, "ok"};
}

// The length words, each checked against what the rest of the file
// implies: the file's size, the name and the data as found.
line describe_word(const view& v, const varfile::field& f) {
    unsigned word = varfile::field_word(v.file, f);
    bool agrees = true;
    std::string meaning;
    const std::size_t around_section = varfile::data_section_offset + varfile::word_size;
    const varfile::field* name = sibling(v, f, varfile::field_kind::name);
    const varfile::field* padding = sibling(v, f, varfile::field_kind::name_padding);
    const varfile::field* payload = sibling(v, f, varfile::field_kind::payload);
    const varfile::field* data = sibling(v, f, varfile::field_kind::data);
    auto n = static_cast<std::uint8_t>(name != nullptr ? name->size : 0);
    std::size_t d = payload != nullptr ? varfile::data_length(static_cast<std::uint16_t>(payload->size))
                    : data != nullptr  ? data->size
                                       : 0;
    if (f.kind == varfile::field_kind::data_section_length) {
        std::size_t section = v.size > around_section ? v.size - around_section : 0;
        // A section larger than the word can say is kept modulo 65,536.
        if (section > varfile::max_word && word == static_cast<std::uint16_t>(section))
            return {"bytes from offset 55 to the checksum: " + number(word) + ", which is " +
                        number(static_cast<unsigned>(section)) +
                        " modulo 65,536: more than the word can say, which some link software "
                        "refuses",
                    "warning"};
        meaning = word_meaning("bytes from offset 55 to the checksum", word,
                               static_cast<unsigned>(section), &agrees);
    } else if (f.kind == varfile::field_kind::header_length) {
        bool padded = padding != nullptr || (v.model != nullptr && v.model->pads_names &&
                                             word == varfile::padded_header_length &&
                                             n == varfile::padded_name_size);
        meaning = padded ? word_meaning("bytes of the variable header, the name padded to 8",
                                        word, varfile::padded_header_length, &agrees)
                         : word_meaning("bytes of the variable header, N + 4", word,
                                        varfile::header_length(n), &agrees);
    } else if (f.kind == varfile::field_kind::string_length) {
        meaning = "L = " + std::to_string(word) + ", the string's length";
    } else {
        meaning = word_meaning(payload != nullptr ? "bytes of the variable's data, L + 2"
                                                  : "bytes of the variable's data",
                               word, static_cast<unsigned>(d), &agrees);
    }
    return {meaning, agrees ? "ok" : "warning"};
}

line describe(const view& v, const varfile::field& f) {
    switch (f.kind) {
    case varfile::field_kind::signature:
    case varfile::field_kind::signature_tail:
        return describe_header(v.file, f);
    case varfile::field_kind::checksum:
        return describe_checksum(v, f);
    case varfile::field_kind::comment:
    case varfile::field_kind::data_section_length:
    case varfile::field_kind::header_length:
    case varfile::field_kind::data_length:
    case varfile::field_kind::type_id:
    case varfile::field_kind::name_length:
    case varfile::field_kind::name:
    case varfile::field_kind::name_padding:
    case varfile::field_kind::data_length_repeat:
    case varfile::field_kind::string_length:
    case varfile::field_kind::payload:
    case varfile::field_kind::data:
        break;
    }
    if (f.present < f.size)
        return {"the file ends here", "error"};
    switch (f.kind) {
    case varfile::field_kind::comment:
        return {"\"" + text_of(v.file, f.offset, text_length(v.file, f)) + "\"", "ok"};
    case varfile::field_kind::type_id:
        return describe_type(v, f);
    case varfile::field_kind::name_length:
        return {"N = " + std::to_string(v.file[f.offset]) + ", the name's length", "ok"};
    case varfile::field_kind::name:
        return describe_name(v.file, f);
    case varfile::field_kind::name_padding:
        return {"blanks that pad the name to 8 bytes, as the TI-86's own files have it", "ok"};
    case varfile::field_kind::payload:
        return {std::to_string(f.size) + " bytes of the string", "ok"};
    case varfile::field_kind::data:
        return {std::to_string(f.size) + " bytes of the variable", "ok"};
    case varfile::field_kind::signature:
    case varfile::field_kind::signature_tail:
    case varfile::field_kind::checksum:
    case varfile::field_kind::data_section_length:
    case varfile::field_kind::header_length:
    case varfile::field_kind::data_length:
    case varfile::field_kind::data_length_repeat:
    case varfile::field_kind::string_length:
        break;
    }
    return describe_word(v, f);
}

// Enough for every variable a link file can hold.
constexpr std::size_t field_room = 9 * varfile::largest_variable_count + 8;

int show_fields(const char* path) {
    platform::file input;
    std::uint64_t size = 0;
    if (platform::open_read(path, &input) != platform::dos_ok)
        return status_unreadable;
    if (platform::size_of(input, &size) != platform::dos_ok || size > largest_link_file) {
        platform::close(input);
        return status_unreadable;
    }
    std::vector<std::uint8_t> file(static_cast<std::size_t>(size));
    std::size_t got = 0;
    int error = platform::read_block(input, file.data(), static_cast<std::size_t>(size), &got);
    platform::close(input);
    if (error != platform::dos_ok || got != size)
        return status_unreadable;
    std::vector<varfile::field> fields(field_room);
    std::size_t count = varfile::find_fields(file.data(), got, fields.data(), fields.size());
    const varfile::model_traits* m =
        got >= varfile::signature_size ? varfile::model_of_signature(file.data()) : nullptr;
    view v = {file.data(), got, fields.data(), count, m};
    for (std::size_t i = 0; i < count; ++i) {
        const varfile::field& f = fields[i];
        line l = describe(v, f);
        bool of_variable = f.kind != varfile::field_kind::signature &&
                           f.kind != varfile::field_kind::signature_tail &&
                           f.kind != varfile::field_kind::comment &&
                           f.kind != varfile::field_kind::data_section_length &&
                           f.kind != varfile::field_kind::checksum;
        std::printf("%s\t%zu\t%zu\t%s\t%s\t%s\t%s\n", f.name, f.offset, f.size,
                    hex_of(file.data(), f).c_str(), l.meaning.c_str(), l.state,
                    of_variable ? std::to_string(f.entry + 1).c_str() : "");
    }
    return status_ok;
}

} // namespace

int fields_main(int argc, char** argv) {
    if (argc != 2)
        return status_unreadable;
    return show_fields(argv[1]);
}
