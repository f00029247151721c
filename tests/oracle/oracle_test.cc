// korbolink's bytes on the wire against those of Debian's libticalcs2, an
// independent link host, each facing the same scripted calculator: for
// every case where libticalcs2 has the flow, they must be equal.
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/link_harness.h"

namespace {

using calculator::answer;
using calculator::role;
using link_harness::cable;

const std::string korbolink_program = KORBOLINK_PATH;
const std::string reference_program = TICALCS_HOST_PATH;

struct compared {
    link_harness::linked ours;
    link_harness::linked reference;
};

// Both hosts do the same job; args_ours and args_reference end with the
// cable, "{device}" standing for the serial port.
compared both(cable c, const std::vector<std::string>& ours,
              const std::vector<std::string>& reference, const calculator::script& script,
              const std::string& dir) {
    harness::options how;
    how.directory = dir;
    how.terminal = false;
    std::vector<std::string> ours_args = ours, reference_args = reference;
    if (c == cable::gray) {
        ours_args.insert(ours_args.end(), {"--device", "{device}"});
        reference_args.insert(reference_args.end(), {"gray", "{device}"});
    } else {
        reference_args.push_back("silverlink");
    }
    compared result;
    result.ours = link_harness::run(c, korbolink_program, ours_args, script, how);
    // libticables asks a serial port for settings a pseudo-terminal lacks.
    if (c == cable::gray)
        how.environment = harness::interposed(TIOCGSERIAL_SHIM_PATH, "KORBO_SHIM=1");
    result.reference = link_harness::run(c, reference_program, reference_args, script, how);
    return result;
}

// The last bytes a host wrote, in hex, to see where two hosts part.
std::string tail(const std::string& bytes) {
    std::string shown;
    char hex[4];
    for (std::size_t i = bytes.size() > 12 ? bytes.size() - 12 : 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(bytes[i]));
        shown += hex;
    }
    return shown;
}

const char* cable_name(cable c) { return c == cable::gray ? "gray cable" : "SilverLink"; }

class Oracle : public ::testing::Test {
  protected:
    void SetUp() override { dir = harness::scratch_directory(); }
    void TearDown() override { harness::remove_tree(dir); }
    std::string dir;
};

TEST_F(Oracle, SendPutsTheSameBytesOnTheWire) {
    struct {
        answer a;
        bool long_acks;
    } const answers[] = {
        {answer::clear, false},      {answer::clear, true},        {answer::refuse_exit, false},
        {answer::refuse_skip, false}, {answer::refuse_memory, false},
    };
    for (cable c : {cable::gray, cable::silverlink}) {
        for (unsigned model : {85u, 86u}) {
            for (std::size_t size : {0u, 7u, 8000u, 65000u}) {
                for (const std::string name : {"A", "CASTLE12"}) {
                    for (const auto& k : answers) {
                        if (k.a != answer::clear && size != 7)
                            continue;
                        SCOPED_TRACE(testing::Message()
                                     << cable_name(c) << ", TI-" << model << ", " << size
                                     << " bytes, " << name << ", answer " << int(k.a)
                                     << (k.long_acks ? ", long ACKs" : ""));
                        std::string file = name + (model == 86 ? ".86s" : ".85s");
                        harness::write_file(dir + "/" + file,
                                            harness::string_file(model, name,
                                                                 harness::random_bytes(7, size), ""));
                        calculator::script s;
                        s.model = model;
                        s.answer = k.a;
                        s.ack_with_length = k.long_acks;
                        compared r = both(c, {"send", file}, {"send", file, std::to_string(model)},
                                          s, dir);
                        EXPECT_FALSE(r.ours.calc.from_computer.empty());
                        EXPECT_TRUE(r.ours.calc.from_computer == r.reference.calc.from_computer)
                            << "korbolink: " << r.ours.calc.from_computer.size()
                            << " bytes, libticalcs2: " << r.reference.calc.from_computer.size()
                            << " bytes; " << r.reference.run.out << r.reference.run.err
                            << tail(r.ours.calc.from_computer) << " / "
                            << tail(r.reference.calc.from_computer);
                    }
                }
            }
        }
    }
}

