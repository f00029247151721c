// The TI-85/TI-86 link protocol, as seen from the computer, as an engine
// with no I/O of its own: it is given the bytes that arrived and the time,
// and it says which bytes to write next, until when to wait, and how the
// transfer ended. The same engine runs over a serial port, the SilverLink,
// WebUSB, Web Serial and a test script.
//
// A packet is a machine id, a command and a 16-bit length, low byte first;
// the commands that carry data follow it with the data and the 16-bit sum
// of the data bytes. Short packets carry no data and ignore the length
// (the calculators put a status there in some ACKs).
//
//   computer to TI-85 05, to TI-86 06; TI-85 to computer 85, TI-86 86
//   VAR 06  variable header: data length, type, name length, name
//   CTS 09  clear to send
//   XDP 15  data: for a string, its length word and its bytes
//   SKP 36  refusal, one byte: 01 exit, 02 skip, 03 out of memory
//   ACK 56  acknowledge
//   ERR 5A  checksum error: send the packet again
//   EOT 92  end of transmission
//   REQ A2  request a variable (TI-86, silently)
//   RTS C9  request to send (TI-86, silently; name padded to 8 blanks)
#ifndef LINK_LINK_H
#define LINK_LINK_H

#include <cstddef>
#include <cstdint>

namespace tilink {

constexpr std::uint8_t computer_to_ti85 = 0x05;
constexpr std::uint8_t computer_to_ti86 = 0x06;
constexpr std::uint8_t ti85_to_computer = 0x85;
constexpr std::uint8_t ti86_to_computer = 0x86;

constexpr std::uint8_t command_var = 0x06;
constexpr std::uint8_t command_cts = 0x09;
constexpr std::uint8_t command_xdp = 0x15;
constexpr std::uint8_t command_skp = 0x36;
constexpr std::uint8_t command_ack = 0x56;
constexpr std::uint8_t command_err = 0x5A;
constexpr std::uint8_t command_eot = 0x92;
constexpr std::uint8_t command_req = 0xA2;
constexpr std::uint8_t command_rts = 0xC9;

constexpr std::uint8_t refusal_exit = 0x01;
constexpr std::uint8_t refusal_skip = 0x02;
constexpr std::uint8_t refusal_memory = 0x03;

constexpr std::uint8_t string_type = 0x0C;

// Machine id, command, length word.
constexpr std::size_t packet_head_size = 4;
constexpr std::size_t packet_sum_size = 2;
constexpr std::size_t largest_data = 65535;
constexpr std::size_t largest_packet = packet_head_size + largest_data + packet_sum_size;
// The variable header: data length word, type, name length, name.
constexpr std::size_t header_fixed_size = 4;
constexpr std::size_t largest_name = 8;
// The TI-86 pads the name of its headers with blanks to 8 bytes.
constexpr std::uint8_t name_padding = ' ';
// A string's data: its length word, then its bytes.
constexpr std::size_t string_length_size = 2;
constexpr std::size_t largest_string = largest_data - string_length_size;

// How often a packet is sent again after the calculator reported a
// checksum error, and how many damaged packets from the calculator are
// answered with ERR, before the transfer is given up.
constexpr int resend_limit = 3;
// Within a transfer, the calculator answers, and sends each byte of a
// packet, within this time.
constexpr std::uint32_t packet_wait_ms = 5000;

enum class job : std::uint8_t {
    // The computer sends one string variable.
    send,
    // The calculator sends one variable, picked in its LINK SEND menu.
    receive,
    // The computer asks the TI-86 for a variable by name.
    request,
};

enum class ending : std::uint8_t {
    // The transfer goes on.
    none,
    done,
    // The calculator refused: the user pressed EXIT, or chose to skip.
    calculator_exit,
    calculator_skip,
    calculator_memory,
    calculator_refused,
    // The calculator kept reporting checksum errors on what it got.
    checksum_errors,
    // What the calculator sent is no string; the engine refused it.
    not_a_string,
    // The calculator ended the link without sending a variable.
    nothing_sent,
    // No first answer within the time allowed: the calculator is off, not
    // connected, or (TI-85) not in its receive screen.
    no_answer,
    // Silence in the middle of a transfer.
    silence,
    // A packet that does not belong at this point of the transfer.
    unexpected_packet,
    // Bytes that form no packet, or damaged packets again and again.
    garbage,
    // The cable went away (the driver says so with cable_lost).
    cable_lost,
    // The user stopped the transfer (the driver says so with cancel).
    cancelled,
};

enum class phase : std::uint8_t {
    idle,
    // Sending: waiting for the ACK of the header, then for CTS or SKP.
    header_sent,
    wait_clear,
    data_sent,
    end_sent,
    // Receiving: waiting for the header (or EOT), the ACK of CTS, the
    // data, then EOT; or for the ACK of a request or of a refusal.
    wait_header,
    clear_sent,
    wait_data,
    wait_end,
    request_sent,
    refusal_sent,
    // Everything written, the ending known.
    finished,
};

// Reassembles the packets that arrive, byte by byte.
struct packet_reader {
    std::uint8_t bytes[largest_packet];
    std::size_t length;
    // How many bytes the packet being read has in all, once its head is in.
    std::size_t expected;
};

struct engine {
    tilink::job job;
    // 85 or 86; for a receive, 0 until the calculator's header tells.
    unsigned model;
    tilink::phase phase;
    tilink::ending ending;
    // The ending that holds once the output has been written.
    tilink::ending ending_after_output;

