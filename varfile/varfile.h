// The string-variable link file of the TI-85 and TI-86: one header of 55
// bytes, a data section holding one string variable, and a checksum word.
// Every multi-byte number is an unsigned 16-bit word, low byte first, and
// every length is computed modulo 65,536.
//
//   offset  width  field
//        0      8  signature            "**TI85**" or "**TI86**"
//        8      3  signature_tail       1A 0C 00 or 1A 0A 00
//       11     42  comment              zero-padded, no terminator
//       53      2  data_section_length  S + N + 10
//       55      2  header_length        N + 4
//       57      2  data_length          S + 2
//       59      1  type_id              0C, a string
//       60      1  name_length          N
//       61      N  name
//   61 + N      2  data_length_repeat   S + 2
//   63 + N      2  string_length        S
//   65 + N      S  payload
//   65 + N + S  2  checksum             sum of the bytes from offset 55 on
#ifndef VARFILE_VARFILE_H
#define VARFILE_VARFILE_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace varfile {

constexpr std::size_t word_size = 2;
constexpr std::size_t signature_size = 8;
constexpr std::size_t signature_tail_size = 3;
constexpr std::size_t model_header_size = signature_size + signature_tail_size;
constexpr std::size_t comment_offset = 11;
constexpr std::size_t comment_size = 42;
constexpr std::size_t data_section_length_offset = 53;
constexpr std::size_t header_size = 55;
constexpr std::size_t data_section_offset = 55;
constexpr std::size_t header_length_offset = 55;
constexpr std::size_t data_length_offset = 57;
constexpr std::size_t type_id_offset = 59;
constexpr std::size_t name_length_offset = 60;
constexpr std::size_t name_offset = 61;
// string_length and the payload lie behind the variable header, whose
// size header_length gives: a reader needs no other field to find them.
constexpr std::uint16_t string_length_after_header = 59;
constexpr std::uint16_t payload_after_header = 61;
// Everything but the name and the payload: a file is 67 + N + S bytes.
constexpr std::size_t fixed_size = 67;
constexpr std::size_t max_name_length = 255;
// The calculators take variable names of 1 to 8 characters; their link
// software refuses a file with a longer or an empty name, though the
// format holds it.
constexpr std::size_t calculator_name_limit = 8;
// The data section holds the name, the payload and 10 bytes more.
constexpr std::uint16_t data_section_fixed = 10;
constexpr std::uint32_t max_word = 65535;
constexpr std::uint8_t string_type_id = 0x0C;

static_assert(comment_offset == model_header_size);
static_assert(data_section_length_offset == comment_offset + comment_size);
static_assert(header_size == data_section_length_offset + word_size);
static_assert(data_section_offset == header_size);
static_assert(header_length_offset == data_section_offset);
static_assert(data_length_offset == header_length_offset + word_size);
static_assert(type_id_offset == data_length_offset + word_size);
static_assert(name_length_offset == type_id_offset + 1);
static_assert(name_offset == name_length_offset + 1);
// With N = 0 the header_length is 4, so string_length sits at 63.
static_assert(string_length_after_header + 4 == name_offset + word_size);
static_assert(payload_after_header == string_length_after_header + word_size);
static_assert(fixed_size == name_offset + 3 * word_size);

struct model {
    unsigned number;
    std::uint8_t header[model_header_size];
    char extension[5];
};

// The two models, 85 and 86; no others exist.
extern const model models[2];

// The model of that number, or null.
const model* find_model(unsigned number);

// The length words of a file with an S-byte payload and an N-byte name.
std::uint16_t data_section_length(std::uint16_t s, std::uint8_t n);
std::uint16_t header_length(std::uint8_t n);
std::uint16_t data_length(std::uint16_t s);
std::uint16_t string_length(std::uint16_t s);

// True while the length words of such a file are exact: S + N + 10 must
// not pass 65,535.
bool fits(std::uint64_t s, std::size_t n);

// How much of a name of length bytes the format holds: at most 255 bytes,
// cut at a character's boundary, so that a UTF-8 name (Windows gives up
// to 255 UTF-16 characters) never ends inside a character.
std::size_t name_length_within(const char* name, std::size_t length);

// True when the calculator's link software takes a name of n bytes.
bool calculator_takes_name(std::size_t n);

// The largest payload that fits beside a name of n bytes: 65,525 - n.
std::uint32_t largest_payload(std::size_t n);

// Where string_length lies for a header_length, modulo 65,536.
std::uint16_t string_length_offset(std::uint16_t header_length);

// The 16-bit sum of the bytes, carries dropped.
std::uint16_t checksum(const std::uint8_t* bytes, std::size_t count);

// The word stored low byte first in two bytes, and stored there.
std::uint16_t get_word(const std::uint8_t* bytes);
void set_word(std::uint8_t* bytes, std::uint16_t value);

// One field of a link file, as found in a file's bytes.
struct field {
    const char* name;
    std::size_t offset;
    // The field's width, and how many of its bytes the file holds: fewer
    // when the file ends inside or before it.
    std::size_t size;
    std::size_t present;
};

// The fields in file order, as indexes into what find_fields gives.
enum field_index : std::size_t {
    signature_field,
    signature_tail_field,
    comment_field,
    data_section_length_field,
    header_length_field,
    data_length_field,
    type_id_field,
    name_length_field,
    name_field,
    data_length_repeat_field,
    string_length_field,
    payload_field,
    checksum_field,
    field_count
};

// The fields of a file of size bytes, found as a reader finds them: the
// fixed fields by their offsets, the name by name_length, string_length
// behind the variable header by header_length, the payload by
// string_length, the checksum behind the payload.
void find_fields(const std::uint8_t* file, std::size_t size, field fields[field_count]);

// The 16-bit word of a field, its missing bytes read as 0.
std::uint16_t field_word(const std::uint8_t* file, const field& f);

// What makes a link file unfit to go to a calculator, the first found in
// file order: a field that is not what the format and the file's size
// say it must be.
enum class fault : std::uint8_t {
    none,
    // Shorter than the smallest link file, or longer than the largest.
    size,
    signature,
    signature_tail,
    data_section_length,
    header_length,
    data_length,
    type_id,
    // A name the calculator does not take: none, or more than 8 bytes.
    name_length,
    data_length_repeat,
    // The string's length does not lead to the end of the file.
    string_length,
    checksum,
};

// A link file's variable, as check_file finds it in the file's bytes.
struct variable {
    const varfile::model* model;
    const std::uint8_t* name;
    std::size_t name_length;
    const std::uint8_t* string;
    std::size_t string_length;
    // For a fault::checksum, the two sums.
    std::uint16_t stored_checksum;
    std::uint16_t computed_checksum;
};

// The whole file checked, every length word against the file's size.
fault check_file(const std::uint8_t* file, std::size_t size, variable* found);

// The largest file that could be a link file: the longest name and the
// longest string a length word can give (damaged length words included).
constexpr std::size_t largest_file = fixed_size + max_name_length + max_word;

// Lays a link file out in memory, as kalvars writes it with no
// description: out must hold fixed_size + n + s bytes; returns that size.
std::size_t build_file(const model& m, const std::uint8_t* name, std::uint8_t n,
                       const std::uint8_t* payload, std::uint16_t s, std::uint8_t* out);

// Each writes at the file's position and returns dos_ok or the DOS
// error number of the failed write; the caller reports it.
int put_byte(platform::file f, std::uint8_t value);
int put_word(platform::file f, std::uint16_t value);

} // namespace varfile

#endif
