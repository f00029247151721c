// Runs a built program the way a user would, under a pseudo-terminal of
// its own, and keeps apart what it shows on the terminal, what it writes
// to standard output and standard error, and how it ends.
#ifndef TESTS_HARNESS_H
#define TESTS_HARNESS_H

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
    // Type Ctrl-C once the terminal shows this text.
    std::string interrupt_after;
    int umask = 022;
    // When above 0, the most descriptors the program may hold open.
    int max_files = 0;
};

// How the program ended: its exit status, or 1000 + the signal.
struct result {
    int status = -1;
    std::string terminal;
    std::string out;
    std::string err;
};

result run(const std::string& program, const std::vector<std::string>& args,
           const options& how = options());

// A fresh directory under /tmp that nobody may read; removed by
// remove_tree.
std::string scratch_directory();
void remove_tree(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// The names in a directory, sorted, without . and ..
std::vector<std::string> list_directory(const std::string& path);

// The string-variable file that the format prescribes, built here
// independently of the product's code.
std::string string_file(unsigned model, const std::string& name, const std::string& payload,
                        const std::string& comment);

// Bytes from a fixed-seed generator, so that a failure reproduces.
std::string random_bytes(unsigned seed, std::size_t count);

} // namespace harness

#endif