    // The variable: sent, asked for, or received.
    std::uint8_t name[largest_name];
    std::size_t name_length;
    std::uint8_t type;
    std::uint8_t data[largest_data];
    std::size_t data_length;

    // Bytes to write: data_begin up to output_length are still to go.
    std::uint8_t output[packet_head_size + largest_packet + 2 * packet_head_size];
    std::size_t output_begin;
    std::size_t output_length;
    // How often the packet answered with ERR went again; how many damaged
    // packets came from the calculator.
    int resends;
    int damaged;

    packet_reader reader;
    std::uint64_t deadline_ms;
    std::uint32_t first_wait_ms;
    bool first_answer_seen;

    // The data bytes written or received so far, of data_total.
    std::size_t progress_done;
    std::size_t progress_total;
    // Where the data packet begins in the output, to count its bytes.
    std::size_t data_offset;
    bool data_in_output;
};

// Each start sets the engine up for one transfer; first_wait_ms is how
// long the calculator may take to give its first answer.
void start_send(engine* e, unsigned model, const std::uint8_t* name, std::size_t name_length,
                const std::uint8_t* string, std::size_t string_length,
                std::uint32_t first_wait_ms, std::uint64_t now_ms);
void start_receive(engine* e, std::uint32_t first_wait_ms, std::uint64_t now_ms);
void start_request(engine* e, const std::uint8_t* name, std::size_t name_length,
                   std::uint32_t first_wait_ms, std::uint64_t now_ms);

// The bytes to write now, and how many there are; 0 when nothing waits.
std::size_t output(const engine& e, const std::uint8_t** bytes);
// The driver wrote count of them, at now_ms.
void written(engine* e, std::size_t count, std::uint64_t now_ms);
// Bytes that arrived from the calculator.
void received(engine* e, const std::uint8_t* bytes, std::size_t count, std::uint64_t now_ms);
// Time passed with nothing arriving.
void tick(engine* e, std::uint64_t now_ms);
// The cable went away.
void cable_lost(engine* e);
// The user stops the transfer: nothing more is written.
void cancel(engine* e);
// By when the driver must call tick if nothing arrives.
std::uint64_t deadline(const engine& e);

// ending::none while the transfer goes on.
tilink::ending outcome(const engine& e);

// The machine id that the computer uses towards a model.
std::uint8_t computer_id(unsigned model);

} // namespace tilink

#endif
