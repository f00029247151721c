// korbolink: sends a TI-85 or TI-86 string-variable link file to the
// calculator, and receives one from it, over the gray serial cable or the
// SilverLink USB cable, speaking the calculators' link protocol itself.
//
//   korbolink send <linkfile> [--device <path>] [--timeout <seconds>]
//   korbolink receive [<outfile>] [--name <variable>] [--device <path>]
//                     [--timeout <seconds>]
//
// The protocol is the engine of link/; this program reads and checks the
// file, opens the cable, moves bytes between the two, shows the progress
// and says how the transfer ended. Every line goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cable/cable.h"
#include "korbolink/report.h"
#include "korbolink/words.h"
#include "link/link.h"
#include "platform/platform.h"
#include "varfile/varfile.h"

namespace {

constexpr unsigned default_timeout_s = 30;
constexpr unsigned largest_timeout_s = 24 * 60 * 60;

struct command_line {
    bool send;
    const char* file;
    const char* device;
    const char* name;
    unsigned timeout_s;
};

// The engine and the file are large; one of each is all a run needs.
tilink::engine engine;
std::uint8_t file_bytes[varfile::largest_file + 1];

const char* const usage_lines[] = {
    "Usage: korbolink send <linkfile> [--device <path>] [--timeout <seconds>]",
    "       korbolink receive [<outfile>] [--name <variable>] [--device <path>]",
    "                         [--timeout <seconds>]",
};

const char* const help_lines[] = {
    "",
    "  send      sends a .85s or .86s string file; the model comes from the file",
    "  receive   waits for the calculator to send a string (LINK SEND on the",
    "            calculator) and writes it as a link file, <variable>.85s or .86s",
    "            unless <outfile> is given",
    "  --name    asks a TI-86 for that variable, with no key pressed on it",
    "  --device  a serial port with the gray cable; without it, the first SilverLink",
    "  --timeout how long to wait for the calculator's first answer (default 30 s)",
    "",
    "Exit status: 0 done; 1 the calculator refused or kept reporting checksum",
    "errors; 2 usage; 3 the file refused; 4 no cable; 5 no answer, or the link",
    "broke; 130 interrupted.",
};

int usage(const char* problem, const char* what) {
    platform::error_line("korbolink: ", problem, what);
    for (const char* line : usage_lines)
        platform::error_line(line);
    return report::status_usage;
}

bool parse_timeout(const char* text, unsigned* seconds) {
    char* end;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || value == 0 || value > largest_timeout_s)
        return false;
    *seconds = static_cast<unsigned>(value);
    return true;
}

// The option's value, checked; returns the usage status after its line,
// or 0.
int take_option(command_line* c, const char* option, const char* value) {
    if (std::strcmp(option, "--device") == 0)
        c->device = value;
    else if (std::strcmp(option, "--timeout") == 0 && !parse_timeout(value, &c->timeout_s))
        return usage("--timeout takes whole seconds from 1 to 86400, not ", value);
    else if (std::strcmp(option, "--name") == 0 && c->send)
        return usage("--name goes with receive: ", value);
    else if (std::strcmp(option, "--name") == 0)
        c->name = value;
    return 0;
}

bool is_valued(const char* a) {
    return std::strcmp(a, "--device") == 0 || std::strcmp(a, "--timeout") == 0 ||
           std::strcmp(a, "--name") == 0;
}

// Returns the usage status after its line, or 0 with the command line set.
int parse(int argc, char** argv, command_line* c) {
    *c = {false, nullptr, nullptr, nullptr, default_timeout_s};
    if (argc < 2)
        return usage("no command given", "");
    c->send = std::strcmp(argv[1], "send") == 0;
    if (!c->send && std::strcmp(argv[1], "receive") != 0)
        return usage("unknown command: ", argv[1]);
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        if (is_valued(a)) {
            if (i + 1 == argc)
                return usage("a value must follow ", a);
            int status = take_option(c, a, argv[++i]);
            if (status != 0)
                return status;
            continue;
        }
        // After --, a file name may begin with dashes.
        if (std::strcmp(a, "--") == 0 && i + 1 < argc)
            a = argv[++i];
        else if (a[0] == '-' && a[1] == '-')
            return usage("unknown option: ", a);
        if (c->file != nullptr)
            return usage("one file only: ", a);
        c->file = a;
    }
    if (c->send && c->file == nullptr)
        return usage("send needs a link file", "");
    if (c->name != nullptr && (c->name[0] == '\0' || std::strlen(c->name) > tilink::largest_name))
        return usage("--name takes a variable name of 1 to 8 bytes, not ", c->name);
    return 0;
}

// Opens the cable that the command line names: a serial port, or the
// first SilverLink.
bool open_cable(const command_line& c, cable::port* p) {
    cable::failure f = c.device != nullptr ? cable::open_serial(c.device, p)
                                           : cable::open_silverlink(p);
    if (f == cable::failure::none)
        return true;
    report::cable_failure(f, c.device, p->error);
    return false;
}

