// The link files of the TI-85 and TI-86, as data: the layout, the models
// and the variable types, the length formulas and the checksum. Nothing
// here reads or writes a file; the programs do, with these routines.
//
// Every multi-byte number is an unsigned 16-bit word, low byte first, and
// every length is computed modulo 65,536. A file is a head of 55 bytes,
// a data section of one or more variables, and a checksum word. kalvars
// writes one string variable, the layout below:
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
//
// The field's own TI-86 files pad the name with blanks to 8 bytes, so that
// header_length is 12; a group file holds several variables one after the
// other, each laid out from header_length to its data as above. For a
// string the data are string_length and the payload; for every other type
// they are the bytes the calculator keeps, carried as they stand.
#ifndef VARFILE_VARFILE_H
#define VARFILE_VARFILE_H

#include <cstddef>
#include <cstdint>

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
// The longest string a calculator takes: its data (the length word and
// its bytes) go in one packet of at most 65,535 bytes.
constexpr std::uint16_t largest_string = 65533;

// Within one variable of the data section, from its header_length on:
// header_length, data_length, type_id, name_length, then the name.
constexpr std::size_t entry_data_length_at = 2;
constexpr std::size_t entry_type_id_at = 4;
constexpr std::size_t entry_name_length_at = 5;
constexpr std::size_t entry_name_at = 6;
// header_length counts data_length, type_id, name_length and the name.
constexpr std::size_t header_fixed = 4;
// The field's TI-86 layout: the name padded with blanks to 8 bytes.
constexpr std::size_t padded_name_size = 8;
constexpr std::uint16_t padded_header_length = header_fixed + padded_name_size;
constexpr std::uint8_t name_padding = ' ';

static_assert(comment_offset == model_header_size);
static_assert(data_section_length_offset == comment_offset + comment_size);
static_assert(header_size == data_section_length_offset + word_size);
static_assert(data_section_offset == header_size);
static_assert(header_length_offset == data_section_offset);
static_assert(data_length_offset == header_length_offset + entry_data_length_at);
static_assert(type_id_offset == header_length_offset + entry_type_id_at);
static_assert(name_length_offset == header_length_offset + entry_name_length_at);
static_assert(name_offset == header_length_offset + entry_name_at);
static_assert(entry_name_at == word_size + header_fixed);
// With N = 0 the header_length is 4, so string_length sits at 63.
static_assert(string_length_after_header + header_fixed == name_offset + word_size);
static_assert(payload_after_header == string_length_after_header + word_size);
static_assert(fixed_size == name_offset + 3 * word_size);

// The calculators, one record of traits each, for the file format and
// the link alike: a new model is a new value of model, and the build
// fails until traits_of (varfile.cc) describes it.
enum class model : std::uint8_t { ti85, ti86 };
constexpr model models[] = {model::ti85, model::ti86};
constexpr std::size_t model_count = sizeof models / sizeof models[0];

struct model_traits {
    varfile::model id;
    // What a user types and reads: 85 for the TI-85.
    unsigned number;
    std::uint8_t header[model_header_size];
    // A string file's extension, whose third character is the model's in
    // every extension (".85s", ".85p").
    char extension[5];
    // The field's own files pad names to 8 bytes with blanks.
    bool pads_names;
    // The link's machine ids: the computer's to the calculator, and the
    // calculator's to the computer.
    std::uint8_t computer_id;
    std::uint8_t calculator_id;
    // It takes variables silently (no key pressed); otherwise its user
    // puts it into its receive screen and answers its questions.
    bool takes_silently;
    // It answers a request for a variable or for its list, silently.
    bool answers_requests;
    // About how many bytes it has free for variables when empty.
    unsigned free_bytes;
    // Its backups: 4 sections (the TI-86's), or 3 with the address of the
    // user data in the header's last word (the TI-85's); and whether a
    // backup's transfer ends with EOT (a restore to a TI-85 sends one, and
    // a TI-85 may send one after its backup).
    std::uint8_t backup_sections;
    bool backup_ends_with_eot;
};

// The one place that names each model.
const model_traits& traits_of(model m);
// The model a user names by its number, or null.
const model_traits* find_model(unsigned number);
// The model whose signature the file's first bytes hold, or null.
const model_traits* model_of_signature(const std::uint8_t* bytes);
// The model whose calculators speak with that machine id, or null.
const model_traits* model_of_calculator_id(std::uint8_t id);

// A variable type of the calculators: its id, what the calculators call
// it, and the last letter of its file's extension on each model (0 where
// that model has no such type).
struct variable_type {
    std::uint8_t id;
    const char* words;
    // By model, in the order of models.
    char letter[model_count];
};

extern const variable_type variable_types[];
extern const std::size_t variable_type_count;
// A backup is a whole memory image with a layout of its own, no variable.
constexpr std::uint8_t backup_type_id = 0x1D;
// The last letter of a group file's extension: any types, one file; and
// of a backup's.
constexpr char group_letter = 'g';
constexpr char backup_letter = 'b';

