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

// The picture into the file named (replaced), or into screen.png in the
// folder named or the current one (never replaced: screen-2.png, ...).
int save_picture(const target& t, const std::uint8_t* png, std::size_t size, char* path,
                 std::size_t room, char* taken) {
    if (t.one_file) {
        std::snprintf(path, room, "%s", t.path);
        int error = save_whole(t.written, png, size, true);
        if (error != platform::dos_ok)
            unwritable(path, error);
        return error;
    }
    static char first[platform::path_room];
    bool renamed = false;
    int error = save_numbered(t.path, default_name, default_stem, png, size, path, room, &renamed,
                              first);
    if (error != platform::dos_ok)
        unwritable(first, error);
    else if (renamed)
        std::snprintf(taken, room, "%s", first);
    return error;
}

} // namespace

int save_screen(job* j, const tilink::engine* e) {
    std::uint8_t* png = nullptr;
    std::size_t size = 0;
    int status = transfer::status_done;
    if (!picture::png_of(tilink::screen(e), tilink::screen_width, tilink::screen_height,
                         picture::screen_scale, &png, &size)) {
        say("the screen came, but no picture could be made of it: not enough memory");
        status = transfer::status_file;
    } else if (save_picture(j->where, png, size, j->last_file, sizeof j->last_file,
                            j->taken_name) != platform::dos_ok) {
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
