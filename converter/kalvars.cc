// kalvars: packs the bytes of any file into the one string variable of a
// TI-85 (.85s) or TI-86 (.86s) link file, named after the input file,
// with the words after the model number as the file's comment.
//
// The run is one pass of numbered steps. The open of the input and the
// create of the output report their own failures on the console; every
// other file step and allocation ends the run at once with the report
// "Runtime error NNN at SSSS:DDDD." on standard output, NNN being the DOS
// error number and the exit status. SSSS is the step, DDDD the sub-step
// in its first two digits and the operation within it in the last two,
// all read as decimal numbers (see the README's table).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "converter/kalvars.h"
#include "platform/platform.h"
#include "varfile/varfile.h"

namespace {

using kalvars::status_input_is_output;
using kalvars::status_interrupted;
using kalvars::status_ok;
using kalvars::status_unfit_input;

constexpr std::size_t max_text = 255;
// An input whose open succeeded has a path shorter than this.
constexpr std::size_t max_path = 4096;

struct place {
    unsigned step;
    unsigned detail;
};

constexpr place at_size = {0x0007, 0x0000};
constexpr place at_input_end = {0x0007, 0x0001};
constexpr place at_identity = {0x0010, 0x0001};
constexpr place at_close_refused_input = {0x0010, 0x0002};
constexpr place at_output_identity = {0x0010, 0x0003};
constexpr place at_payload_allocate = {0x0011, 0x0001};
constexpr place at_payload_read = {0x0011, 0x0002};
constexpr place at_input_close = {0x0011, 0x0003};
constexpr place at_model_header = {0x0012, 0x0100};
constexpr place at_comment = {0x0012, 0x0200};
constexpr place at_data_section_length = {0x0012, 0x0300};
constexpr place at_header_length = {0x0012, 0x0400};
constexpr place at_data_length = {0x0012, 0x0500};
constexpr place at_type_id = {0x0012, 0x0600};
constexpr place at_name = {0x0012, 0x0700};
constexpr place at_data_length_repeat = {0x0012, 0x0800};
constexpr place at_string_length = {0x0012, 0x0900};
constexpr place at_payload_write = {0x0012, 0x1000};
constexpr place at_output_close = {0x0014, 0x0101};
constexpr place at_reopen = {0x0014, 0x0102};
constexpr place at_reopened_identity = {0x0014, 0x0103};
constexpr place at_section_size = {0x0014, 0x0200};
constexpr place at_section_seek = {0x0014, 0x0300};
constexpr place at_section_allocate = {0x0014, 0x0401};
constexpr place at_section_read = {0x0014, 0x0402};
constexpr place at_checksum_write = {0x0014, 0x0700};
constexpr place at_final_close = {0x0014, 0x0800};

// The state of one run.
struct conversion {
    const char* input_argument;
    const varfile::model_traits* model;
    char description[max_text + 1];
    std::size_t description_length;
    // N, then the name, then a zero that ends it as a text.
    std::uint8_t name_block[1 + varfile::max_name_length + 1];
    std::size_t name_length;
    char output_name[max_path + varfile::max_name_length + 8];
};

[[noreturn]] void runtime_error(int number, place where) {
    char report[48];
    std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.", number,
                  where.step, where.detail);
    platform::output_line(report);
    std::exit(number);
}

void check(int error, place where) {
    if (error != platform::dos_ok)
        runtime_error(error, where);
}

// A read must deliver every byte asked for.
void read_all(platform::file f, void* buffer, std::size_t count, place where) {
    std::size_t got;
    check(platform::read_block(f, buffer, count, &got), where);
    if (got < count)
        runtime_error(platform::dos_disk_read_error, where);
}

// Each writes at the file's position, and returns dos_ok or the DOS error
// number of the failed write for check to report.
int put_byte(platform::file f, std::uint8_t value) { return platform::write_block(f, &value, 1); }

int put_word(platform::file f, std::uint16_t value) {
    std::uint8_t bytes[varfile::word_size];
    varfile::set_word(bytes, value);
    return platform::write_block(f, bytes, varfile::word_size);
}

void* allocate(std::size_t size, place where) {
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr)
        runtime_error(platform::dos_heap_overflow, where);
    return block;
}

const char banner_line[] = "KALVAR    - by Tavrin";

void show_banner() {
    platform::console_line("");
    platform::console_line(banner_line);
    platform::console_line("");
}

const char* const usage_lines[] = {
    "Usage: KALVARS <infile> [type] [<file description>]",
    "",
    " type   85 [Default] or 86",
};

void show_usage() {
    for (const char* line : usage_lines)
        platform::console_line(line);
}

