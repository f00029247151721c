// The link engine fed arbitrary calculator bytes. The first byte picks the
// job and the model; the rest is read as pieces, each a length byte, a
// byte of time passing (in tenths of a second) and that many bytes from the
// calculator. Besides the sanitizers' checks, every run is held to the
// engine's promises: the progress stays within its total, and whatever
// arrives, once time runs on, the transfer ends.
#include <cstdint>
#include <cstdlib>
#include <memory>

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
    while ((count = tilink::output(*e, &bytes)) > 0)
        tilink::written(e, count, now);
}

void start(tilink::engine* e, std::uint8_t choice) {
    static const std::uint8_t name[] = {'W', 'O', 'R', 'L', 'D'};
    static std::uint8_t string[300];
    unsigned model = choice & 1 ? 86 : 85;
    switch (choice % 6 / 2) {
    case 0:
        tilink::start_send(e, model, name, sizeof name, string, sizeof string, 3000, 0);
        break;
    case 1:
        tilink::start_receive(e, 3000, 0);
        break;
    default:
        tilink::start_request(e, name, sizeof name, 3000, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<tilink::engine> e = std::make_unique<tilink::engine>();
    if (size == 0)
        return 0;
    start(e.get(), data[0]);
    std::uint64_t now = 0;
    std::size_t at = 1;
    while (at + 2 <= size && tilink::outcome(*e) == tilink::ending::none) {
        write_all(e.get(), now);
        std::size_t length = data[at];
        now += data[at + 1] * 100;
        at += 2;
        if (length > size - at)
            length = size - at;
        tilink::received(e.get(), data + at, length, now);
        tilink::tick(e.get(), now);
        at += length;
        require(e->progress_done <= e->progress_total || e->progress_total == 0);
        require(e->progress_total <= tilink::largest_data);
    }
    // Whatever came, the transfer ends once the calculator falls silent.
    for (int i = 0; i < 20 && tilink::outcome(*e) == tilink::ending::none; ++i) {
        write_all(e.get(), now);
        std::uint64_t until = tilink::deadline(*e);
        now = until > now ? until : now + 1;
        tilink::tick(e.get(), now);
    }
    require(tilink::outcome(*e) != tilink::ending::none);
    return 0;
}
