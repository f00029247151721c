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
#include <cstring>
#include <iterator>

#include "extractor/dekorbo.h"
#include "platform/platform.h"
#include "varfile/varfile.h"

namespace {

using dekorbo::status_error;
using dekorbo::status_ok;
// A payload of one byte has no compression flag to end with: it ends as
// a payload that is no world, with the error status.
constexpr int status_no_flag = status_error;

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
    switch (varfile::world_of(payload, length)) {
    case varfile::world::none:
        platform::output_line("Error : this isn't a Korbo world");
        break;
    case varfile::world::compressed:
        platform::output_line("This Korbo world is compressed");
        break;
    case varfile::world::not_compressed:
        platform::output_line("This Korbo world isn't compressed");
        break;
    }
    return length < 2 ? status_no_flag : payload[1];
}

// Steps 7 to 9: the payload in one block of exactly L bytes, read before
// the output is created, so that no failure of the read costs an
// existing file. A payload cut short is an error: no byte the file did
// not supply is ever written. Returns false, after its line, when the
// run ends here; *payload stays null when L is 0 or no block can be had.
bool read_payload(platform::file input, std::uint16_t position, char** args,
                  std::uint8_t** payload, std::uint16_t* length) {
    *length = read_word(input, position);
    *payload = *length == 0 ? nullptr : static_cast<std::uint8_t*>(std::malloc(*length));
    std::size_t got = 0;
    int error = *payload == nullptr ? platform::dos_ok
                                    : platform::read_block(input, *payload, *length, &got);
    platform::close(input);
    if (*payload != nullptr && (error != platform::dos_ok || got < *length)) {
        std::free(*payload);
        fail("Error while reading ", args[1]);
        return false;
    }
    return true;
}

// Steps 6 and 10: the output is created, and the block written to it in
// one request. An output that is the input itself is refused, whatever
// name or link leads to it. Returns false, after its line, when the run
// ends here.
bool write_payload(const platform::file_identity* input, char** args,
                   const std::uint8_t* payload, std::uint16_t length) {
    platform::file output;
    int error = platform::create(args[2], input, &output);
    if (error == platform::dos_file_exists) {
        fail("Error : the output is the input file ", args[1]);
        return false;
    }
    if (error != platform::dos_ok) {
        fail("Error while creating ", args[2]);
        return false;
    }
    if (payload == nullptr) {
        platform::close(output);
        fail("Couldn't allocate input buffer");
        return false;
    }
    error = platform::write_block(output, payload, length);
    int close_error = platform::close(output);
    if (error != platform::dos_ok || close_error != platform::dos_ok) {
        fail("Error while writing ", args[2]);
        return false;
    }
    return true;
}

int extract(char** args) {
    platform::file input;
    if (platform::open_read(args[1], &input) != platform::dos_ok)
        return fail("Error while opening ", args[1]);
    platform::file_identity identity;
    bool known = platform::identity_of(input, &identity) == platform::dos_ok;
    std::uint16_t header_length = read_word(input, varfile::header_length_offset);
    std::uint16_t position = varfile::string_length_offset(header_length);
    std::uint8_t* payload;
    std::uint16_t length;
    if (!read_payload(input, position, args, &payload, &length))
        return status_error;
    bool written = write_payload(known ? &identity : nullptr, args, payload, length);
    if (written) {
        int status = classify(payload, length);
        platform::output_line("Done !");
        std::free(payload);
        return status;
    }
    std::free(payload);
    return status_error;
}

const char banner_line[] = "DEKORBO v1.1 by Pellwick";
const char syntax_line[] = "Syntax - DEKORBO infile.8?? outfile";

const char* const help_lines[] = {
    "",
    "  infile   a TI-85 or TI-86 string-variable file (.85s, .86s)",
    "  outfile  the file to write: the string alone, unchanged",
    "",
    "Exit status: the world's compression flag (0 not compressed, 1 compressed)",
    "after \"Done !\"; for a string that is no Korbo world, its second byte;",
    "16 on every error.",
};

int show_help() {
    const char* const head[] = {banner_line, "", syntax_line};
    int error = platform::output_lines(head, std::size(head));
    if (error == platform::dos_ok)
        error = platform::output_lines(help_lines, std::size(help_lines));
    return error;
}

// --help and --version write to standard output, which may be a full
// disk: a line lost there is an error, as for any tool whose output is
// its whole job.
int show_option(platform::lone_option option) {
    int error = option == platform::lone_option::version
                    ? platform::output_line("dekorbo (korbo-tools) ", KORBO_VERSION)
                    : show_help();
    return error == platform::dos_ok ? status_ok : platform::unwritten_output("dekorbo", error);
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    platform::take_arguments(&argc, &argv);
    platform::lone_option option = platform::lone_option_of(argc, argv);
    if (option != platform::lone_option::none)
        return show_option(option);
    // Lines written into the output itself (dekorbo w.85s /dev/stdout)
    // would corrupt the payload: they go to standard error instead.
    if (argc == 3 && platform::names_standard_output(argv[2]))
        platform::lines_to_standard_error();
    platform::output_line(banner_line);
    platform::output_line("");
    if (argc != 3)
        return fail(syntax_line);
    return extract(argv);
}
