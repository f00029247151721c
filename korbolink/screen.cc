// korbolink screen: the calculator's screen, asked for silently, written
// as a PNG picture (screen.png, or the file named).
#include <cstdio>

#include "korbolink/korbolink.h"
#include "korbolink/report.h"
#include "picture/picture.h"
#include "platform/platform.h"

namespace korbolink {

namespace {

const char default_name[] = "screen.png";
constexpr std::size_t default_stem = sizeof "screen" - 1;

} // namespace

int save_screen(job* j, const tilink::engine* e) {
    std::uint8_t* png = nullptr;
    std::size_t size = 0;
    int status = transfer::status_done;
    if (!picture::png_of(tilink::screen(e), tilink::screen_width, tilink::screen_height,
                         picture::screen_scale, &png, &size)) {
        say("the screen came, but no picture could be made of it: not enough memory");
        status = transfer::status_file;
    } else if (save_to_target(j->where, default_name, default_stem, png, size, j->last_file,
                              sizeof j->last_file, j->taken_name) != platform::dos_ok) {
        status = transfer::status_file;
    }
    picture::release(png);
    return status;
}

int screen(const command_line& c) {
    if (!picture::available()) {
        say("this build cannot write pictures: take the screen with the web page korbo.html, or "
            "with a build for this system that has libpng");
        return transfer::status_file;
    }
    job j = {};
    if (!choose_target(c, &j.where))
        return transfer::status_file;
    return run_link(c, &j);
}

} // namespace korbolink