// Moves bytes between the cable and the engine until the transfer ends.
void drive(cable::port* p, report::progress* bar) {
    // Small pieces on the slow gray cable keep the progress moving.
    const std::size_t piece = p->usb ? 1024 : 64;
    std::uint8_t in[512];
    while (tilink::outcome(engine) == tilink::ending::none) {
        const std::uint8_t* bytes;
        std::size_t count = tilink::output(engine, &bytes);
        if (count > 0) {
            count = count < piece ? count : piece;
            if (cable::write(p, bytes, count, tilink::packet_wait_ms))
                tilink::written(&engine, count, cable::now_ms());
            else
                tilink::cable_lost(&engine);
            report::draw(bar, engine, false);
            continue;
        }
        std::uint64_t now = cable::now_ms();
        std::uint64_t until = tilink::deadline(engine);
        std::uint64_t wait = until > now ? until - now : 0;
        std::size_t got = 0;
        if (!cable::read(p, in, sizeof in, static_cast<std::uint32_t>(wait < 200 ? wait : 200),
                         &got))
            tilink::cable_lost(&engine);
        now = cable::now_ms();
        if (got > 0)
            tilink::received(&engine, in, got, now);
        tilink::tick(&engine, now);
        report::draw(bar, engine, false);
    }
    report::draw(bar, engine, true);
}

// The whole file, read and checked before anything touches a cable.
bool read_link_file(const char* path, std::size_t* size) {
    platform::file f;
    std::uint64_t length = 0;
    int error = platform::open_read(path, &f);
    if (error == platform::dos_ok) {
        error = platform::size_of(f, &length);
        std::size_t got = 0;
        if (error == platform::dos_ok && length <= varfile::largest_file)
            error = platform::read_block(f, file_bytes, static_cast<std::size_t>(length), &got);
        if (error == platform::dos_ok && got < length && length <= varfile::largest_file)
            error = platform::dos_disk_read_error;
        int closed = platform::close(f);
        error = error != platform::dos_ok ? error : closed;
    }
    if (error != platform::dos_ok) {
        report::unreadable(path, error);
        return false;
    }
    *size = length <= varfile::largest_file ? static_cast<std::size_t>(length)
                                            : varfile::largest_file + 1;
    return true;
}

int send(const command_line& c) {
    std::size_t size;
    if (!read_link_file(c.file, &size))
        return report::status_file;
    varfile::variable v;
    varfile::fault f = varfile::check_file(file_bytes, size, &v);
    if (f != varfile::fault::none) {
        report::file_refused(c.file, f, file_bytes, size);
        return report::status_file;
    }
    cable::port p;
    if (!open_cable(c, &p))
        return report::status_no_cable;
    report::progress bar = report::start_progress();
    tilink::start_send(&engine, v.model->number, v.name, v.name_length, v.string,
                       v.string_length, c.timeout_s * 1000, cable::now_ms());
    drive(&p, &bar);
    cable::close(&p);
    return report::ending(engine, c.timeout_s, nullptr);
}

// The name of the file a received variable goes to: the one given, or the
// variable's name and the model's extension in the current folder.
void output_name(const command_line& c, char* name, std::size_t size) {
    if (c.file != nullptr) {
        std::snprintf(name, size, "%s", c.file);
        return;
    }
    char variable[tilink::largest_name + 1];
    words::safe_file_name(engine.name, engine.name_length, variable);
    std::snprintf(name, size, "%s%s", variable, engine.model == 86 ? ".86s" : ".85s");
}

// The received string as a link file in kalvars's layout.
bool write_received(const char* path) {
    std::size_t s = engine.data_length - tilink::string_length_size;
    std::size_t size = varfile::build_file(
        *varfile::find_model(engine.model), engine.name,
        static_cast<std::uint8_t>(engine.name_length), engine.data + tilink::string_length_size,
        static_cast<std::uint16_t>(s), file_bytes);
    platform::file f;
    int error = platform::create(path, nullptr, &f);
    if (error == platform::dos_ok) {
        error = platform::write_block(f, file_bytes, size);
        int closed = platform::close(f);
        error = error != platform::dos_ok ? error : closed;
    }
    if (error != platform::dos_ok)
        report::unwritable(path, error);
    return error == platform::dos_ok;
}

int receive(const command_line& c) {
    // The file's folder is checked first, so that no transfer is lost.
    if (!platform::can_create(c.file != nullptr ? c.file : "here")) {
        report::unwritable(c.file != nullptr ? c.file : ".", platform::dos_access_denied);
        return report::status_file;
    }
    cable::port p;
    if (!open_cable(c, &p))
        return report::status_no_cable;
    report::progress bar = report::start_progress();
    std::uint64_t now = cable::now_ms();
    if (c.name != nullptr)
        tilink::start_request(&engine, reinterpret_cast<const std::uint8_t*>(c.name),
                              std::strlen(c.name), c.timeout_s * 1000, now);
    else
        tilink::start_receive(&engine, c.timeout_s * 1000, now);
    drive(&p, &bar);
    cable::close(&p);
    if (tilink::outcome(engine) != tilink::ending::done)
        return report::ending(engine, c.timeout_s, nullptr);
    char path[4096];
    output_name(c, path, sizeof path);
    if (!write_received(path))
        return report::status_file;
    return report::ending(engine, c.timeout_s, path);
}

int show_option(platform::lone_option option) {
    bool version = option == platform::lone_option::version;
    int error = version ? platform::output_line("korbolink (korbo-tools) ", KORBO_VERSION)
                        : platform::output_lines(usage_lines, std::size(usage_lines));
    if (!version && error == platform::dos_ok)
        error = platform::output_lines(help_lines, std::size(help_lines));
    return error == platform::dos_ok ? report::status_done
                                     : platform::unwritten_output("korbolink", error);
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    platform::take_arguments(&argc, &argv);
    platform::lone_option option = platform::lone_option_of(argc, argv);
    if (option != platform::lone_option::none)
        return show_option(option);
    platform::exit_on_interrupt(report::status_interrupted);
    command_line c;
    int status = parse(argc, argv, &c);
    if (status != 0)
        return status;
    return c.send ? send(c) : receive(c);
}
