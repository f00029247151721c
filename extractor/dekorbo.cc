// dekorbo: copies the string of a TI-85 or TI-86 string-variable file into
// a plain file and says whether those bytes form a Korbo world, and
// whether it is stored compressed.
//
// Only two words of the input are read: header_length at offset 55 and
// string_length behind the variable header; the payload follows. Nothing
// else of the file (signature, comment, checksum) is looked at. Every
// error ends with status 16; a run that reaches its verdict ends with the
// world's compression flag.
#include <cstdlib>

#include "platform/platform.h"
#include "varfile/varfile.h"

namespace {

constexpr int status_error = 16;
// A payload of one byte has no compression flag to end with: it ends as
// a payload that is no world, with the error status.
constexpr int status_no_flag = status_error;

constexpr std::uint8_t world_kind = 2;
constexpr std::uint8_t flag_not_compressed = 0;
constexpr std::uint8_t flag_compressed = 1;

// A length word that the file does not supply in full keeps 0 in the
// bytes it lacks; a failed seek or read is no error here.
std::uint16_t read_word(platform::file input, std::uint64_t offset) {
    std::uint8_t bytes[varfile::word_size] = {0, 0};
    std::size_t got;
    if (platform::seek(input, offset) == platform::dos_ok)
        platform::read_block(input, bytes, varfile::word_size, &got);
    return varfile::get_word(bytes);
}

int fail(const char* a, const char* b = "") {
    platform::output_line(a, b);
    return status_error;
}

// Step 11: the verdict, by the first two bytes of the payload.
int classify(const std::uint8_t* payload, std::size_t length) {
    if (length < 2) {
        platform::output_line("Error : this isn't a Korbo world");
        return status_no_flag;
    }
    std::uint8_t flag = payload[1];
    if (payload[0] != world_kind || (flag != flag_compressed && flag != flag_not_compressed))
        platform::output_line("Error : this isn't a Korbo world");
    else if (flag == flag_compressed)
        platform::output_line("This Korbo world is compressed");
    else
        platform::output_line("This Korbo world isn't compressed");
    return flag;
}

// Steps 7 to 10: the payload moves in one block of exactly L bytes. A
// payload cut short writes nothing: the output stays empty. Returns
// false, after its line, when the run ends here.
bool copy_payload(platform::file input, platform::file output, std::uint16_t position,
                  char** args, std::uint8_t** payload, std::uint16_t* length) {
    *length = read_word(input, position);
    *payload = *length == 0 ? nullptr : static_cast<std::uint8_t*>(std::malloc(*length));
    if (*payload == nullptr) {
        platform::close(input);
        platform::close(output);
        fail("Couldn't allocate input buffer");
        return false;
    }
    std::size_t got = 0;
    int error = platform::read_block(input, *payload, *length, &got);
    platform::close(input);
    if (error != platform::dos_ok || got < *length) {
        platform::close(output);
        std::free(*payload);
        fail("Error while reading ", args[1]);
        return false;
    }
    error = platform::write_block(output, *payload, *length);
    int close_error = platform::close(output);
    if (error != platform::dos_ok || close_error != platform::dos_ok) {
        std::free(*payload);
        fail("Error while writing ", args[2]);
        return false;
    }
    return true;
}

int extract(char** args) {
    platform::file input;
    if (platform::open_read(args[1], &input) != platform::dos_ok)
        return fail("Error while opening ", args[1]);
    std::uint16_t header_length = read_word(input, varfile::header_length_offset);
    std::uint16_t position = varfile::string_length_offset(header_length);
    // Creating the output empties it, so an output that is the input is
    // refused before anything is created.
    platform::file_identity identity;
    if (platform::identity_of(input, &identity) == platform::dos_ok &&
        platform::names_file(args[2], identity)) {
        platform::close(input);
        return fail("Error : the output is the input file ", args[1]);
    }
    platform::file output;
    if (platform::create(args[2], &output) != platform::dos_ok) {
        platform::close(input);
        return fail("Error while creating ", args[2]);
    }
    std::uint8_t* payload;
    std::uint16_t length;
    if (!copy_payload(input, output, position, args, &payload, &length))
        return status_error;
    int status = classify(payload, length);
    platform::output_line("Done !");
    std::free(payload);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    platform::take_arguments(&argc, &argv);
    platform::output_line("DEKORBO v1.1 by Pellwick");
    platform::output_line("");
    if (argc != 3)
        return fail("Syntax - DEKORBO infile.8?? outfile");
    return extract(argv);
}
