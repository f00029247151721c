// The link file format as data: the model and type tables, the length
// formulas, the checksum, and the walk over a file's fields and variables
// that a reader makes. Nothing here touches a file.
#include "varfile/varfile.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varfile {

namespace {

constexpr model_traits ti85 = {
    model::ti85, 85, {'*', '*', 'T', 'I', '8', '5', '*', '*', 0x1A, 0x0C, 0x00}, ".85s",
    false, 0x05, 0x85, false, false, 28000, 3, true,
};
constexpr model_traits ti86 = {
    model::ti86, 86, {'*', '*', 'T', 'I', '8', '6', '*', '*', 0x1A, 0x0A, 0x00}, ".86s",
    true, 0x06, 0x86, true, true, 96000, 4, false,
};

} // namespace

const model_traits& traits_of(model m) {
    switch (m) {
    case model::ti85:
        return ti85;
    case model::ti86:
        return ti86;
    }
    return ti85;
}

const model_traits* find_model(unsigned number) {
    for (model m : models)
        if (traits_of(m).number == number)
            return &traits_of(m);
    return nullptr;
}

const model_traits* model_of_signature(const std::uint8_t* bytes) {
    for (model m : models)
        if (std::memcmp(bytes, traits_of(m).header, signature_size) == 0)
            return &traits_of(m);
    return nullptr;
}

const model_traits* model_of_calculator_id(std::uint8_t id) {
    for (model m : models)
        if (traits_of(m).calculator_id == id)
            return &traits_of(m);
    return nullptr;
}

// The types and their extensions' last letters, as the field's software
// names them (the TI-85 keeps a complex constant as ".85c").
const variable_type variable_types[] = {
    {0x00, "real number", {'n', 'n'}},
    {0x01, "complex number", {'c', 'c'}},
    {0x02, "real vector", {'v', 'v'}},
    {0x03, "complex vector", {'v', 'v'}},
    {0x04, "real list", {'l', 'l'}},
    {0x05, "complex list", {'l', 'l'}},
    {0x06, "real matrix", {'m', 'm'}},
    {0x07, "complex matrix", {'m', 'm'}},
    {0x08, "real constant", {'k', 'k'}},
    {0x09, "complex constant", {'c', 'k'}},
    {0x0A, "equation", {'y', 'y'}},
    {0x0C, "string", {'s', 's'}},
    {0x0D, "function graph database", {'d', 'd'}},
    {0x0E, "polar graph database", {'d', 'd'}},
    {0x0F, "parametric graph database", {'d', 'd'}},
    {0x10, "differential equation graph database", {'d', 'd'}},
    {0x11, "picture", {'i', 'i'}},
    {0x12, "program", {'p', 'p'}},
    {0x13, "range", {'r', 'r'}},
    {0x17, "window settings", {'w', 'w'}},
    {0x18, "polar window settings", {0, 'w'}},
    {0x19, "parametric window settings", {0, 'w'}},
    {0x1A, "differential equation window settings", {0, 'w'}},
    {0x1B, "saved zoom settings", {'z', 'w'}},
    {0x2A, "Y-variable", {'y', 0}},
    {backup_type_id, "backup", {'b', 'b'}},
};
const std::size_t variable_type_count = sizeof variable_types / sizeof variable_types[0];

namespace {

char letter_of(const variable_type& t, model m) { return t.letter[static_cast<std::size_t>(m)]; }

} // namespace

const variable_type* find_type(model m, std::uint8_t id) {
    for (const variable_type& t : variable_types)
        if (t.id == id && letter_of(t, m) != 0)
            return &t;
    return nullptr;
}

void extension_of(model m, std::uint8_t type, char* out) {
    const variable_type* t = find_type(m, type);
    extension_with_letter(m, t == nullptr || t->id == backup_type_id ? group_letter : letter_of(*t, m),
                          out);
}

void extension_with_letter(model m, char letter, char* out) {
    // The model's own extension gives every character but the last.
    std::memcpy(out, traits_of(m).extension, sizeof traits_of(m).extension);
    out[3] = letter;
}

std::uint16_t data_section_length(std::uint16_t s, std::uint8_t n) {
    return static_cast<std::uint16_t>(s + n + data_section_fixed);
}

std::uint16_t header_length(std::uint8_t n) {
    return static_cast<std::uint16_t>(n + 4);
}

std::uint16_t data_length(std::uint16_t s) {
    return static_cast<std::uint16_t>(s + 2);
}

std::uint16_t string_length(std::uint16_t s) { return s; }

bool fits(std::uint64_t s, std::size_t n) {
    return n <= max_name_length && s <= largest_payload(n);
}