// --help goes to standard output, so that it can be paged or searched.
const char* const help_lines[] = {
    "",
    "  <infile>              the file to pack; its bytes become the string, unchanged",
    "  [type]                exactly 86 for the TI-86; anything else, or none, the TI-85",
    "  [<file description>]  words stored as the file's comment (its first 42 characters)",
    "",
    "The variable is named after <infile> up to its first dot, and the output",
    "lies beside it with the extension .85s or .86s. To convert a file named",
    "--help or --version, name it ./--help or ./--version.",
    "",
    "Exit status: 0 converted, or the usage; 13 the input does not fit or is",
    "larger than its size; 33 another program changed the output meanwhile;",
    "80 the output would be the input; 255 interrupted; otherwise the DOS error",
    "number of the failed open or create, or of the \"Runtime error NNN at",
    "SSSS:DDDD.\" report on standard output.",
};

int show_help() {
    const char* const head[] = {"", banner_line, ""};
    int error = platform::output_lines(head, std::size(head));
    if (error == platform::dos_ok)
        error = platform::output_lines(usage_lines, std::size(usage_lines));
    if (error == platform::dos_ok)
        error = platform::output_lines(help_lines, std::size(help_lines));
    return error;
}

// Steps 4 and 5: a model's number written exactly ("86") selects it,
// anything else the first model, the TI-85; the second argument is never
// part of the description, whatever it holds.
void set_up_run(conversion* run, int count, char** args) {
    run->input_argument = args[0];
    run->model = &varfile::traits_of(varfile::models[0]);
    for (varfile::model m : varfile::models) {
        char number[16];
        std::snprintf(number, sizeof number, "%u", varfile::traits_of(m).number);
        if (count >= 2 && std::strcmp(args[1], number) == 0)
            run->model = &varfile::traits_of(m);
    }
    for (int i = 2; i < count; ++i) {
        for (const char* c = args[i]; *c != '\0' && run->description_length < max_text; ++c)
            run->description[run->description_length++] = *c;
        if (run->description_length < max_text)
            run->description[run->description_length++] = ' ';
    }
}

// Steps 8 and 9: the variable name is the file name part of the input up
// to its first dot, and the output lies beside the input. Returns false
// when the output name cannot be formed.
bool name_output(conversion* run) {
    const char* argument = run->input_argument;
    std::size_t directory = platform::directory_part_length(argument);
    const char* file_name = argument + directory;
    const char* dot = std::strchr(file_name, '.');
    std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - file_name)
                                        : std::strlen(file_name);
    length = varfile::name_length_within(file_name, length);
    if (directory + length >= max_path)
        return false;
    run->name_length = length;
    run->name_block[0] = static_cast<std::uint8_t>(length);
    std::memcpy(run->name_block + 1, file_name, length);
    std::memcpy(run->output_name, argument, directory + length);
    std::strcpy(run->output_name + directory + length, run->model->extension);
    return true;
}

// Step 12: the file's fields, in order, each write checked.
void write_fields(const conversion& run, platform::file output, const void* payload,
                  std::uint16_t s) {
    std::uint8_t n = static_cast<std::uint8_t>(run.name_length);
    check(platform::write_block(output, run.model->header, varfile::model_header_size),
          at_model_header);
    check(platform::write_block(output, run.description, varfile::comment_size), at_comment);
    check(put_word(output, varfile::data_section_length(s, n)),
          at_data_section_length);
    check(put_word(output, varfile::header_length(n)), at_header_length);
    check(put_word(output, varfile::data_length(s)), at_data_length);
    check(put_byte(output, varfile::string_type_id), at_type_id);
    check(platform::write_block(output, run.name_block, 1 + run.name_length), at_name);
    check(put_word(output, varfile::data_length(s)), at_data_length_repeat);
    check(put_word(output, varfile::string_length(s)), at_string_length);
    check(platform::write_block(output, payload, s), at_payload_write);
}

// Step 11: the payload in one read, before the output is created or
// emptied, so that no failure of the read costs an existing file.
void* read_payload(platform::file input, std::uint16_t s) {
    void* payload = allocate(s, at_payload_allocate);
    read_all(input, payload, s, at_payload_read);
    check(platform::close(input), at_input_close);
    return payload;
}

// Step 14: the checksum is summed from the bytes as they lie in the file,
// read back in one piece, and written behind them. The name is opened
// again, so it must still lead to the file that was written: a name
// swapped meanwhile (a link put in its place) gets nothing. The file
// must still have the size written, or another program has changed it
// (a second run on the same output): it gets nothing either, and the
// checksum lands at the end of the data section, never behind a stranger's.
void append_checksum(const char* output_name, platform::file output,
                     const platform::file_identity& written, std::uint16_t section_length) {
    check(platform::close(output), at_output_close);
    check(platform::open_read_write(output_name, &output), at_reopen);
    platform::file_identity reopened;
    check(platform::identity_of(output, &reopened), at_reopened_identity);
    if (!platform::same_file(reopened, written))
        runtime_error(platform::dos_file_not_found, at_reopen);
    std::uint64_t file_size;
    check(platform::size_of(output, &file_size), at_section_size);
    if (file_size != varfile::data_section_offset + section_length)
        runtime_error(platform::dos_lock_violation, at_section_size);
    std::uint16_t size = static_cast<std::uint16_t>(file_size - varfile::data_section_offset);
    check(platform::seek(output, varfile::data_section_offset), at_section_seek);
    std::uint8_t* section = static_cast<std::uint8_t*>(allocate(size, at_section_allocate));
    read_all(output, section, size, at_section_read);
    std::uint16_t sum = varfile::checksum(section, size);
    std::free(section);
    check(put_word(output, sum), at_checksum_write);
    check(platform::close(output), at_final_close);
}

