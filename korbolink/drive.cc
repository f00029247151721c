// The loop between a cable and the link engine: each step, the one that
// transfer::next_step names, and the bar redrawn after it.
#include "korbolink/korbolink.h"
#include "korbolink/report.h"
#include "platform/platform.h"

namespace korbolink {

namespace {

// One read takes what the cable has, up to this much.
std::uint8_t incoming[4096];

} // namespace

cable::kind kind_of(const command_line& c) {
    return c.device != nullptr ? cable::kind::gray : cable::kind::silverlink;
}

int begin_link(const command_line& c, cable::port* p, tilink::engine** e) {
    cable::failure f = cable::open(kind_of(c), c.device, p);
    if (f != cable::failure::none) {
        cable_failure(f, c.device, *p);
        return transfer::status_no_cable;
    }
    *e = tilink::create();
    if (*e == nullptr) {
        close_cable(p);
        say("not enough memory for the transfer");
        return transfer::status_file;
    }
    return transfer::status_done;
}

void close_cable(cable::port* p) {
    if (!cable::close(p))
        cable_trouble(*p);
}

bool drive(cable::port* p, tilink::engine* e, cable::kind k, bar* shown, tilink::variable* v) {
    // What to press, and the bar, before the first byte moves.
    draw(shown, e, false);
    for (;;) {
        if (tilink::take_arrival(e, v))
            return true;
        transfer::step s = transfer::next_step(e, k, platform::now_ms());
        switch (s.action) {
        case transfer::action::over:
            draw(shown, e, true);
            return false;
        case transfer::action::write:
            if (cable::write(p, s.bytes, s.count, s.wait_ms))
                tilink::written(e, s.count, platform::now_ms());
            else
                tilink::cable_lost(e);
            break;
        case transfer::action::read: {
            std::size_t got = 0;
            bool alive = cable::read(p, incoming, sizeof incoming, s.wait_ms, &got);
            std::uint64_t now = platform::now_ms();
            if (got > 0)
                tilink::received(e, incoming, got, now);
            if (!alive)
                tilink::cable_lost(e);
            tilink::tick(e, now);
            break;
        }
        }
        draw(shown, e, false);
    }
}

} // namespace korbolink