std::size_t name_length_within(const char* name, std::size_t length) {
    if (length <= max_name_length)
        return length;
    // A UTF-8 continuation byte (10xxxxxx) does not begin a character.
    std::size_t cut = max_name_length;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

bool calculator_takes_name(std::size_t n) { return n >= 1 && n <= calculator_name_limit; }

std::uint32_t largest_payload(std::size_t n) {
    return max_word - data_section_fixed - static_cast<std::uint32_t>(n);
}

std::uint16_t string_length_offset(std::uint16_t header_length) {
    return static_cast<std::uint16_t>(header_length + string_length_after_header);
}

namespace {

#if defined(__SSE2__)
// The sum of count bytes, a multiple of 64. A sum of absolute
// differences against zero adds 8 bytes into one 64-bit lane in a single
// instruction; four lanes side by side keep the additions independent.
std::uint32_t sum_by_blocks(const std::uint8_t* bytes, std::size_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[4] = {zero, zero, zero, zero};
    for (std::size_t i = 0; i + 64 <= count; i += 64) {
        for (int k = 0; k < 4; ++k) {
            __m128i block =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16 * k));
            sums[k] = _mm_add_epi64(sums[k], _mm_sad_epu8(block, zero));
        }
    }
    __m128i total = _mm_add_epi64(_mm_add_epi64(sums[0], sums[1]),
                                  _mm_add_epi64(sums[2], sums[3]));
    total = _mm_add_epi64(total, _mm_unpackhi_epi64(total, total));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(total));
}
#endif

} // namespace

