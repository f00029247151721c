// korbolink as a user runs it, against the scripted calculator: on a
// pseudo-terminal as the gray cable's serial port, and behind the libusb
// stand-in as the SilverLink.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/harness.h"
#include "tests/link_harness.h"

namespace {

using calculator::answer;
using calculator::role;
using link_harness::cable;

const std::string korbolink_program = harness::program("korbolink", KORBOLINK_PATH);
const std::string dekorbo_program = harness::program("dekorbo", DEKORBO_PATH);

using calculator::word;

const char* cable_name(cable c) { return c == cable::gray ? "gray cable" : "SilverLink"; }

// The libusb stand-in is preloaded into native programs only; the static
// programs of other Linux builds run the gray cable under qemu-user, the
// Windows ones under Wine, on a COM port that leads to the pseudo-terminal.
std::vector<cable> cables() {
    if (harness::foreign_programs())
        return {cable::gray};
    return {cable::gray, cable::silverlink};
}

class Korbolink : public ::testing::Test {
  protected:
    void SetUp() override { dir = harness::scratch_directory(); }
    void TearDown() override { harness::remove_tree(dir); }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    // korbolink with its arguments; on the gray cable --device names the
    // serial port, on the SilverLink none is needed.
    [[gnu::noinline]] link_harness::linked korbolink(cable c, std::vector<std::string> args,
                                   const calculator::script& script) {
        if (c == cable::gray) {
            args.push_back("--device");
            args.push_back("{device}");
        }
        harness::options how;
        how.directory = dir;
        how.terminal = false;
        return link_harness::run(c, korbolink_program, args, script, how);
    }

    std::string dir;
};

TEST_F(Korbolink, SendsEverySizeAndNameToBothModelsOverBothCables) {
    for (cable c : cables()) {
        for (unsigned model : {85u, 86u}) {
            for (std::size_t size : {0u, 7u, 8000u, 65000u}) {
                for (const std::string name : {"A", "CASTLE12"}) {
                    SCOPED_TRACE(testing::Message() << cable_name(c) << ", TI-" << model << ", "
                                                    << size << " bytes, " << name);
                    std::string payload = harness::random_bytes(static_cast<unsigned>(size), size);
                    std::string file = name + (model == 86 ? ".86s" : ".85s");
                    harness::write_file(at(file), harness::string_file(model, name, payload, "x"));
                    calculator::script s;
                    s.model = model;
                    s.ack_with_length = size == 7;
                    link_harness::linked l = korbolink(c, {"send", file}, s);
                    EXPECT_EQ(l.run.status, 0) << l.run.err;
                    EXPECT_EQ(l.run.err, "korbolink: sent '" + name + "' to the TI-" +
                                             std::to_string(model) + ": " +
                                             (size == 8000 ? "8,000" : size == 65000 ? "65,000"
                                                                     : std::to_string(size)) +
                                             " bytes\n");
                    EXPECT_TRUE(l.calc.data == word(static_cast<unsigned>(size)) + payload);
                    EXPECT_EQ(l.run.out, "");
                }
            }
        }
    }
}

TEST_F(Korbolink, SendEndsAsTheCalculatorAnswers) {
    struct {
        unsigned model;
        answer a;
        int status;
        std::string line;
        std::size_t size = 500;
    } const cases[] = {
        {85, answer::refuse_exit, 1, "the TI-85 refused 'WORLD': EXIT was pressed"},
        {86, answer::refuse_skip, 1,
         "the TI-86 skipped 'WORLD' and kept the variable of that name it has"},
        {86, answer::refuse_memory, 1,
         "the TI-86 is out of memory: delete some variables on it and send again"},
        {85, answer::refuse_memory, 1,
         "the TI-85 is out of memory: it has about 28000 bytes free in all, and this world "
         "needs 40000",
         40000},
        {85, answer::error_once, 0, "sent 'WORLD' to the TI-85: 500 bytes"},
        {86, answer::error_always, 1,
         "the TI-86 kept reporting checksum errors: push the cable firmly into both sockets "
         "and try again"},
        {85, answer::silence, 5,
         "no answer from the TI-85 within 1 s: is it on, connected, and in its receive screen?"},
        {86, answer::silence, 5, "no answer from the TI-86 within 1 s: is it on and connected?"},
        {86, answer::garbage, 5,
         "the link broke: what came from the TI-86 is no packet (noise on the line, or another "
         "device)"},
    };
    for (cable c : cables()) {
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message() << cable_name(c) << ", TI-" << k.model << ": "
                                            << k.line);
            std::string file = k.model == 86 ? "WORLD.86s" : "WORLD.85s";
            harness::write_file(at(file), harness::string_file(k.model, "WORLD",
                                                               std::string(k.size, 'w'), ""));
            calculator::script s;
            s.model = k.model;
            s.answer = k.a;
            link_harness::linked l = korbolink(c, {"send", file, "--timeout", "1"}, s);
            EXPECT_EQ(l.run.status, k.status);
            EXPECT_EQ(l.run.err, "korbolink: " + k.line + "\n");
        }
    }
}

