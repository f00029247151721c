// The link engine for the web page. The page's script only moves bytes
// between these calls and the device (WebUSB for the SilverLink, Web
// Serial for the gray cable) and shows the numbers and the words they
// give: every byte on the wire, every decision and every text come from
// here, as in korbolink.
#include <cstdio>
#include <cstring>

#include "korbolink/words.h"
#include "link/link.h"
#include "varfile/varfile.h"

namespace {

tilink::engine engine;
// A link file to send, or the link file received.
std::uint8_t file[varfile::largest_file + 1];
// Bytes that arrived from the device, or a name to ask for.
std::uint8_t incoming[4096];
char text[1024];
char file_name[32];
unsigned timeout_s = 30;

std::uint64_t at(double now_ms) { return now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0; }

} // namespace

extern "C" {

std::uint8_t* korbo_link_file() { return file; }
std::size_t korbo_link_file_room() { return sizeof file; }
std::uint8_t* korbo_link_incoming() { return incoming; }
std::size_t korbo_link_incoming_room() { return sizeof incoming; }
const char* korbo_link_text() { return text; }
const char* korbo_link_file_name() { return file_name; }

// Checks the link file of size bytes in the file buffer and starts sending
// it; returns 0, or 1 with the refusal in the text.
int korbo_link_send(std::size_t size, unsigned timeout, double now) {
    timeout_s = timeout;
    varfile::variable v;
    varfile::fault f = varfile::check_file(file, size, &v);
    if (f != varfile::fault::none) {
        char reason[512];
        words::fault_text(f, file, size, reason, sizeof reason);
        std::snprintf(text, sizeof text, "The link file is refused: %s.", reason);
        return 1;
    }
    tilink::start_send(&engine, v.model->number, v.name, v.name_length, v.string,
                       v.string_length, timeout * 1000, at(now));
    return 0;
}

// Waits for the calculator to send, or, with a name of name_length bytes
// in the incoming buffer, asks a TI-86 for it.
void korbo_link_receive(std::size_t name_length, unsigned timeout, double now) {
    timeout_s = timeout;
    if (name_length == 0)
        tilink::start_receive(&engine, timeout * 1000, at(now));
    else
        tilink::start_request(&engine, incoming, name_length, timeout * 1000, at(now));
}

// The bytes to write now: where they are, and how many.
const std::uint8_t* korbo_link_output_at() {
    const std::uint8_t* bytes;
    tilink::output(engine, &bytes);
    return bytes;
}

std::size_t korbo_link_output_length() {
    const std::uint8_t* bytes;
    return tilink::output(engine, &bytes);
}

void korbo_link_written(std::size_t count, double now) {
    tilink::written(&engine, count, at(now));
}

void korbo_link_received(std::size_t count, double now) {
    tilink::received(&engine, incoming, count, at(now));
}

void korbo_link_tick(double now) { tilink::tick(&engine, at(now)); }
void korbo_link_lost() { tilink::cable_lost(&engine); }
void korbo_link_cancel() { tilink::cancel(&engine); }

// When the page must call tick at the latest, or -1 while it writes.
double korbo_link_deadline() {
    std::uint64_t d = tilink::deadline(engine);
    return d == ~std::uint64_t{0} ? -1 : static_cast<double>(d);
}

std::size_t korbo_link_done() { return engine.progress_done; }
std::size_t korbo_link_total() { return engine.progress_total; }
int korbo_link_model() { return static_cast<int>(engine.model); }

// 0 while the transfer goes on, 1 done, 2 and above the other endings;
// the text then says how it ended.
int korbo_link_ending() {
    tilink::ending how = tilink::outcome(engine);
    if (how != tilink::ending::none)
        words::ending_text(engine, timeout_s, file_name[0] != '\0' ? file_name : "the page",
                           text, sizeof text);
    return static_cast<int>(how);
}

// The received string as a link file in kalvars's layout, in the file
// buffer; its size, and its name (the variable's, made safe) in
// korbo_link_file_name.
std::size_t korbo_link_received_file() {
    if (tilink::outcome(engine) != tilink::ending::done || engine.job == tilink::job::send)
        return 0;
    char safe[tilink::largest_name + 1];
    words::safe_file_name(engine.name, engine.name_length, safe);
    std::snprintf(file_name, sizeof file_name, "%s%s", safe,
                  varfile::find_model(engine.model)->extension);
    std::size_t s = engine.data_length - tilink::string_length_size;
    std::size_t size = varfile::build_file(
        *varfile::find_model(engine.model), engine.name,
        static_cast<std::uint8_t>(engine.name_length), engine.data + tilink::string_length_size,
        static_cast<std::uint16_t>(s), file);
    words::ending_text(engine, timeout_s, file_name, text, sizeof text);
    return size;
}

} // extern "C"
