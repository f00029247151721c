// The time the link engine adds per byte, against the cable's own time:
// the largest string sent and received a number of times in one process,
// against a calculator that answers at once, so that the clock measures
// the engine alone. The gray cable moves a byte in about 1 ms (9600
// baud, 10 bits a byte); the SilverLink in about 0.2 ms.
#include <chrono>
#include <cstdio>
#include <string>

#include "link/link.h"

namespace {

constexpr std::size_t string_size = 65000;
constexpr int rounds = 200;

std::string word(unsigned v) {
    return std::string(1, static_cast<char>(v & 0xFF)) + static_cast<char>((v >> 8) & 0xFF);
}

std::string packet(unsigned char command, const std::string& data, bool with_data) {
    std::string p = std::string("\x86", 1) + static_cast<char>(command);
    if (!with_data)
        return p + word(0);
    unsigned sum = 0;
    for (unsigned char c : data)
        sum += c;
    return p + word(static_cast<unsigned>(data.size())) + data + word(sum & 0xFFFF);
}

void feed(tilink::engine* e, const std::string& bytes) {
    tilink::received(e, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
}

void drain(tilink::engine* e) {
    const std::uint8_t* bytes;
    std::size_t count;
    while ((count = tilink::output(e, &bytes)) > 0)
        tilink::written(e, count, 0);
}

// One send of the largest string to a TI-86 that says yes to everything.
bool send_once(tilink::engine* e, const std::string& data) {
    const tilink::variable world = {0x0C, reinterpret_cast<const std::uint8_t*>("WORLD"), 5,
                                    reinterpret_cast<const std::uint8_t*>(data.data()),
                                    data.size()};
    tilink::start_send(e, varfile::model::ti86, &world, 1, {30000, 0}, 0);
    const std::string ack = packet(0x56, "", false);
    drain(e);
    feed(e, ack + packet(0x09, "", false));
    drain(e);
    feed(e, ack);
    drain(e);
    return tilink::outcome(e) == tilink::ending::done;
}

// One receive of the largest string from a TI-86.
bool receive_once(tilink::engine* e, const std::string& header, const std::string& data) {
    tilink::start_receive(e, 0, {30000, 0}, 0);
    feed(e, header);
    drain(e);
    feed(e, packet(0x56, "", false) + data);
    drain(e);
    tilink::variable arrived;
    bool whole = tilink::take_arrival(e, &arrived) && arrived.data_length == string_size + 2;
    feed(e, packet(0x92, "", false));
    drain(e);
    return whole && tilink::outcome(e) == tilink::ending::done;
}

} // namespace

int main() {
    tilink::engine* e = tilink::create();
    if (e == nullptr)
        return 1;
    std::string payload(string_size, 'w');
    std::string header = packet(0x06, word(string_size + 2) + "\x0C\x05WORLD   ", true);
    std::string data = packet(0x15, word(string_size) + payload, true);
    auto started = std::chrono::steady_clock::now();
    int good = 0;
    for (int i = 0; i < rounds; ++i)
        good += send_once(e, word(string_size) + payload) + receive_once(e, header, data);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double per_byte_ns = seconds * 1e9 / (2.0 * rounds * string_size);
    std::printf("link engine: %d of %d transfers of %zu bytes; %.2f ns per byte\n", good,
                2 * rounds, string_size, per_byte_ns);
    std::printf("against the cable: gray cable %.6f%% of its ~1,040,000 ns per byte, "
                "SilverLink %.6f%% of its ~200,000 ns (target: under 0.1%%)\n",
                per_byte_ns / 1040000 * 100, per_byte_ns / 200000 * 100);
    tilink::destroy(e);
    return good == 2 * rounds ? 0 : 1;
}