// The cable goes in the middle of the data: on the gray cable the port
// hangs up, on the SilverLink the device goes away.
TEST_F(Korbolink, ACableUnpluggedMidwayEndsTheTransfer) {
    harness::write_file(at("BIG.86s"), harness::string_file(86, "BIG", std::string(20000, 'b'), ""));
    for (cable c : cables()) {
        SCOPED_TRACE(cable_name(c));
        calculator::script s;
        s.model = 86;
        s.answer = answer::gone_midway;
        link_harness::linked l = korbolink(c, {"send", "BIG.86s", "--timeout", "2"}, s);
        EXPECT_EQ(l.run.status, 5);
        EXPECT_TRUE(l.run.err.find("the cable was unplugged") != std::string::npos ||
                    l.run.err.find("stopped answering") != std::string::npos)
            << l.run.err;
    }
}

TEST_F(Korbolink, ReceivesWhatTheCalculatorSendsAndWhatIsAskedFor) {
    for (cable c : cables()) {
        for (unsigned model : {85u, 86u}) {
            for (bool asked : {false, true}) {
                if (asked && model == 85)
                    continue;  // the TI-85 takes no request
                for (std::size_t size : {0u, 7u, 8000u, 65000u}) {
                    SCOPED_TRACE(testing::Message() << cable_name(c) << ", TI-" << model
                                                    << (asked ? ", asked for, " : ", ")
                                                    << size << " bytes");
                    std::string payload = "\x02\x01" + harness::random_bytes(9, size);
                    payload.resize(size);
                    calculator::script s;
                    s.model = model;
                    s.role = asked ? role::answers_request : role::sends;
                    s.name = size == 7 ? "LEVEL1" : "W";
                    s.payload = payload;
                    std::vector<std::string> args = {"receive", "--timeout", "5"};
                    if (asked) {
                        args.push_back("--name");
                        args.push_back(s.name);
                    }
                    link_harness::linked l = korbolink(c, args, s);
                    std::string made = s.name + (model == 86 ? ".86s" : ".85s");
                    EXPECT_EQ(l.run.status, 0) << l.run.err;
                    EXPECT_TRUE(harness::read_file(at(made)) ==
                                harness::string_file(model, s.name, payload, ""));
                    harness::remove_tree(at(made));
                }
            }
        }
    }
}

// The received file is kalvars's own layout: dekorbo extracts it, and an
// outfile named on the command line receives it.
TEST_F(Korbolink, AReceivedWorldGoesBackThroughDekorbo) {
    calculator::script s;
    s.model = 86;
    s.role = role::sends;
    s.name = "CASTLE";
    s.payload = "\x02\x01" + harness::random_bytes(3, 3000);
    link_harness::linked l = korbolink(cable::gray, {"receive", "mine.86s"}, s);
    EXPECT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_EQ(l.run.err, "korbolink: received 'CASTLE' from the TI-86 into mine.86s: 3,002 bytes\n");
    harness::options here;
    here.directory = dir;
    harness::result r = harness::run(dekorbo_program, {"mine.86s", "castle.bin"}, here);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(harness::read_file(at("castle.bin")) == s.payload);
}