TEST_F(Oracle, ReceiveAndRequestPutTheSameBytesOnTheWire) {
    for (cable c : {cable::gray, cable::silverlink}) {
        for (unsigned model : {85u, 86u}) {
            for (bool asked : {false, true}) {
                // The TI-85 takes no request, and libticalcs2 has no flow for a
                // TI-86 that sends by itself: the engine's own tests hold those.
                if (asked == (model == 85))
                    continue;
                for (std::size_t size : {0u, 7u, 8000u, 65000u}) {
                    SCOPED_TRACE(testing::Message() << cable_name(c) << ", TI-" << model
                                                    << (asked ? ", asked for, " : ", ") << size
                                                    << " bytes");
                    calculator::script s;
                    s.model = model;
                    s.role = asked ? role::answers_request : role::sends;
                    s.name = size == 7 ? "LEVEL1" : "W";
                    s.payload = harness::random_bytes(11, size);
                    std::vector<std::string> ours = {"receive"}, reference = {"receive",
                                                                             std::to_string(model)};
                    if (asked) {
                        ours.insert(ours.end(), {"--name", s.name});
                        reference = {"request", s.name};
                    }
                    compared r = both(c, ours, reference, s, dir);
                    EXPECT_EQ(r.ours.run.status, 0) << r.ours.run.err;
                    EXPECT_FALSE(r.ours.calc.from_computer.empty());
                    EXPECT_TRUE(r.ours.calc.from_computer == r.reference.calc.from_computer)
                        << "korbolink: " << r.ours.calc.from_computer.size()
                        << " bytes, libticalcs2: " << r.reference.calc.from_computer.size()
                        << " bytes; " << r.reference.run.out << r.reference.run.err;
                    for (const std::string& f : harness::list_directory(dir))
                        harness::remove_tree(dir + "/" + f);
                }
            }
        }
    }
}

std::string hex_tail(const compared& r) {
    return "korbolink: " + std::to_string(r.ours.calc.from_computer.size()) + " bytes, " +
           tail(r.ours.calc.from_computer) + "/ libticalcs2: " +
           std::to_string(r.reference.calc.from_computer.size()) + " bytes, " +
           tail(r.reference.calc.from_computer) + r.reference.run.out + r.reference.run.err;
}

// A file larger than its data section's word can say (its word kept
// modulo 65,536) goes as libticalcs2 sends it.
TEST_F(Oracle, AFileLargerThanItsWordGoesAsLibticalcs2SendsIt) {
    for (unsigned char type : {0x0C, 0x12}) {
        SCOPED_TRACE(int(type));
        std::string data = type == 0x0C ? harness::string_data(harness::random_bytes(4, 65533))
                                        : harness::random_bytes(4, 65535);
        harness::write_file(dir + "/big.86x", harness::link_file(86, {{"CASTLE12", type, data}},
                                                                 false));
        calculator::script s;
        s.model = 86;
        compared r = both(cable::gray, {"send", "big.86x"}, {"send", "big.86x", "86"}, s, dir);
        EXPECT_EQ(r.ours.run.status, 0) << r.ours.run.err;
        ASSERT_EQ(r.ours.calc.datas.size(), 1u);
        EXPECT_TRUE(r.ours.calc.datas[0] == data);
        EXPECT_TRUE(r.ours.calc.from_computer == r.reference.calc.from_computer) << hex_tail(r);
    }
}

// Several variables of any type in one transfer, as a group file holds
// them, and the field's own TI-86 layout (names padded to 8 bytes): the
// same bytes from both hosts, korbolink given the group or the variables'
// files one by one.
TEST_F(Oracle, SeveralVariablesOfAnyTypeGoAsLibticalcs2SendsThem) {
    using harness::string_data;
    const std::vector<harness::file_variable> vs = {
        {"KORBO", 0x12, string_data(harness::random_bytes(5, 3000))},
        {"castle", 0x0C, string_data(harness::random_bytes(6, 200))},
        {"x", 0x00, harness::random_bytes(7, 10)},
    };
    for (cable c : {cable::gray, cable::silverlink}) {
        for (unsigned model : {85u, 86u}) {
            for (bool one_by_one : {false, true}) {
                SCOPED_TRACE(testing::Message() << cable_name(c) << ", TI-" << model
                                                << (one_by_one ? ", file by file" : ", a group"));
                std::string d = model == 86 ? ".86" : ".85";
                harness::write_file(dir + "/set" + d + "g",
                                    harness::link_file(model, vs, model == 86));
                std::vector<std::string> ours = {"send", "set" + d + "g"};
                if (one_by_one) {
                    ours = {"send"};
                    for (std::size_t i = 0; i < vs.size(); ++i) {
                        std::string file = "v" + std::to_string(i) + d + "x";
                        harness::write_file(dir + "/" + file, harness::link_file(model, {vs[i]}, false));
                        ours.push_back(file);
                    }
                }
                calculator::script s;
                s.model = model;
                compared r = both(c, ours, {"send", "set" + d + "g", std::to_string(model)}, s, dir);
                EXPECT_EQ(r.ours.run.status, 0) << r.ours.run.err;
                EXPECT_EQ(r.ours.calc.datas.size(), 3u);
                EXPECT_TRUE(r.ours.calc.from_computer == r.reference.calc.from_computer)
                    << hex_tail(r);
            }
        }
    }
}

