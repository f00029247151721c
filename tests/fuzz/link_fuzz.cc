// The link engine fed arbitrary calculator bytes. The first byte picks the
// job and the model; the rest is read as pieces, each a length byte, a
// byte of time passing (in tenths of a second) and that many bytes from the
// calculator. Besides the sanitizers' checks, every run is held to the
// engine's promises: the progress stays within its total, what arrives
// is whole, and whatever arrives, once time runs on, the transfer ends.
#include <cstdint>
#include <cstdlib>

#include "link/link.h"

namespace {

void require(bool holds) {
    if (!holds)
        std::abort();
}

// The driver's part: everything the engine wants written is written.
void write_all(tilink::engine* e, std::uint64_t now) {
    const std::uint8_t* bytes;
    std::size_t count;
    while ((count = tilink::output(e, &bytes)) > 0)
        tilink::written(e, count, now);
}

void start(tilink::engine* e, std::uint8_t choice) {
    static const std::uint8_t name[] = {'W', 'O', 'R', 'L', 'D'};
    static std::uint8_t data[302] = {0x2C, 0x01};
    static const tilink::variable two[] = {{0x0C, name, sizeof name, data, sizeof data},
                                           {0x12, name, 1, data, 40}};
    varfile::model model = varfile::models[choice & 1];
    tilink::timing t = {3000, choice & 0x80 ? 960u : 0u};
    switch (choice % 12 / 2) {
    case 0:
        tilink::start_send(e, model, two, 2, t, 0);
        break;
    case 1:
        tilink::start_receive(e, choice & 0x40 ? 1 : 0, t, 0);
        break;
    case 2:
        tilink::start_request(e, model, name, sizeof name, 0x0C, t, 0);
        break;
    case 3:
        tilink::start_screen(e, model, t, 0);
        break;
    default:
        tilink::start_directory(e, model, t, 0);
    }
}

void check_arrivals(tilink::engine* e) {
    tilink::variable v;
    while (tilink::take_arrival(e, &v)) {
        require(v.name_length <= tilink::largest_name);
        require(v.data_length <= tilink::largest_data);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tilink::engine* e = tilink::create();
    if (size == 0 || e == nullptr)
        return 0;
    start(e, data[0]);
    std::uint64_t now = 0;
    std::size_t at = 1;
    while (at + 2 <= size && tilink::outcome(e) == tilink::ending::none) {
        write_all(e, now);
        std::size_t length = data[at];
        now += data[at + 1] * 100;
        at += 2;
        if (length > size - at)
            length = size - at;
        tilink::received(e, data + at, length, now);
        check_arrivals(e);
        tilink::tick(e, now);
        at += length;
        tilink::progress p = tilink::progress_of(e, now);
        require(p.done <= p.total || p.total == 0);
        require(p.total <= 2 * tilink::largest_data);
    }
    // Whatever came, the transfer ends once the calculator falls silent;
    // a user awaited with no limit is let go by a cancel.
    for (int i = 0; i < 40 && tilink::outcome(e) == tilink::ending::none; ++i) {
        write_all(e, now);
        std::uint64_t until = tilink::deadline(e);
        if (until == tilink::never)
            tilink::cancel(e);
        now = until > now && until != tilink::never ? until : now + 1;
        tilink::tick(e, now);
    }
    require(tilink::outcome(e) != tilink::ending::none);
    return 0;
}
