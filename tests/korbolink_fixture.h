// What korbolink's process tests share: the programs, a scratch folder
// for each test, and korbolink run against the scripted calculator.
#ifndef TESTS_KORBOLINK_FIXTURE_H
#define TESTS_KORBOLINK_FIXTURE_H

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/link_harness.h"

const std::string korbolink_program = harness::program("korbolink", KORBOLINK_PATH);
const std::string dekorbo_program = harness::program("dekorbo", DEKORBO_PATH);

inline const char* cable_name(link_harness::cable c) {
    return c == link_harness::cable::gray ? "gray cable" : "SilverLink";
}

// The libusb stand-in is preloaded into native programs only; the static
// programs of other Linux builds run the gray cable under qemu-user, the
// Windows ones under Wine, on a COM port that leads to the pseudo-terminal.
inline std::vector<link_harness::cable> cables() {
    if (harness::foreign_programs())
        return {link_harness::cable::gray};
    return {link_harness::cable::gray, link_harness::cable::silverlink};
}

// 65000 as "65,000".
inline std::string commas(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

class Korbolink : public ::testing::Test {
  protected:
    void SetUp() override { dir = harness::scratch_directory(); }
    void TearDown() override { harness::remove_tree(dir); }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    // korbolink with its arguments, in the scratch folder, with no
    // terminal; on the gray cable --device names the serial port, on the
    // SilverLink none is needed. environment adds to the program's.
    [[gnu::noinline]] link_harness::linked korbolink(
        link_harness::cable c, std::vector<std::string> args, const calculator::script& script,
        const std::vector<std::string>& environment = {}, const std::string& noise = "") {
        harness::options how;
        how.terminal = false;
        how.environment = environment;
        return korbolink_as(c, args, script, how, noise);
    }

    // The same, run as how says (a terminal, keys typed on it).
    [[gnu::noinline]] link_harness::linked korbolink_as(link_harness::cable c,
                                                        std::vector<std::string> args,
                                                        const calculator::script& script,
                                                        harness::options how,
                                                        const std::string& noise = "") {
        if (c == link_harness::cable::gray) {
            args.push_back("--device");
            args.push_back("{device}");
        }
        how.directory = dir;
        return link_harness::run(c, korbolink_program, args, script, how, noise);
    }

    std::string dir;
};

#endif
