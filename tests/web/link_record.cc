// korbolink against the scripted calculator on a pseudo-terminal, for the
// page's tests: writes every byte korbolink sent to the record file, so
// that the page's bytes on the wire can be compared with korbolink's.
//
//   link_record MODEL ROLE ANSWER NAME TYPE PAYLOAD_FILE long|short RECORD_FILE DIR ARGS...
#include <fstream>
#include <string>
#include <vector>

#include "tests/link_harness.h"

int main(int argc, char** argv) {
    if (argc < 11)
        return 2;
    const std::string words[7] = {argv[1], argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]};
    calculator::script script;
    if (!calculator::script_from_words(words, &script))
        return 2;
    std::vector<std::string> args(argv + 10, argv + argc);
    args.insert(args.end(), {"--device", "{device}"});
    harness::options how;
    how.directory = argv[9];
    how.terminal = false;
    link_harness::linked l = link_harness::run(link_harness::cable::gray, KORBOLINK_PATH, args,
                                               script, how);
    std::ofstream(argv[8], std::ios::binary) << l.calc.from_computer;
    return l.run.status;
}