TEST_F(Korbolink, ReceiveEndsAsTheCalculatorDoes) {
    struct {
        calculator::role r;
        answer a;
        unsigned char type;
        std::string name;
        int status;
        std::string line;
        std::string made = "";
    } const cases[] = {
        {role::sends, answer::clear, 0x12, "PRGM", 3,
         "the TI-86 sent 'PRGM', a program (type 0x12), not a string: nothing was written"},
        {role::sends, answer::silence, 0x0C, "W", 5,
         "no variable came within 1 s: on the calculator, pick the string in its LINK SEND "
         "menu and send it"},
        {role::answers_request, answer::refuse_skip, 0x0C, "NONE", 1,
         "the TI-86 did not send 'NONE': it has no such variable"},
        // A name that would lead out of the folder is made safe.
        {role::sends, answer::clear, 0x0C, "../x", 0,
         "received '../x' from the TI-86 into .._x.86s: 10 bytes", ".._x.86s"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        calculator::script s;
        s.model = 86;
        s.role = k.r;
        s.answer = k.a;
        s.type = k.type;
        s.name = k.name;
        s.payload = std::string(10, 'p');
        std::vector<std::string> args = {"receive", "--timeout", "1"};
        if (k.r == role::answers_request) {
            args.push_back("--name");
            args.push_back(k.name);
        }
        link_harness::linked l = korbolink(cable::gray, args, s);
        EXPECT_EQ(l.run.status, k.status);
        EXPECT_EQ(l.run.err, "korbolink: " + k.line + "\n");
        std::vector<std::string> left = harness::list_directory(dir);
        EXPECT_EQ(left, k.made.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{k.made});
        for (const std::string& f : left)
            harness::remove_tree(at(f));
    }
}

// Before anything touches a cable, the file is checked whole; the field
// that is wrong is named.
TEST_F(Korbolink, AFileIsRefusedBeforeTheCable) {
    const std::string good = harness::string_file(85, "WORLD", "\x02\x01" + std::string(98, 'q'), "");
    struct {
        std::size_t offset;
        char value;
        std::string reason;
    } const cases[] = {
        {3, 'X', "its signature is not **TI85** or **TI86**: it is no TI-85 or TI-86 link file"},
        {9, '\x0A', "its signature_tail does not go with its signature"},
        {53, '\x00', "its data_section_length is 0, where its name and string make 115"},
        {55, '\x0A', "its header_length is 10, where its name makes 9"},
        {57, '\x01', "its data_length is 1, where its string_length makes 102"},
        {59, '\x12', "its type_id is 18 (program), not 12: the variable is no string"},
        {66, '\x00', "its data_length_repeat is 0, where its string_length makes 102"},
        {100, 'Z', "its checksum is 11799, where its bytes add up to 11776"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reason);
        std::string bad = good;
        bad[k.offset] = k.value;
        harness::write_file(at("bad.85s"), bad);
        link_harness::linked l = korbolink(cable::gray, {"send", "bad.85s"}, {});
        EXPECT_EQ(l.run.status, 3);
        EXPECT_EQ(l.run.err, "korbolink: 'bad.85s' is refused: " + k.reason + "\n");
        EXPECT_EQ(l.calc.from_computer, "");
    }
    harness::write_file(at("long.85s"), harness::string_file(85, "CASTLE_OF", "w", ""));
    link_harness::linked l = korbolink(cable::gray, {"send", "long.85s"}, {});
    EXPECT_EQ(l.run.status, 3);
    EXPECT_EQ(l.run.err, "korbolink: 'long.85s' is refused: its name has 9 bytes (name_length), "
                         "and the calculator takes names of 1 to 8\n");
    harness::write_file(at("short.85s"), good.substr(0, 60));
    l = korbolink(cable::gray, {"send", "short.85s"}, {});
    EXPECT_EQ(l.run.status, 3);
    EXPECT_EQ(l.run.err, "korbolink: 'short.85s' is refused: its size, 60 bytes, is no link "
                         "file's (67 to 65,857 bytes)\n");
}

TEST_F(Korbolink, UsageAndMissingCables) {
    harness::write_file(at("W.85s"), harness::string_file(85, "W", "ab", ""));
    // A port that is not there, and a device that is no serial port.
    const std::string missing = harness::windows() ? "COM251" : "/nonexistent/ttyS9";
    const std::string no_port = harness::windows() ? "NUL" : "/dev/null";
    harness::options here;
    here.directory = dir;
    here.terminal = false;
    struct {
        std::vector<std::string> args;
        int status;
        std::string first_line;
    } const cases[] = {
        {{}, 2, "korbolink: no command given"},
        {{"copy"}, 2, "korbolink: unknown command: copy"},
        {{"send"}, 2, "korbolink: send needs a link file"},
        {{"send", "W.85s", "--timeout", "0"}, 2,
         "korbolink: --timeout takes whole seconds from 1 to 86400, not 0"},
        {{"send", "W.85s", "--timeout"}, 2, "korbolink: a value must follow --timeout"},
        {{"send", "W.85s", "--name", "W"}, 2, "korbolink: --name goes with receive: W"},
        {{"receive", "--name", "NINECHARS"}, 2,
         "korbolink: --name takes a variable name of 1 to 8 bytes, not NINECHARS"},
        {{"send", "W.85s", "--speed", "9"}, 2, "korbolink: unknown option: --speed"},
        {{"send", "W.85s", "X.85s"}, 2, "korbolink: one file only: X.85s"},
        {{"send", "W.85s", "--device", missing}, 4,
         "korbolink: no serial port '" + missing + "': name the port of the gray cable "
         "(such as /dev/ttyS0 or /dev/ttyUSB0; COM1 on Windows)"},
        {{"send", "W.85s", "--device", no_port}, 4,
         "korbolink: '" + no_port + "' is not a serial port"},
        {{"send", "nope.85s", "--device", no_port}, 3,
         "korbolink: cannot read 'nope.85s' (error 002)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.first_line);
        harness::result r = harness::run(korbolink_program, k.args, here);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), k.first_line);
        EXPECT_EQ(r.out, "");
    }
    if (harness::foreign_programs())
        return;
    // No SilverLink on the bus, and one the user may not open.
    harness::options usb = here;
    usb.environment = harness::interposed(USB_STANDIN_PATH, "KORBO_USB_LOG=/dev/null");
    harness::result r = harness::run(korbolink_program, {"send", "W.85s"}, usb);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "korbolink: no SilverLink found: plug it in, or name the serial port of a "
                     "gray cable with --device\n");
    usb.environment.push_back("KORBO_USB_SOCKET=/nonexistent");
    usb.environment.push_back("KORBO_USB_DENIED=1");
    r = harness::run(korbolink_program, {"send", "W.85s"}, usb);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("install the udev rule"), std::string::npos) << r.err;
}