std::uint16_t checksum(const std::uint8_t* bytes, std::size_t count) {
    // A 32-bit sum cannot overflow for a block of up to 65,535 bytes, and
    // its low 16 bits are the 16-bit sum. Where the processor has no
    // block sum, the plain loop below takes every byte.
#if defined(__SSE2__)
    std::size_t whole = count - count % 64;
    std::uint32_t sum = sum_by_blocks(bytes, whole);
#else
    std::size_t whole = 0;
    std::uint32_t sum = 0;
#endif
    for (std::size_t i = whole; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint16_t>(sum);
}

namespace {

field place_field(field_kind kind, const char* name, std::size_t entry, std::size_t offset,
                  std::size_t width, std::size_t size) {
    std::size_t present = offset >= size ? 0 : size - offset < width ? size - offset : width;
    return {kind, name, entry, offset, width, present};
}

// The fields found so far, and room for how many.
struct field_walk {
    const std::uint8_t* file;
    std::size_t size;
    // The file's model, or null when its signature is no model's.
    const model_traits* model;
    field* fields;
    std::size_t room;
    std::size_t count;
};

// The most fields one variable has: its four header words and bytes, the
// name and its padding, data_length_repeat and its data (two fields for
// a string).
constexpr std::size_t fields_per_entry = 9;

const field& add(field_walk* w, field_kind kind, const char* name, std::size_t entry,
                 std::size_t offset, std::size_t width) {
    w->fields[w->count] = place_field(kind, name, entry, offset, width, w->size);
    return w->fields[w->count++];
}

std::uint16_t wrapped(std::size_t offset) { return static_cast<std::uint16_t>(offset); }

// One variable's fields from its header_length at offset at; returns where
// the next one would begin. For the first variable the offsets behind its
// header are 16-bit, as dekorbo computes them.
std::size_t entry_fields(field_walk* w, std::size_t entry, std::size_t at, bool wrap) {
    const std::uint8_t* file = w->file;
    std::uint16_t h = field_word(file, add(w, field_kind::header_length, "header_length",
                                           entry, at, word_size));
    std::uint16_t d = field_word(file, add(w, field_kind::data_length, "data_length", entry,
                                           at + entry_data_length_at, word_size));
    const field& type = add(w, field_kind::type_id, "type_id", entry, at + entry_type_id_at, 1);
    // A variable is read as a string (as dekorbo reads it) unless the file
    // is of a model and names a type of it that is none.
    bool string = type.present == 0 || file[type.offset] == string_type_id ||
                  w->model == nullptr || find_type(w->model->id, file[type.offset]) == nullptr;
    const field& length =
        add(w, field_kind::name_length, "name_length", entry, at + entry_name_length_at, 1);
    std::size_t n = length.present == 1 ? file[length.offset] : 0;
    add(w, field_kind::name, "name", entry, at + entry_name_at, n);
    if (w->model != nullptr && w->model->pads_names && h == padded_header_length &&
        n < padded_name_size)
        add(w, field_kind::name_padding, "name_padding", entry, at + entry_name_at + n,
            padded_name_size - n);
    std::size_t behind = at + word_size + h;
    if (wrap)
        behind = wrapped(behind);
    add(w, field_kind::data_length_repeat, "data_length_repeat", entry, behind, word_size);
    std::size_t data_at = behind + word_size;
    if (wrap)
        data_at = wrapped(data_at);
    if (!string) {
        add(w, field_kind::data, "data", entry, data_at, d);
        return data_at + d;
    }
    std::uint16_t l =
        field_word(file, add(w, field_kind::string_length, "string_length", entry, data_at,
                             word_size));
    add(w, field_kind::payload, "payload", entry, data_at + word_size, l);
    return data_at + word_size + l;
}

} // namespace

std::size_t find_fields(const std::uint8_t* file, std::size_t size, field* fields,
                        std::size_t room) {
    field_walk w = {file, size, nullptr, fields, room, 0};
    if (room < single_variable_fields)
        return 0;
    const field& signature = add(&w, field_kind::signature, "signature", 0, 0, signature_size);
    if (signature.present == signature_size)
        w.model = model_of_signature(file);
    add(&w, field_kind::signature_tail, "signature_tail", 0, signature_size,
        signature_tail_size);
    add(&w, field_kind::comment, "comment", 0, comment_offset, comment_size);
    std::size_t section_end =
        data_section_offset + field_word(file, add(&w, field_kind::data_section_length,
                                                   "data_section_length", 0,
                                                   data_section_length_offset, word_size));
    std::size_t at = header_length_offset;
    std::size_t next = entry_fields(&w, 0, at, true);
    // Further variables, while the data section says there are more and
    // their fixed fields lie before the checksum.
    for (std::size_t entry = 1; next > at && next < section_end &&
                                next + entry_name_at + word_size <= size &&
                                w.count + fields_per_entry + 1 <= room;
         ++entry) {
        at = next;
        next = entry_fields(&w, entry, at, false);
    }
    add(&w, field_kind::checksum, "checksum", 0, next, word_size);
    return w.count;
}

std::uint16_t field_word(const std::uint8_t* file, const field& f) {
    std::uint8_t bytes[word_size] = {0, 0};
    for (std::size_t i = 0; i < f.present && i < word_size; ++i)
        bytes[i] = file[f.offset + i];
    return get_word(bytes);
}

namespace {

finding found(fault what, std::size_t entry, std::uint8_t type, std::uint32_t value,
              std::uint32_t expected) {
    return {what, entry, type, value, expected, 0};
}

// The length a data section of that many bytes has in its 16-bit word.
std::uint16_t section_word(std::size_t length) { return static_cast<std::uint16_t>(length); }

// The data section ends at offset at as its length word says, with its
// checksum right behind it: the file may go on past that.
bool section_ends_at(const std::uint8_t* file, std::size_t size, std::size_t at) {
    if (at + word_size > size ||
        section_word(at - data_section_offset) != get_word(file + data_section_length_offset))
        return false;
    return get_word(file + at) == checksum(file + data_section_offset, at - data_section_offset);
}

// The fault of a variable whose data run past where the file ends: for a
// string its string_length, for any other type its data_length, with the
// size the file would need.
finding overrun(const std::uint8_t* file, std::size_t entry, std::uint8_t type,
                std::size_t data_at, std::size_t data_length, bool length_present) {
    std::size_t needs = data_at + data_length + word_size;
    if (type != string_type_id)
        return found(fault::data_length, entry, type, static_cast<std::uint32_t>(data_length),
                     static_cast<std::uint32_t>(needs));
    std::uint16_t s = length_present ? get_word(file + data_at) : 0;
    return found(fault::string_length, entry, type, s,
                 static_cast<std::uint32_t>(data_at + word_size + s + word_size));
}

// One variable from its header_length at offset at, checked field by
// field in file order.
finding check_entry(const std::uint8_t* file, std::size_t size, const model_traits& m,
                    std::size_t index, std::size_t at, entry* e) {
    std::uint16_t h = get_word(file + at);
    std::uint8_t type = file[at + entry_type_id_at];
    std::size_t n = file[at + entry_name_length_at];
    bool padded = m.pads_names && h == padded_header_length && n <= padded_name_size;
    std::size_t header = padded ? padded_header_length : header_fixed + n;
    std::size_t repeat_at = at + word_size + header;
    std::size_t data_at = repeat_at + word_size;
    bool string = type == string_type_id;
    // The words up to the data must lie in the file before anything is
    // read of them.
    if (data_at + (string ? word_size : 0) > size)
        return overrun(file, index, type, data_at, 0, false);
    if (h != header)
        return found(fault::header_length, index, type, h,
                     static_cast<std::uint32_t>(header_fixed + n));
    std::uint16_t d = get_word(file + at + entry_data_length_at);
    std::uint16_t r = get_word(file + repeat_at);
    std::uint16_t s = string ? get_word(file + data_at) : 0;
    // A string's data go in one packet of at most 65,535 bytes, its
    // length word among them.
    if (string && s > largest_string)
        return found(fault::string_length, index, type, s, largest_string);
    if (string && d != data_length(s))
        return found(fault::data_length, index, type, d, data_length(s));
    const variable_type* t = find_type(m.id, type);
    if (t == nullptr || t->id == backup_type_id)
        return found(fault::type_id, index, type, type, string_type_id);
    if (!calculator_takes_name(n))
        return found(fault::name_length, index, type, static_cast<std::uint32_t>(n),
                     calculator_name_limit);
    if (r != d)
        return found(fault::data_length_repeat, index, type, r, d);
    if (data_at + d + word_size > size)
        return overrun(file, index, type, data_at, d, true);
    *e = {at, h, type, file + at + entry_name_at, n, file + data_at, d};
    return found(fault::none, index, type, 0, 0);
}

} // namespace

finding check_file(const std::uint8_t* file, std::size_t size, const model_traits** found_model,
                   entry* entries, std::size_t room, std::size_t* count) {
    *count = 0;
    if (size < fixed_size || size > largest_file)
        return found(fault::size, 0, 0, static_cast<std::uint32_t>(size), fixed_size);
    const model_traits* m = model_of_signature(file);
    *found_model = m;
    if (m == nullptr)
        return found(fault::signature, 0, 0, 0, 0);
    if (std::memcmp(file + signature_size, m->header + signature_size, signature_tail_size) != 0)
        return found(fault::signature_tail, 0, 0, 0, 0);
    const std::size_t sum_at = size - word_size;
    const std::uint16_t stored_length = get_word(file + data_section_length_offset);
    std::size_t at = data_section_offset;
    for (std::size_t index = 0;; ++index) {
        entry e;
        finding f = check_entry(file, size, *m, index, at, &e);
        if (f.what != fault::none)
            return f;
        if (index == room)
            return found(fault::variable_count, index, e.type, 0, 0);
        entries[index] = e;
        *count = index + 1;
        at = static_cast<std::size_t>(e.data - file) + e.data_length;
        if (at == sum_at)
            break;
        if (section_ends_at(file, size, at)) {
            finding whole = found(fault::none, 0, 0, 0, 0);
            whole.trailing = size - at - word_size;
            return whole;
        }
        // The next variable's header would reach into the checksum: the
        // file goes on past what this variable's length says.
        if (at + entry_name_at > sum_at)
            return overrun(file, index, e.type, static_cast<std::size_t>(e.data - file),
                           e.data_length, true);
    }
    if (stored_length != section_word(at - data_section_offset))
        return found(fault::data_section_length, 0, 0, stored_length,
                     section_word(at - data_section_offset));
    std::uint16_t stored = get_word(file + sum_at);
    std::uint16_t computed = checksum(file + data_section_offset, sum_at - data_section_offset);
    if (stored != computed)
        return found(fault::checksum, 0, 0, stored, computed);
    return found(fault::none, 0, 0, 0, 0);
}

std::size_t build_file(const model_traits& m, std::uint8_t type, const std::uint8_t* name,
                       std::uint8_t n, const std::uint8_t* data, std::uint16_t data_length,
                       std::uint8_t* out) {
    std::memcpy(out, m.header, model_header_size);
    std::memset(out + comment_offset, 0, comment_size);
    std::size_t repeat_at = name_offset + n;
    std::size_t sum_at = repeat_at + word_size + data_length;
    set_word(out + data_section_length_offset, static_cast<std::uint16_t>(sum_at - data_section_offset));
    set_word(out + header_length_offset, header_length(n));
    set_word(out + data_length_offset, data_length);
    out[type_id_offset] = type;
    out[name_length_offset] = n;
    std::memcpy(out + name_offset, name, n);
    set_word(out + repeat_at, data_length);
    std::memcpy(out + repeat_at + word_size, data, data_length);
    set_word(out + sum_at, checksum(out + data_section_offset, sum_at - data_section_offset));
    return sum_at + word_size;
}

world world_of(const std::uint8_t* payload, std::size_t length) {
    if (length < 2 || payload[0] != world_kind)
        return world::none;
    switch (payload[1]) {
    case flag_compressed:
        return world::compressed;
    case flag_not_compressed:
        return world::not_compressed;
    default:
        return world::none;
    }
}

std::uint16_t get_word(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void set_word(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace varfile