// The type of that id on that model, or null.
const variable_type* find_type(model m, std::uint8_t id);
// The extension of a file holding one variable of that type, ".86s" for a
// TI-86 string; a type the model has not, or a backup, gets the group's.
// out holds 6 bytes.
void extension_of(model m, std::uint8_t type, char* out);
// The model's extension with that last letter: ".86b" for a TI-86's
// backup_letter. out holds 5 bytes.
void extension_with_letter(model m, char letter, char* out);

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

// A Korbo world, as a string's payload holds it: its first byte is its
// kind (2 for a world), its second its compression flag (1 compressed,
// 0 not).
constexpr std::uint8_t world_kind = 2;
constexpr std::uint8_t flag_not_compressed = 0;
constexpr std::uint8_t flag_compressed = 1;
enum class world : std::uint8_t { none, compressed, not_compressed };
// What a payload of length bytes is, by its first two bytes.
world world_of(const std::uint8_t* payload, std::size_t length);

// The fields of a file, as a reader finds them: the head by its offsets,
// then each variable by its own words.
enum class field_kind : std::uint8_t {
    signature,
    signature_tail,
    comment,
    data_section_length,
    header_length,
    data_length,
    type_id,
    name_length,
    name,
    // The blanks behind a name in the field's TI-86 layout.
    name_padding,
    data_length_repeat,
    string_length,
    payload,
    // The data of a variable that is no string.
    data,
    checksum,
};

struct field {
    field_kind kind;
    const char* name;
    // The variable the field belongs to, counted from 0 (0 for the head).
    std::size_t entry;
    std::size_t offset;
    // The field's width, and how many of its bytes the file holds: fewer
    // when the file ends inside or before it.
    std::size_t size;
    std::size_t present;
};

// Room enough for the head, the first variable and its checksum.
constexpr std::size_t single_variable_fields = 14;

// The fields of a file of size bytes, up to room of them: the fixed
// fields by their offsets, the first variable's name by name_length and
// everything behind its header by header_length, with offsets modulo
// 65,536 as dekorbo computes them (so a damaged file shows where dekorbo
// would look), the payload by string_length; further variables, while
// data_section_length and the file's size say there are more, each the
// same way; the checksum behind the last. Returns how many there are.
std::size_t find_fields(const std::uint8_t* file, std::size_t size, field* fields,
                        std::size_t room);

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
    // A backup, or a type that the model has not.
    type_id,
    // A name the calculator does not take: none, or more than 8 bytes.
    name_length,
    data_length_repeat,
    // A string's length does not lead to the end of its variable.
    string_length,
    checksum,
    // More variables than one transfer takes.
    variable_count,
};

// One variable of a link file, as its bytes hold it.
struct entry {
    // Where its header_length lies, and its value.
    std::size_t offset;
    std::uint16_t header_length;
    std::uint8_t type;
    const std::uint8_t* name;
    std::size_t name_length;
    // The bytes the calculator takes: for a string, string_length and the
    // payload.
    const std::uint8_t* data;
    std::size_t data_length;
};

// What check_file found wrong: the fault, the variable (counted from 0)
// and what the field holds against what the rest of the file implies.
struct finding {
    fault what;
    std::size_t entry;
    std::uint8_t type;
    std::uint32_t found;
    std::uint32_t expected;
    // A file that is whole (fault::none) may go on past its checksum: the
    // padding of old block-transfer downloads, stray bytes. How many.
    std::size_t trailing;
};

// The variables one file (or one transfer) holds at the most: more than
// the 96 KB of a TI-86 can keep.
constexpr std::size_t largest_variable_count = 4096;

// The whole file checked, every length word against the file's size and
// the variables' own words, and its variables found: up to room of them
// into entries, their number in *count. The model is the signature's.
//
// Where the variables need more than the 16-bit data_section_length can
// say (a 65,533-byte string with a name of 8), the word holds their size
// modulo 65,536, as every length is kept; it is taken so when each
// variable's own lengths lead exactly to the checksum. A file may go on
// behind its checksum (finding::trailing) where the data section ends as
// its word says and the checksum there is right.
finding check_file(const std::uint8_t* file, std::size_t size, const model_traits** found_model,
                   entry* entries, std::size_t room, std::size_t* count);

// The largest file that could be a link file: the longest name and the
// longest string a length word can give (damaged length words included).
constexpr std::size_t largest_file = fixed_size + max_name_length + max_word;

// Lays a link file of one variable out in memory, as kalvars writes it
// with no description: the name unpadded, header_length N + 4. data is
// the variable's data (for a string its length word and payload); out
// must hold fixed_size - 2 + n + data_length bytes; returns that size.
std::size_t build_file(const model_traits& m, std::uint8_t type, const std::uint8_t* name,
                       std::uint8_t n, const std::uint8_t* data, std::uint16_t data_length,
                       std::uint8_t* out);

} // namespace varfile

#endif
