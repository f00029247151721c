// The parts of korbolink: the command line it was given, the loop that
// moves bytes between a cable and the link engine, and one routine for
// each command. Each command returns the exit status.
#ifndef KORBOLINK_KORBOLINK_H
#define KORBOLINK_KORBOLINK_H

#include <cstddef>
#include <cstdint>

#include "cable/cable.h"
#include "link/link.h"
#include "transfer/transfer.h"

namespace korbolink {

enum class command { send, receive, screen, list, ports };

struct command_line {
    korbolink::command command;
    // The files to send, or the one file or folder to receive into.
    char** files;
    std::size_t file_count;
    const char* device;
    const char* name;
    unsigned timeout_s;
    // The calculator, for a screen and a list; 0 when not given.
    unsigned model;
};

// The cable that the command line names (a serial port, or the first
// SilverLink) opened, and an engine made for the transfer:
// transfer::status_done, or the status after the line that says why not.
int begin_link(const command_line& c, cable::port* p, tilink::engine** e);
cable::kind kind_of(const command_line& c);

// Moves bytes between the cable and the engine, showing the progress on
// the bar, until the transfer ends (false) or a variable has come whole
// (true, with it in *v, its bytes good until the next call).
struct bar;
bool drive(cable::port* p, tilink::engine* e, cable::kind k, bar* shown, tilink::variable* v);

// After the transfer: gives the cable back, saying so when the system
// reported a failure.
void close_cable(cable::port* p);

// Where a command's files go: into files of their own in a folder (path;
// null for the current one), or, with one_file, into the file path names.
struct target {
    bool one_file;
    const char* path;
};
// The target the command line names (its one file or folder, or none),
// checked to take a file before the cable is touched, so that no transfer
// is lost to a file that cannot be written; false after the line that
// says why not.
bool choose_target(const command_line& c, target* t);

// A file written whole or not at all (see saving.cc); dos_ok or the DOS
// number of the failure.
int save_whole(const char* path, const std::uint8_t* bytes, std::size_t size, bool replace);
// The file name in the folder (null: the current one), or while it is
// taken, with -2, -3, ... before its extension (the stem is the name's
// first stem bytes); the name written in path, the one first tried in
// first, each of room bytes, *renamed when they differ.
int save_numbered(const char* folder, const char* name, std::size_t stem,
                  const std::uint8_t* bytes, std::size_t size, char* path, std::size_t room,
                  bool* renamed, char* first);

int send(const command_line& c);
int receive(const command_line& c);
int screen(const command_line& c);
int list(const command_line& c);
int ports(const command_line& c);

} // namespace korbolink

#endif
