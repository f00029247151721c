#include "link/link.h"

#include <cstring>

#include "varfile/varfile.h"

namespace tilink {

namespace {

constexpr std::uint64_t never = ~std::uint64_t{0};

bool carries_data(std::uint8_t command) {
    return command == command_var || command == command_xdp || command == command_skp ||
           command == command_req || command == command_rts;
}

// What a calculator sends a computer in the transfers of one variable.
bool sent_by_calculators(std::uint8_t command) {
    return command == command_var || command == command_cts || command == command_xdp ||
           command == command_skp || command == command_ack || command == command_err ||
           command == command_eot;
}

// Room for one more packet of that many data bytes behind what is still
// to be written, moving that to the front when it has to.
std::uint8_t* room_for(engine* e, std::size_t size) {
    if (e->output_begin == e->output_length)
        e->output_begin = e->output_length = 0;
    if (e->output_length + size > sizeof e->output) {
        std::size_t left = e->output_length - e->output_begin;
        std::memmove(e->output, e->output + e->output_begin, left);
        if (e->data_in_output)
            e->data_offset -= e->output_begin;
        e->output_begin = 0;
        e->output_length = left;
    }
    std::uint8_t* at = e->output + e->output_length;
    e->output_length += size;
    return at;
}

void queue_short(engine* e, std::uint8_t command) {
    std::uint8_t* at = room_for(e, packet_head_size);
    at[0] = computer_id(e->model);
    at[1] = command;
    varfile::set_word(at + 2, 0);
}

// A packet with data: head, the data, the sum of the data bytes.
std::uint8_t* queue_data_packet(engine* e, std::uint8_t command, std::size_t length) {
    std::uint8_t* at = room_for(e, packet_head_size + length + packet_sum_size);
    at[0] = computer_id(e->model);
    at[1] = command;
    varfile::set_word(at + 2, static_cast<std::uint16_t>(length));
    return at + packet_head_size;
}

void seal_data_packet(std::uint8_t* data, std::size_t length) {
    varfile::set_word(data + length, varfile::checksum(data, length));
}

// The variable header of a send: VAR to the TI-85, which shows its
// receive screen; RTS to the TI-86, which takes it silently, with the
// name padded to 8 bytes.
void queue_header(engine* e) {
    bool ti86 = e->model == 86;
    std::size_t name_width = ti86 ? largest_name : e->name_length;
    std::size_t length = header_fixed_size + name_width;
    std::uint8_t* data = queue_data_packet(e, ti86 ? command_rts : command_var, length);
    varfile::set_word(data, static_cast<std::uint16_t>(e->data_length));
    data[2] = e->type;
    data[3] = static_cast<std::uint8_t>(e->name_length);
    std::memset(data + header_fixed_size, name_padding, name_width);
    std::memcpy(data + header_fixed_size, e->name, e->name_length);
    seal_data_packet(data, length);
}

void queue_request(engine* e) {
    std::size_t length = header_fixed_size + e->name_length;
    std::uint8_t* data = queue_data_packet(e, command_req, length);
    varfile::set_word(data, 0);
    data[2] = string_type;
    data[3] = static_cast<std::uint8_t>(e->name_length);
    std::memcpy(data + header_fixed_size, e->name, e->name_length);
    seal_data_packet(data, length);
}

void queue_variable_data(engine* e) {
    std::uint8_t* data = queue_data_packet(e, command_xdp, e->data_length);
    std::memcpy(data, e->data, e->data_length);
    seal_data_packet(data, e->data_length);
    e->data_offset = static_cast<std::size_t>(data - e->output);
    e->data_in_output = true;
    e->progress_done = 0;
}

void queue_refusal(engine* e, std::uint8_t code) {
    std::uint8_t* data = queue_data_packet(e, command_skp, 1);
    data[0] = code;
    seal_data_packet(data, 1);
}

// The transfer ends, once what is queued has been written.
void finish(engine* e, ending how) {
    e->phase = phase::finished;
    if (e->output_begin == e->output_length)
        e->ending = how;
    else
        e->ending_after_output = how;
}

bool waiting_for_user(const engine& e) {
    return !e.first_answer_seen || e.phase == phase::wait_clear ||
           (e.job == job::receive && e.phase == phase::wait_header);
}

void wait_for_answer(engine* e, std::uint64_t now_ms) {
    e->deadline_ms = now_ms + (waiting_for_user(*e) ? e->first_wait_ms : packet_wait_ms);
}

ending refusal_ending(std::uint8_t code) {
    switch (code) {
    case refusal_exit:
        return ending::calculator_exit;
    case refusal_skip:
        return ending::calculator_skip;
    case refusal_memory:
        return ending::calculator_memory;
    default:
        return ending::calculator_refused;
    }
}

// The packet that was answered with ERR goes again, a few times at most.
void send_again(engine* e) {
    if (++e->resends > resend_limit) {
        finish(e, ending::checksum_errors);
        return;
    }
    if (e->phase == phase::header_sent)
        queue_header(e);
    else if (e->phase == phase::data_sent)
        queue_variable_data(e);
    else
        queue_request(e);
}

struct packet {
    std::uint8_t command;
    const std::uint8_t* data;
    std::size_t length;
};

// SKP in answer to the header of a send. A refused TI-85 transfer still
// ends with EOT; the TI-86's silent one ends with the refusal.
void on_send_refused(engine* e, std::uint8_t code) {
    queue_short(e, command_ack);
    if (e->model == 85) {
        queue_short(e, command_eot);
        e->phase = phase::end_sent;
        e->ending_after_output = refusal_ending(code);
        return;
    }
    finish(e, refusal_ending(code));
}

void on_sending(engine* e, const packet& p) {
    switch (e->phase) {
    case phase::header_sent:
        if (p.command == command_ack)
            e->phase = phase::wait_clear;
        else if (p.command == command_err)
            send_again(e);
        else if (p.command == command_skp && p.length >= 1)
            on_send_refused(e, p.data[0]);
        else
            finish(e, ending::unexpected_packet);
        return;
    case phase::wait_clear:
        if (p.command == command_cts) {
            queue_short(e, command_ack);
            queue_variable_data(e);
            e->resends = 0;
            e->phase = phase::data_sent;
        } else if (p.command == command_skp && p.length >= 1) {
            on_send_refused(e, p.data[0]);
        } else {
            finish(e, ending::unexpected_packet);
        }
        return;
    case phase::data_sent:
        if (p.command == command_err) {
            send_again(e);
        } else if (p.command != command_ack) {
            finish(e, ending::unexpected_packet);
        } else {
            // The TI-86 does not answer the EOT of a silent send.
            queue_short(e, command_eot);
            e->phase = phase::end_sent;
            e->ending_after_output = ending::done;
            if (e->model == 86)
                finish(e, ending::done);
        }
        return;
    case phase::end_sent:
        finish(e, p.command == command_ack ? e->ending_after_output : ending::unexpected_packet);
        return;
    default:
        finish(e, ending::unexpected_packet);
    }
}

// The header of the variable the calculator sends: data length, type,
// name length and the name, which the TI-86 pads with blanks.
void on_header(engine* e, std::uint8_t id, const packet& p) {
    if (p.length < header_fixed_size) {
        finish(e, ending::garbage);
        return;
    }
    if (e->model == 0)
        e->model = id == ti86_to_computer ? 86 : 85;
    e->type = p.data[2];
    std::size_t n = p.data[3] < largest_name ? p.data[3] : largest_name;
    if (n > p.length - header_fixed_size)
        n = p.length - header_fixed_size;
    while (n > 0 && p.data[header_fixed_size + n - 1] == name_padding)
        --n;
    std::memcpy(e->name, p.data + header_fixed_size, n);
    e->name_length = n;
    e->progress_total = varfile::get_word(p.data);
    e->progress_done = 0;
    queue_short(e, command_ack);
    if (e->type != string_type) {
        queue_refusal(e, refusal_exit);
        e->phase = phase::refusal_sent;
        e->ending_after_output = ending::not_a_string;
        return;
    }
    queue_short(e, command_cts);
    e->phase = phase::clear_sent;
}

// The string's data: its length word and its bytes, which must agree.
void on_data(engine* e, const packet& p) {
    if (p.length < string_length_size ||
        varfile::get_word(p.data) != p.length - string_length_size) {
        finish(e, ending::garbage);
        return;
    }
    std::memcpy(e->data, p.data, p.length);
    e->data_length = p.length;
    e->progress_done = e->progress_total = p.length;
    queue_short(e, command_ack);
    // A request ends with the data; a transfer the user started, with EOT.
    if (e->job == job::request)
        finish(e, ending::done);
    else
        e->phase = phase::wait_end;
}

void on_receiving(engine* e, std::uint8_t id, const packet& p) {
    bool header_awaited = e->phase == phase::wait_header;
    if (header_awaited && p.command == command_var) {
        on_header(e, id, p);
    } else if (header_awaited && p.command == command_eot) {
        queue_short(e, command_ack);
        finish(e, ending::nothing_sent);
    } else if ((header_awaited || e->phase == phase::request_sent) &&
               p.command == command_skp && p.length >= 1) {
        queue_short(e, command_ack);
        finish(e, refusal_ending(p.data[0]));
    } else if (e->phase == phase::request_sent && p.command == command_ack) {
        e->phase = phase::wait_header;
    } else if (e->phase == phase::request_sent && p.command == command_err) {
        send_again(e);
    } else if (e->phase == phase::clear_sent && p.command == command_ack) {
        e->phase = phase::wait_data;
    } else if (e->phase == phase::wait_data && p.command == command_xdp) {
        on_data(e, p);
    } else if (e->phase == phase::wait_end && p.command == command_eot) {
        queue_short(e, command_ack);
        finish(e, ending::done);
    } else if (e->phase == phase::wait_end && p.command == command_var) {
        // One variable is taken; a second one is turned down.
        queue_short(e, command_ack);
        queue_refusal(e, refusal_exit);
        e->phase = phase::refusal_sent;
        e->ending_after_output = ending::done;
    } else if (e->phase == phase::refusal_sent &&
               (p.command == command_ack || p.command == command_eot)) {
        if (p.command == command_eot)
            queue_short(e, command_ack);
        finish(e, e->ending_after_output);
    } else {
        finish(e, ending::unexpected_packet);
    }
}

// A whole packet has arrived in the reader.
void on_packet(engine* e, std::uint64_t now_ms) {
    const std::uint8_t* bytes = e->reader.bytes;
    packet p = {bytes[1], bytes + packet_head_size, 0};
    if (carries_data(p.command)) {
        p.length = e->reader.expected - packet_head_size - packet_sum_size;
        if (varfile::get_word(p.data + p.length) != varfile::checksum(p.data, p.length)) {
            // A damaged packet is asked for again, a few times at most.
            if (++e->damaged > resend_limit) {
                finish(e, ending::garbage);
                return;
            }
            queue_short(e, command_err);
            wait_for_answer(e, now_ms);
            return;
        }
    }
    e->first_answer_seen = true;
    if (e->job == job::send)
        on_sending(e, p);
    else
        on_receiving(e, bytes[0], p);
    if (e->ending == ending::none)
        wait_for_answer(e, now_ms);
}

// The head of a packet: a calculator's machine id (the one talked to,
// once known) and a command it sends; anything else is no packet.
bool take_head(engine* e) {
    std::uint8_t id = e->reader.bytes[0];
    std::uint8_t command = e->reader.bytes[1];
    bool known_id = e->model == 85   ? id == ti85_to_computer
                    : e->model == 86 ? id == ti86_to_computer
                                     : id == ti85_to_computer || id == ti86_to_computer;
    if (!known_id || !sent_by_calculators(command))
        return false;
    std::size_t length = varfile::get_word(e->reader.bytes + 2);
    e->reader.expected =
        carries_data(command) ? packet_head_size + length + packet_sum_size : packet_head_size;
    return true;
}

void take_byte(engine* e, std::uint8_t byte, std::uint64_t now_ms) {
    packet_reader& r = e->reader;
    r.bytes[r.length++] = byte;
    if (r.length == packet_head_size && !take_head(e)) {
        finish(e, ending::garbage);
        return;
    }
    // The data packet's own length is the size that arrives, whatever the
    // header said.
    if (r.length >= packet_head_size && r.bytes[1] == command_xdp && e->job != job::send) {
        std::size_t in = r.length - packet_head_size;
        e->progress_total = r.expected - packet_head_size - packet_sum_size;
        e->progress_done = in < e->progress_total ? in : e->progress_total;
    }
    if (r.length >= packet_head_size && r.length == r.expected) {
        r.length = 0;
        on_packet(e, now_ms);
    } else {
        e->deadline_ms = now_ms + packet_wait_ms;
    }
}

void start(engine* e, job what, std::uint32_t first_wait_ms) {
    e->job = what;
    e->ending = e->ending_after_output = ending::none;
    e->output_begin = e->output_length = 0;
    e->resends = e->damaged = 0;
    e->reader.length = 0;
    e->first_wait_ms = first_wait_ms;
    e->first_answer_seen = false;
    e->progress_done = e->progress_total = 0;
    e->data_in_output = false;
    e->deadline_ms = never;
}

void take_name(engine* e, const std::uint8_t* name, std::size_t length) {
    e->name_length = length < largest_name ? length : largest_name;
    std::memcpy(e->name, name, e->name_length);
}

} // namespace

std::uint8_t computer_id(unsigned model) {
    return model == 86 ? computer_to_ti86 : computer_to_ti85;
}

void start_send(engine* e, unsigned model, const std::uint8_t* name, std::size_t name_length,
                const std::uint8_t* string, std::size_t string_length,
                std::uint32_t first_wait_ms, std::uint64_t now_ms) {
    start(e, job::send, first_wait_ms);
    e->model = model;
    take_name(e, name, name_length);
    e->type = string_type;
    std::size_t s = string_length < largest_string ? string_length : largest_string;
    varfile::set_word(e->data, static_cast<std::uint16_t>(s));
    std::memcpy(e->data + string_length_size, string, s);
    e->data_length = s + string_length_size;
    e->progress_total = e->data_length;
    queue_header(e);
    e->phase = phase::header_sent;
    (void)now_ms;
}

void start_receive(engine* e, std::uint32_t first_wait_ms, std::uint64_t now_ms) {
    start(e, job::receive, first_wait_ms);
    e->model = 0;
    e->name_length = 0;
    e->data_length = 0;
    e->phase = phase::wait_header;
    wait_for_answer(e, now_ms);
}

void start_request(engine* e, const std::uint8_t* name, std::size_t name_length,
                   std::uint32_t first_wait_ms, std::uint64_t now_ms) {
    start(e, job::request, first_wait_ms);
    e->model = 86;
    take_name(e, name, name_length);
    e->data_length = 0;
    queue_request(e);
    e->phase = phase::request_sent;
    (void)now_ms;
}

std::size_t output(const engine& e, const std::uint8_t** bytes) {
    *bytes = e.output + e.output_begin;
    return e.output_length - e.output_begin;
}

void written(engine* e, std::size_t count, std::uint64_t now_ms) {
    std::size_t left = e->output_length - e->output_begin;
    e->output_begin += count < left ? count : left;
    if (e->data_in_output && e->job == job::send) {
        std::size_t start = e->data_offset;
        std::size_t done = e->output_begin > start ? e->output_begin - start : 0;
        e->progress_done = done < e->data_length ? done : e->data_length;
    }
    if (e->output_begin < e->output_length)
        return;
    e->data_in_output = false;
    if (e->phase == phase::finished && e->ending == ending::none)
        e->ending = e->ending_after_output;
    else if (e->ending == ending::none)
        wait_for_answer(e, now_ms);
}

void received(engine* e, const std::uint8_t* bytes, std::size_t count, std::uint64_t now_ms) {
    for (std::size_t i = 0; i < count && e->phase != phase::finished; ++i)
        take_byte(e, bytes[i], now_ms);
}

void tick(engine* e, std::uint64_t now_ms) {
    if (e->ending != ending::none || e->phase == phase::finished ||
        e->output_begin < e->output_length || now_ms < e->deadline_ms)
        return;
    // The EOT is the last word: the transfer ended as it had, whether or
    // not the calculator acknowledges it.
    if (e->phase == phase::end_sent) {
        finish(e, e->ending_after_output);
        return;
    }
    bool user = waiting_for_user(*e) && e->reader.length == 0;
    finish(e, user ? ending::no_answer : ending::silence);
}

namespace {

void stop(engine* e, ending how) {
    if (e->ending != ending::none)
        return;
    e->output_begin = e->output_length;
    finish(e, how);
}

} // namespace

void cable_lost(engine* e) { stop(e, ending::cable_lost); }

void cancel(engine* e) { stop(e, ending::cancelled); }

std::uint64_t deadline(const engine& e) {
    if (e.ending != ending::none || e.output_begin < e.output_length)
        return never;
    return e.deadline_ms;
}

ending outcome(const engine& e) { return e.ending; }

} // namespace tilink
