// kalvars over arbitrary file contents and argument strings. The input is
//   flags, name length k, k name bytes, description length d, d bytes of
//   description words split at zero bytes, then the file's contents.
// Flags: bit 0 selects "86" as the second argument, bit 1 leaves out all
// arguments behind the name. Every file that a run reports as converted is
// compared with the one the format prescribes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/harness.h"

int kalvars_main(int argc, char** argv);

namespace {

void require(bool holds) {
    if (!holds)
        std::abort();
}

// Takes count bytes from the front of the input.
std::string take(const std::uint8_t** data, std::size_t* size, std::size_t count) {
    count = count < *size ? count : *size;
    std::string bytes(reinterpret_cast<const char*>(*data), count);
    *data += count;
    *size -= count;
    return bytes;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        words.push_back(text.substr(start, end - start));
    if (start < text.size())
        words.push_back(text.substr(start));
    return words;
}

// The argument stays inside the scratch directory.
bool usable_name(const std::string& name) {
    return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = harness::process_scratch_directory();
    std::string flags = take(&data, &size, 1);
    std::string name = take(&data, &size, flags.empty() ? 0 : 1);
    name = take(&data, &size, name.empty() ? 0 : static_cast<std::uint8_t>(name[0]));
    std::string description = take(&data, &size, 1);
    description = take(&data, &size, description.empty() ? 0 : static_cast<std::uint8_t>(description[0]));
    std::string contents = take(&data, &size, size);
    if (!usable_name(name))
        return 0;
    // The run takes place in the scratch directory; the fuzzer's own
    // paths are relative to where it was started.
    int started_in = open(".", O_RDONLY | O_DIRECTORY);
    require(started_in >= 0 && chdir(dir.c_str()) == 0);
    bool ti86 = !flags.empty() && (flags[0] & 1);
    bool name_only = !flags.empty() && (flags[0] & 2);
    mkdir("sub", 0755);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool have_input = fd >= 0 && write(fd, contents.data(), contents.size()) ==
                                     static_cast<ssize_t>(contents.size());
    if (fd >= 0)
        close(fd);

    std::vector<std::string> args = {"kalvars", name};
    std::string comment;
    if (!name_only) {
        args.push_back(ti86 ? "86" : "85");
        for (const std::string& word : split_words(description)) {
            args.push_back(word);
            comment += word + " ";
        }
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = kalvars_main(static_cast<int>(args.size()), argv.data());

    std::size_t slash = name.rfind('/');
    std::size_t directory = slash == std::string::npos ? 0 : slash + 1;
    std::string variable = name.substr(directory, name.find('.', directory) - directory);
    std::string output = name.substr(0, directory) + variable + (ti86 && !name_only ? ".86s" : ".85s");
    if (status == 0 && have_input) {
        require(harness::read_file(output) ==
                harness::string_file(ti86 && !name_only ? 86 : 85, variable, contents,
                                     comment.substr(0, 42)));
    }
    if (have_input && output != name)
        require(harness::read_file(name) == contents);
    for (const std::string& entry : harness::list_directory(dir))
        harness::remove_tree(dir + "/" + entry);
    require(fchdir(started_in) == 0);
    close(started_in);
    return 0;
}
