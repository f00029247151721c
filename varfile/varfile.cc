#include "varfile/varfile.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varfile {

const model models[2] = {
    {85, {'*', '*', 'T', 'I', '8', '5', '*', '*', 0x1A, 0x0C, 0x00}, ".85s"},
    {86, {'*', '*', 'T', 'I', '8', '6', '*', '*', 0x1A, 0x0A, 0x00}, ".86s"},
};

const model* find_model(unsigned number) {
    for (const model& m : models)
        if (m.number == number)
            return &m;
    return nullptr;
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

field place_field(const char* name, std::size_t offset, std::size_t width, std::size_t size) {
    std::size_t present = offset >= size ? 0 : size - offset < width ? size - offset : width;
    return {name, offset, width, present};
}

} // namespace

void find_fields(const std::uint8_t* file, std::size_t size, field fields[field_count]) {
    fields[signature_field] = place_field("signature", 0, signature_size, size);
    fields[signature_tail_field] =
        place_field("signature_tail", signature_size, signature_tail_size, size);
    fields[comment_field] = place_field("comment", comment_offset, comment_size, size);
    fields[data_section_length_field] =
        place_field("data_section_length", data_section_length_offset, word_size, size);
    fields[header_length_field] =
        place_field("header_length", header_length_offset, word_size, size);
    fields[data_length_field] = place_field("data_length", data_length_offset, word_size, size);
    fields[type_id_field] = place_field("type_id", type_id_offset, 1, size);
    fields[name_length_field] = place_field("name_length", name_length_offset, 1, size);
    std::size_t n = fields[name_length_field].present == 1 ? file[name_length_offset] : 0;
    fields[name_field] = place_field("name", name_offset, n, size);
    // Both lie behind the variable header, whose size header_length gives.
    std::uint16_t h = field_word(file, fields[header_length_field]);
    // Offsets behind the header are 16-bit, as a reader computes them.
    fields[data_length_repeat_field] = place_field(
        "data_length_repeat", static_cast<std::uint16_t>(data_length_offset + h), word_size, size);
    fields[string_length_field] =
        place_field("string_length", string_length_offset(h), word_size, size);
    std::uint16_t l = field_word(file, fields[string_length_field]);
    std::size_t payload = static_cast<std::size_t>(string_length_offset(h)) + word_size;
    fields[payload_field] = place_field("payload", payload, l, size);
    fields[checksum_field] = place_field("checksum", payload + l, word_size, size);
}

namespace {

// The model whose 11-byte header the file begins with, or null.
const model* model_of(const std::uint8_t* file, bool* tail_wrong) {
    for (const model& m : models) {
        if (std::memcmp(file, m.header, signature_size) == 0) {
            *tail_wrong = std::memcmp(file + signature_size, m.header + signature_size,
                                      signature_tail_size) != 0;
            return &m;
        }
    }
    return nullptr;
}

} // namespace

fault check_file(const std::uint8_t* file, std::size_t size, variable* found) {
    if (size < fixed_size || size > largest_file)
        return fault::size;
    bool tail_wrong = false;
    found->model = model_of(file, &tail_wrong);
    if (found->model == nullptr)
        return fault::signature;
    if (tail_wrong)
        return fault::signature_tail;
    std::size_t n = file[name_length_offset];
    std::size_t string_at = name_offset + n + word_size;
    if (string_at + word_size > size)
        return fault::string_length;
    std::size_t s = get_word(file + string_at);
    std::uint16_t u = static_cast<std::uint16_t>(s);
    std::uint8_t n8 = static_cast<std::uint8_t>(n);
    if (get_word(file + data_section_length_offset) != data_section_length(u, n8))
        return fault::data_section_length;
    if (get_word(file + header_length_offset) != header_length(n8))
        return fault::header_length;
    if (get_word(file + data_length_offset) != data_length(u))
        return fault::data_length;
    if (file[type_id_offset] != string_type_id)
        return fault::type_id;
    if (!calculator_takes_name(n))
        return fault::name_length;
    if (get_word(file + name_offset + n) != data_length(u))
        return fault::data_length_repeat;
    if (fixed_size + n + s != size)
        return fault::string_length;
    std::size_t sum_at = size - word_size;
    found->stored_checksum = get_word(file + sum_at);
    found->computed_checksum =
        checksum(file + data_section_offset, sum_at - data_section_offset);
    found->name = file + name_offset;
    found->name_length = n;
    found->string = file + string_at + word_size;
    found->string_length = s;
    return found->stored_checksum == found->computed_checksum ? fault::none : fault::checksum;
}

std::size_t build_file(const model& m, const std::uint8_t* name, std::uint8_t n,
                       const std::uint8_t* payload, std::uint16_t s, std::uint8_t* out) {
    std::memcpy(out, m.header, model_header_size);
    std::memset(out + comment_offset, 0, comment_size);
    set_word(out + data_section_length_offset, data_section_length(s, n));
    set_word(out + header_length_offset, header_length(n));
    set_word(out + data_length_offset, data_length(s));
    out[type_id_offset] = string_type_id;
    out[name_length_offset] = n;
    std::memcpy(out + name_offset, name, n);
    set_word(out + name_offset + n, data_length(s));
    set_word(out + name_offset + n + word_size, string_length(s));
    std::memcpy(out + name_offset + n + 2 * word_size, payload, s);
    std::size_t sum_at = fixed_size - word_size + n + s;
    set_word(out + sum_at, checksum(out + data_section_offset, sum_at - data_section_offset));
    return sum_at + word_size;
}

std::uint16_t field_word(const std::uint8_t* file, const field& f) {
    std::uint8_t bytes[word_size] = {0, 0};
    for (std::size_t i = 0; i < f.present && i < word_size; ++i)
        bytes[i] = file[f.offset + i];
    return get_word(bytes);
}

std::uint16_t get_word(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

int put_byte(platform::file f, std::uint8_t value) {
    return platform::write_block(f, &value, 1);
}

void set_word(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

int put_word(platform::file f, std::uint16_t value) {
    std::uint8_t bytes[word_size];
    set_word(bytes, value);
    return platform::write_block(f, bytes, word_size);
}

} // namespace varfile
