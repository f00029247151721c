// What korbolink tells the user: its exit statuses, the progress of a
// transfer, and one line for each way a run can end.
#ifndef KORBOLINK_REPORT_H
#define KORBOLINK_REPORT_H

#include <cstddef>
#include <cstdint>

#include "cable/cable.h"
#include "link/link.h"
#include "varfile/varfile.h"

namespace report {

constexpr int status_done = 0;
// The calculator refused, or kept reporting checksum errors.
constexpr int status_refused = 1;
constexpr int status_usage = 2;
// The file was refused (before linking), or could not be written.
constexpr int status_file = 3;
constexpr int status_no_cable = 4;
// No answer within the time allowed, or the link broke.
constexpr int status_link = 5;
constexpr int status_interrupted = 130;

struct progress {
    bool terminal;
    std::uint64_t drawn_ms;
    // When the first data byte moved, for the rate.
    std::uint64_t data_started_ms;
    bool shown;
};

progress start_progress();
// Redraws the bar on a terminal, now and then; final clears it.
void draw(progress* bar, const tilink::engine& e, bool final);

void cable_failure(cable::failure f, const char* device, int error);
void unreadable(const char* path, int dos_error);
void unwritable(const char* path, int dos_error);
void file_refused(const char* path, varfile::fault f, const std::uint8_t* file,
                  std::size_t size);
// The exit status of a transfer that ended so.
int status_of(tilink::ending how);
// The closing line of a transfer; returns the exit status. written_to is
// the file a received variable went to.
int ending(const tilink::engine& e, unsigned timeout_s, const char* written_to);

} // namespace report

#endif