// On a terminal, a bar shows the bytes of the total while they move; the
// closing line replaces it.
TEST_F(Korbolink, AProgressBarOnATerminal) {
    SKIP_FOR_WINDOWS("the Windows programs have no terminal here");
    harness::write_file(at("W.85s"), harness::string_file(85, "W", std::string(8000, 'w'), ""));
    harness::options shown;
    shown.directory = dir;
    shown.errors_on_terminal = true;
    calculator::script s;
    link_harness::linked l = link_harness::run(
        cable::gray, korbolink_program, {"send", "W.85s", "--device", "{device}"}, s, shown);
    EXPECT_EQ(l.run.status, 0);
    const std::string& screen = l.run.terminal;
    EXPECT_NE(screen.find(" of 8,002 bytes"), std::string::npos) << screen;
    const std::string closing = "\r\033[Kkorbolink: sent 'W' to the TI-85: 8,000 bytes\n";
    ASSERT_GE(screen.size(), closing.size());
    EXPECT_EQ(screen.substr(screen.size() - closing.size()), closing);
}

TEST_F(Korbolink, HelpVersionAndInterruption) {
    harness::options here;
    here.directory = dir;
    harness::result r = harness::run(korbolink_program, {"--version"}, here);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("korbolink (korbo-tools) ") + KORBO_VERSION + "\n");
    r = harness::run(korbolink_program, {"--help"}, here);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("130 interrupted"), std::string::npos);
    // Ctrl-C while the calculator is awaited; the Windows programs have no
    // terminal here to type it on.
    if (harness::windows())
        return;
    calculator::script quiet;
    quiet.role = role::sends;
    quiet.answer = answer::silence;
    harness::options typed = here;
    typed.interrupt_after_ms = 500;
    link_harness::linked l = link_harness::run(
        cable::gray, korbolink_program, {"receive", "--device", "{device}"}, quiet, typed);
    EXPECT_EQ(l.run.status, 130);
    EXPECT_EQ(harness::list_directory(dir), std::vector<std::string>{});
}

} // namespace