// Every variable the calculator sends in one transfer, of any type.
TEST_F(Oracle, EveryVariableIsReceivedAsLibticalcs2ReceivesThem) {
    using harness::string_data;
    for (cable c : {cable::gray, cable::silverlink}) {
        SCOPED_TRACE(cable_name(c));
        calculator::script s;
        s.model = 85;
        s.role = role::sends;
        s.variables = {{"KORBO", 0x12, string_data(harness::random_bytes(8, 900))},
                       {"castle", 0x0C, string_data("\x02\x01world")},
                       {"x", 0x00, harness::random_bytes(9, 10)}};
        compared r = both(c, {"receive"}, {"receive", "85"}, s, dir);
        EXPECT_EQ(r.ours.run.status, 0) << r.ours.run.err;
        EXPECT_TRUE(r.ours.calc.from_computer == r.reference.calc.from_computer) << hex_tail(r);
        for (const std::string& f : harness::list_directory(dir))
            harness::remove_tree(dir + "/" + f);
    }
}

// The screen, silently, from both models; the TI-86's list of variables.
TEST_F(Oracle, ScreensAndTheListAsLibticalcs2AsksForThem) {
    using harness::string_data;
    for (cable c : {cable::gray, cable::silverlink}) {
        for (unsigned model : {85u, 86u}) {
            SCOPED_TRACE(testing::Message() << cable_name(c) << ", TI-" << model);
            calculator::script s;
            s.model = model;
            s.role = role::answers_screen;
            s.screen = harness::random_bytes(10, 1024);
            compared r = both(c, {"screen", "--model", std::to_string(model)},
                              {"screen", std::to_string(model)}, s, dir);
            EXPECT_EQ(r.ours.run.status, 0) << r.ours.run.err;
            EXPECT_TRUE(r.ours.calc.from_computer == r.reference.calc.from_computer)
                << hex_tail(r);
            for (const std::string& f : harness::list_directory(dir))
                harness::remove_tree(dir + "/" + f);
        }
        calculator::script s;
        s.model = 86;
        s.role = role::answers_directory;
        s.variables = {{"castle", 0x0C, string_data("abc")}, {"KORBO", 0x12, string_data("xy")}};
        compared r = both(c, {"list"}, {"list", "86"}, s, dir);
        EXPECT_EQ(r.ours.run.status, 0) << r.ours.run.err;
        EXPECT_TRUE(r.ours.calc.from_computer == r.reference.calc.from_computer) << hex_tail(r);
    }
}

// Backups both ways, as libticalcs2 takes and restores them, for every
// backup its files hold (under 64 KB): three sections or two on the
// TI-85, four or three on the TI-86.
TEST_F(Oracle, BackupsGoBothWaysAsLibticalcs2MovesThem) {
    const auto& cases = harness::backups_under_64k();
    for (cable c : {cable::gray, cable::silverlink}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message() << cable_name(c) << ", TI-" << k.model
                                            << ", section 3 of " << k.sizes[2]);
            std::string model = std::to_string(k.model);
            std::string file = "backup." + model.substr(0, 2) + "b";
            calculator::script s;
            s.model = k.model;
            s.role = role::sends_backup;
            s.sections = calculator::backup_sections(k.sizes);
            compared r = both(c, {"backup"}, {"backup", model}, s, dir);
            EXPECT_EQ(r.ours.run.status, 0) << r.ours.run.err;
            EXPECT_FALSE(r.ours.calc.from_computer.empty());
            EXPECT_TRUE(r.ours.calc.from_computer == r.reference.calc.from_computer) << hex_tail(r);

            // Our file, restored by both.
            calculator::script taking;
            taking.model = k.model;
            taking.role = role::takes_backup;
            r = both(c, {"restore", file, "--yes"}, {"restore", file, model}, taking, dir);
            EXPECT_EQ(r.ours.run.status, 0) << r.ours.run.err;
            EXPECT_TRUE(r.ours.calc.from_computer == r.reference.calc.from_computer) << hex_tail(r);
            EXPECT_EQ(r.ours.calc.datas.size(), r.reference.calc.datas.size());
            harness::remove_tree(dir + "/" + file);
        }
    }
}

} // namespace
