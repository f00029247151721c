// The time the link engine adds per byte, against the cable's own time:
// the largest string sent and received a number of times in one process,
// against a calculator that answers at once, so that the clock measures
// the engine alone. The gray cable moves a byte in about 1 ms (9600
// baud, 10 bits a byte); the SilverLink in about 0.2 ms.
//
// Then whole transfers in modelled time on a 9600-baud line, against the
// scripted calculator answering as soon as the bytes reach it: the
// 65,000-byte send, a whole TI-86 backup (about 80 KB) taken and
// restored, and 50 small files in one send, each against the line's own
// time for every byte both ways (the handshakes included).
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "link/link.h"
#include "tests/calculator.h"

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

// 9600 baud, 10 bits a byte.
constexpr std::uint64_t line_bytes_per_second = 960;
constexpr double within = 0.01;

// Bytes on one direction of the line: each starts once the line is free
// and takes its time; when the last of them has arrived, in microseconds.
struct direction {
    std::uint64_t free_us = 0;
    std::uint64_t carried = 0;
    std::uint64_t carry(std::size_t count, std::uint64_t from_us) {
        free_us = (free_us > from_us ? free_us : from_us) + count * 1000000 / line_bytes_per_second;
        carried += count;
        return free_us;
    }
};

// The transfer the engine was started on, run to its end against the
// calculator: the modelled time it took and the line's own.
struct modelled {
    bool done;
    double seconds;
    double line_seconds;
};

// What the calculator says reaches the computer a piece at a time, each
// when the line has carried it.
void answer(direction* in, std::deque<std::pair<std::uint64_t, std::string>>* due,
            const std::string& bytes, std::uint64_t from_us) {
    for (std::size_t at = 0; at < bytes.size(); at += 64) {
        std::string piece = bytes.substr(at, 64);
        due->push_back({in->carry(piece.size(), from_us), piece});
    }
}

modelled run_modelled(tilink::engine* e, calculator::state* calc) {
    direction out, in;
    std::deque<std::pair<std::uint64_t, std::string>> due;
    answer(&in, &due, calculator::start(calc), 0);
    std::uint64_t now_us = 0;
    for (int round = 0; round < 10000000 && tilink::outcome(e) == tilink::ending::none; ++round) {
        const std::uint8_t* bytes;
        std::size_t count = tilink::output(e, &bytes);
        if (count > 0) {
            std::size_t piece = count < 64 ? count : 64;
            std::string heard(reinterpret_cast<const char*>(bytes), piece);
            tilink::written(e, piece, now_us / 1000);
            std::uint64_t heard_us = out.carry(piece, now_us);
            answer(&in, &due, calculator::feed(calc, heard), heard_us);
            continue;
        }
        std::uint64_t until_ms = tilink::deadline(e);
        if (!due.empty() && (until_ms == tilink::never || due.front().first <= until_ms * 1000)) {
            now_us = due.front().first > now_us ? due.front().first : now_us;
            std::string arrived = due.front().second;
            due.pop_front();
            tilink::received(e, reinterpret_cast<const std::uint8_t*>(arrived.data()),
                             arrived.size(), now_us / 1000);
            tilink::variable v;
            while (tilink::take_arrival(e, &v)) {
            }
            continue;
        }
        if (until_ms == tilink::never)
            break;
        now_us = until_ms * 1000 > now_us ? until_ms * 1000 : now_us;
        tilink::tick(e, now_us / 1000);
    }
    double line = static_cast<double>(out.carried + in.carried) / line_bytes_per_second;
    return {tilink::outcome(e) == tilink::ending::done, now_us / 1e6, line};
}

bool report(const char* what, const modelled& m) {
    double over = m.seconds / m.line_seconds - 1;
    bool fine = m.done && over <= within;
    std::printf("  %-44s %8.3f s against the line's %8.3f s: %+.3f%%%s\n", what, m.seconds,
                m.line_seconds, over * 100, m.done ? (fine ? "" : "  (over 1%)") : "  (not done)");
    return fine;
}

const tilink::timing gray = {30000, line_bytes_per_second};

bool modelled_transfers(tilink::engine* e) {
    std::printf("modelled on a 9600-baud line (target: within 1%% of the line's own time):\n");
    bool fine = true;
    // The largest send.
    std::string data = word(string_size) + std::string(string_size, 'w');
    tilink::variable world = {0x0C, reinterpret_cast<const std::uint8_t*>("WORLD"), 5,
                              reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
    calculator::state takes;
    takes.script.model = 86;
    tilink::start_send(e, varfile::model::ti86, &world, 1, gray, 0);
    fine &= report("a send of 65,000 bytes to a TI-86", run_modelled(e, &takes));

    // A whole TI-86, taken and restored.
    // 80,097 bytes in all.
    std::vector<std::size_t> full = {0x368C, 0xFFFF, 0x115, 0x141};
    calculator::state sends;
    sends.script.model = 86;
    sends.script.role = calculator::role::sends_backup;
    sends.script.sections = calculator::backup_sections(full);
    tilink::start_backup(e, gray, 0);
    fine &= report("a full TI-86's backup (80,097 bytes), taken", run_modelled(e, &sends));
    varfile::backup b = {&varfile::traits_of(varfile::model::ti86), {}, 0, {}};
    for (std::size_t i = 0; i < full.size(); ++i) {
        b.length[i] = static_cast<std::uint16_t>(full[i]);
        b.section[i] = reinterpret_cast<const std::uint8_t*>(sends.script.sections[i].data());
    }
    calculator::state restores;
    restores.script.model = 86;
    restores.script.role = calculator::role::takes_backup;
    tilink::start_restore(e, b, gray, 0);
    fine &= report("the same backup, restored", run_modelled(e, &restores));

    // Fifty small files, one variable each.
    std::vector<std::string> names, datas;
    for (int i = 0; i < 50; ++i) {
        names.push_back("LEVEL" + std::to_string(i));
        datas.push_back(word(200) + std::string(200, static_cast<char>(i)));
    }
    std::vector<tilink::variable> levels;
    for (std::size_t i = 0; i < names.size(); ++i)
        levels.push_back({0x0C, reinterpret_cast<const std::uint8_t*>(names[i].data()),
                          names[i].size(), reinterpret_cast<const std::uint8_t*>(datas[i].data()),
                          datas[i].size()});
    calculator::state many;
    many.script.model = 86;
    tilink::start_send(e, varfile::model::ti86, levels.data(), levels.size(), gray, 0);
    fine &= report("50 files of 200 bytes in one send", run_modelled(e, &many));
    return fine;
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
    bool fine = modelled_transfers(e);
    tilink::destroy(e);
    return good == 2 * rounds && fine ? 0 : 1;
}
