// dekorbo over arbitrary input files. Besides the sanitizers' checks, every
// run is held to the reading rule: the output is exactly the string_length
// bytes that the file supplies behind header_length, empty for an empty
// string, or not made at all for a string cut short, and the status is
// the compression flag or 16.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/harness.h"

int dekorbo_main(int argc, char** argv);

namespace {

unsigned word_at(const std::uint8_t* data, std::size_t size, std::size_t offset) {
    unsigned low = offset < size ? data[offset] : 0;
    unsigned high = offset + 1 < size ? data[offset + 1] : 0;
    return low | high << 8;
}

void require(bool holds) {
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = harness::process_scratch_directory();
    static std::string input = dir + "/in.86s";
    static std::string output = dir + "/out.bin";
    harness::write_file(input, std::string(reinterpret_cast<const char*>(data), size));
    harness::remove_tree(output);
    char* args[] = {const_cast<char*>("dekorbo"), input.data(), output.data(), nullptr};
    int status = dekorbo_main(3, args);

    std::size_t position = (word_at(data, size, 55) + 59) & 0xFFFF;
    std::size_t length = word_at(data, size, position);
    std::string written = harness::read_file(output);
    if (length > 0 && position + 2 + length <= size) {
        require(written == std::string(reinterpret_cast<const char*>(data) + position + 2, length));
        require(status == (length >= 2 ? data[position + 3] : 16));
    } else if (length == 0) {
        // An empty string leaves the output behind, empty.
        require(harness::exists(output) && written.empty());
        require(status == 16);
    } else {
        // A string cut short is read before the output is created.
        require(!harness::exists(output));
        require(status == 16);
    }
    return 0;
}
