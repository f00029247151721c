// Runs a built program the way a user would, under a pseudo-terminal of
// its own, and keeps apart what it shows on the terminal, what it writes
// to standard output and standard error, and how it ends.
#ifndef TESTS_HARNESS_H
#define TESTS_HARNESS_H

#include <cstddef>
#include <string>
#include <vector>

namespace harness {

struct options {
    std::string directory = ".";
    // Run under a new pseudo-terminal; otherwise in a new session with no
    // controlling terminal, as under cron or CI.
    bool terminal = true;
    // Drop root's rights (to nobody) before the program starts.
    bool unprivileged = false;
    // NAME=VALUE pairs added to the environment.
    std::vector<std::string> environment;
    // Type Ctrl-C once the terminal shows this text. The program starts
    // with the interruption at its default, as from a terminal, unless it
    // is to start with it ignored, as under nohup.
    std::string interrupt_after;
    bool interrupt_ignored = false;
    // Type Ctrl-C this long after the start instead (under a terminal).
    int interrupt_after_ms = 0;
    // Type this on the terminal once standard error or the terminal shows
    // the text after (a question answered).
    std::string typed;
    std::string type_after;
    // Send this signal to the program this long after the start (a
    // terminal closed: SIGHUP).
    int signal = 0;
    int signal_after_ms = 0;
    // After the Ctrl-C, open this FIFO for reading, so that a program
    // waiting in its open for writing goes on; it stays open until the
    // program ends.
    std::string release_fifo;
    int umask = 022;
    // When above 0, the most descriptors the program may hold open.
    int max_files = 0;
    // When above 0, the largest file the program may write (ulimit -f).
    long file_size_limit = 0;
    // Standard descriptors closed before the program starts.
    std::vector<int> closed;
    // When set, standard output is this file, created or emptied, as
    // after "> FILE"; result.out is then empty.
    std::string output_file;
    // Standard error is the terminal too (under a terminal), as in a shell.
    bool errors_on_terminal = false;
    // Standard output or standard error is a pipe whose reader has gone.
    bool output_reader_gone = false;
    bool error_reader_gone = false;
    // A program that runs longer than this is killed.
    int seconds_allowed = 20;
};

// How the program ended: its exit status, or 1000 + the signal.
struct result {
    int status = -1;
    std::string terminal;
    std::string out;
    std::string err;
    // Where the program's console lines went: the terminal when it had
    // one, standard error otherwise.
    std::string console;
    // Killed for running past the time it was given.
    bool out_of_time = false;
};

// True when the programs under test come from another build (a Windows
// or a foreign Linux one, named by KORBO_FOREIGN_BUILD), each started
// through that build's emulator: Wine or qemu-user.
bool foreign_programs();

// True when they are the Windows .exe files, under Wine. They have no
// terminal of their own here, and their line ends, "\r\n", are checked on
// every run and then read as "\n".
bool windows();

// The Wine prefix the Windows programs run in.
std::string windows_prefix();

// The program under test: the foreign build's program of that name, or
// the one built beside the tests.
std::string program(const char* name, const char* built);

result run(const std::string& program, const std::vector<std::string>& args,
           const options& how = options());

// A fresh directory under /tmp that the user nobody may enter; removed by
// remove_tree, or at the process's exit once handed to remove_at_exit.
std::string scratch_directory();
void remove_tree(const std::string& path);
void remove_at_exit(const std::string& path);
// One scratch directory for the whole process, removed at its exit.
const std::string& process_scratch_directory();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// The names in a directory, sorted, without . and ..
std::vector<std::string> list_directory(const std::string& path);

// The environment that preloads the fault interposer (library) into a
// program, with its one setting (KORBO_FAULT=… or KORBO_OPEN_FILES_REPORT=…).
std::vector<std::string> interposed(const char* library, const std::string& setting);

// The string-variable file that the format prescribes, built here
// independently of the product's code.
std::string string_file(unsigned model, const std::string& name, const std::string& payload,
                        const std::string& comment);

// A link file of any variables, built here in the same way: names as
// they are (header_length N + 4) or, padded, blanked to 8 bytes
// (header_length 12), as the field's TI-86 files have them. A string's
// data are its length word and its bytes.
struct file_variable {
    std::string name;
    unsigned char type;
    std::string data;
};
std::string link_file(unsigned model, const std::vector<file_variable>& variables, bool padded,
                      const std::string& comment = "");
std::string string_data(const std::string& payload);

// Bytes from a fixed-seed generator, so that a failure reproduces.
std::string random_bytes(unsigned seed, std::size_t count);

// Backups of both models as calculators send them, each under 64 KB, so
// that the field's software reads them too: the lengths of the sections,
// three or two on the TI-85 (section 3 may be empty), four or three on
// the TI-86.
struct backup_sizes {
    unsigned model;
    std::vector<std::size_t> sizes;
};
const std::vector<backup_sizes>& backups_under_64k();

} // namespace harness

// Tests that need what only POSIX has (a pseudo-terminal, FIFOs, the
// preloaded fault interposer, permission bits) are listed as skipped, by
// name and reason, when the Windows programs are under test.
#define SKIP_FOR_WINDOWS(reason)                                                       \
    do {                                                                               \
        if (harness::windows())                                                        \
            GTEST_SKIP() << "not applicable to the Windows programs: " << (reason);    \
    } while (0)

// The fault interposer is preloaded into native programs only: neither
// Wine nor the static programs under qemu-user take it.
#define SKIP_FOR_FOREIGN_PROGRAMS(reason)                                              \
    do {                                                                               \
        if (harness::foreign_programs())                                               \
            GTEST_SKIP() << "not applicable to programs of another build: " << (reason); \
    } while (0)

#define ONLY_FOR_WINDOWS()                                                             \
    do {                                                                               \
        if (!harness::windows())                                                       \
            GTEST_SKIP() << "a case of the Windows programs";                          \
    } while (0)

#endif