// An input that cannot be converted is closed and left as it is.
int refuse(platform::file input, int status, const char* a, const char* b, const char* c) {
    platform::console_line(a, b, c);
    check(platform::close(input), at_close_refused_input);
    return status;
}

// The file holds the name as it is, but a name the calculator cannot
// take makes a file its link software refuses: the user is told.
void warn_about_name(const conversion& run) {
    if (varfile::calculator_takes_name(run.name_length))
        return;
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "' has %u bytes, but the calculator takes 1 to %u: its link software "
                  "will refuse this file",
                  static_cast<unsigned>(run.name_length),
                  static_cast<unsigned>(varfile::calculator_name_limit));
    platform::console_line("Warning: the variable name '",
                           reinterpret_cast<const char*>(run.name_block + 1), detail);
}

// The input is refused, before anything is created, when the format
// cannot carry it whole. Returns the status of the refusal, or status_ok.
int refuse_unfit_input(const conversion& run, platform::file input, std::uint64_t size) {
    char detail[80];
    if (!varfile::fits(size, run.name_length)) {
        std::snprintf(detail, sizeof detail, "': more than %u bytes!",
                      static_cast<unsigned>(varfile::largest_payload(run.name_length)));
        return refuse(input, status_unfit_input, "Can't convert '", run.input_argument, detail);
    }
    bool ends;
    check(platform::ends_by(input, size, &ends), at_input_end);
    if (!ends) {
        std::snprintf(detail, sizeof detail, "': it holds more than its size of %u bytes!",
                      static_cast<unsigned>(size));
        return refuse(input, status_unfit_input, "Can't convert '", run.input_argument, detail);
    }
    return status_ok;
}

// Step 10: the output is created, unless the file its name leads to is
// the input itself, which creating it would empty.
int create_output(const conversion& run, const platform::file_identity& input,
                  platform::file* output) {
    int error = platform::create(run.output_name, &input, output);
    if (error == platform::dos_file_exists) {
        platform::console_line("Can't create '", run.output_name, "': it is the input file!");
        return status_input_is_output;
    }
    if (error != platform::dos_ok)
        platform::console_line("Can't create '", run.output_name, "'!");
    return error;
}

int convert(int count, char** args) {
    conversion run = {};
    set_up_run(&run, count, args);
    platform::file input;
    int error = platform::open_read(run.input_argument, &input);
    if (error != platform::dos_ok) {
        platform::console_line("Can't open '", run.input_argument, "'!");
        return error;
    }
    std::uint64_t size;
    check(platform::size_of(input, &size), at_size);
    if (!name_output(&run))
        return refuse(input, platform::dos_path_not_found, "Can't create '",
                      run.input_argument, "'!");
    int refusal = refuse_unfit_input(run, input, size);
    if (refusal != status_ok)
        return refusal;
    platform::file_identity identity;
    check(platform::identity_of(input, &identity), at_identity);
    std::uint16_t s = static_cast<std::uint16_t>(size);
    void* payload = read_payload(input, s);
    platform::file output;
    if ((error = create_output(run, identity, &output)) != platform::dos_ok) {
        std::free(payload);
        return error;
    }
    platform::file_identity written;
    check(platform::identity_of(output, &written), at_output_identity);
    write_fields(run, output, payload, s);
    std::free(payload);
    append_checksum(run.output_name, output, written,
                    varfile::data_section_length(s, static_cast<std::uint8_t>(run.name_length)));
    warn_about_name(run);
    platform::console_line("Converting done");
    return status_ok;
}

// --help and --version write to standard output, which may be a full
// disk: a line lost there is an error, as for any tool whose output is
// its whole job.
int show_option(platform::lone_option option) {
    int error = option == platform::lone_option::version
                    ? platform::output_line("kalvars (korbo-tools) ", KORBO_VERSION)
                    : show_help();
    return error == platform::dos_ok ? status_ok : platform::unwritten_output("kalvars", error);
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    platform::take_arguments(&argc, &argv);
    platform::lone_option option = platform::lone_option_of(argc, argv);
    if (option != platform::lone_option::none)
        return show_option(option);
    platform::exit_on_interrupt(status_interrupted);
    show_banner();
    if (argc < 2) {
        show_usage();
        return status_ok;
    }
    return convert(argc - 1, argv + 1);
}
