// Runs a fuzz target over the files it is given, or the files in the
// directories it is given: the seed corpus and the inputs that once made it
// fail run on every build, without a fuzzer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat status;
        if (stat(argv[i], &status) != 0)
            continue;
        std::vector<std::string> files;
        if (S_ISDIR(status.st_mode)) {
            for (const std::string& name : harness::list_directory(argv[i]))
                if (name[0] != '.')
                    files.push_back(std::string(argv[i]) + "/" + name);
        } else {
            files.push_back(argv[i]);
        }
        for (const std::string& file : files) {
            std::string bytes = harness::read_file(file);
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++runs;
        }
    }
    std::printf("%d inputs ran\n", runs);
    return runs > 0 ? 0 : 1;
}
