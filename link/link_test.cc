// The link engine against the scripted calculator, in one process with
// time simulated: every job, model, size and answer, and the bytes the
// computer puts on the wire.
#include "link/link.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "tests/calculator.h"

namespace {

using tilink::ending;

using calculator::word;

// A packet from the computer, built here from the protocol's rules.
std::string from_computer(unsigned model, unsigned char command, const std::string& data,
                          bool with_data) {
    return calculator::framed(model == 86 ? 0x06 : 0x05, command, data, with_data);
}

std::string ack(unsigned model) { return from_computer(model, 0x56, "", false); }

struct transfer {
    ending how = ending::none;
    std::uint64_t elapsed_ms = 0;
    std::unique_ptr<tilink::engine> engine = std::make_unique<tilink::engine>();
    calculator::state calc;
};

constexpr std::uint32_t first_wait_ms = 30000;

// Runs the engine against the calculator until it ends, jumping the clock
// to the engine's deadline whenever neither side has anything to say.
void run(transfer* t) {
    tilink::engine* e = t->engine.get();
    std::string to_engine = calculator::start(&t->calc);
    std::uint64_t now = 0;
    for (int round = 0; round < 100000 && tilink::outcome(*e) == ending::none; ++round) {
        const std::uint8_t* bytes;
        std::size_t count = tilink::output(*e, &bytes);
        if (count > 0) {
            // A driver may write in pieces; the engine must not mind.
            std::size_t piece = count > 1000 ? count / 3 : count;
            to_engine += calculator::feed(
                &t->calc, std::string(reinterpret_cast<const char*>(bytes), piece));
            tilink::written(e, piece, now);
            continue;
        }
        if (!to_engine.empty()) {
            tilink::received(e, reinterpret_cast<const std::uint8_t*>(to_engine.data()),
                             to_engine.size(), now);
            to_engine.clear();
            continue;
        }
        now = tilink::deadline(*e);
        tilink::tick(e, now);
    }
    t->how = tilink::outcome(*e);
    t->elapsed_ms = now;
}

void send(transfer* t, const std::string& name, const std::string& payload) {
    tilink::start_send(t->engine.get(), t->calc.script.model,
                       reinterpret_cast<const std::uint8_t*>(name.data()), name.size(),
                       reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(),
                       first_wait_ms, 0);
    run(t);
}

std::string payload_of(std::size_t size) {
    std::string p(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        p[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return p;
}

// What the computer writes for a send that goes through.
std::string whole_send(unsigned model, const std::string& name, const std::string& payload) {
    std::string padded = name;
    if (model == 86)
        padded.resize(8, ' ');
    std::string header = word(static_cast<unsigned>(payload.size() + 2)) + '\x0C' +
                         static_cast<char>(name.size()) + padded;
    std::string data = word(static_cast<unsigned>(payload.size())) + payload;
    return from_computer(model, model == 86 ? 0xC9 : 0x06, header, true) + ack(model) +
           from_computer(model, 0x15, data, true) + from_computer(model, 0x92, "", false);
}

TEST(Link, SendsEverySizeAndNameToBothModels) {
    for (unsigned model : {85u, 86u}) {
        for (std::size_t size : {0u, 7u, 8000u, 65000u}) {
            for (const std::string name : {"A", "CASTLE12"}) {
                for (bool ack_with_length : {false, true}) {
                    SCOPED_TRACE(testing::Message() << model << " " << size << " " << name
                                                    << (ack_with_length ? " long ACKs" : ""));
                    transfer t;
                    t.calc.script.model = model;
                    t.calc.script.ack_with_length = ack_with_length;
                    std::string payload = payload_of(size);
                    send(&t, name, payload);
                    EXPECT_EQ(t.how, ending::done);
                    EXPECT_TRUE(t.calc.from_computer == whole_send(model, name, payload));
                    EXPECT_TRUE(t.calc.data == word(static_cast<unsigned>(size)) + payload);
                    EXPECT_EQ(t.engine->progress_done, size + 2);
                    EXPECT_EQ(t.engine->progress_total, size + 2);
                }
            }
        }
    }
}

TEST(Link, SendEndsAsTheCalculatorAnswers) {
    using calculator::answer;
    struct {
        answer a;
        ending how;
    } const cases[] = {
        {answer::refuse_exit, ending::calculator_exit},
        {answer::refuse_skip, ending::calculator_skip},
        {answer::refuse_memory, ending::calculator_memory},
        {answer::error_once, ending::done},
        {answer::error_always, ending::checksum_errors},
        {answer::silence, ending::no_answer},
        {answer::garbage, ending::garbage},
        {answer::gone_midway, ending::silence},
    };
    for (unsigned model : {85u, 86u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << model << " answer " << static_cast<int>(c.a));
            transfer t;
            t.calc.script.model = model;
            t.calc.script.answer = c.a;
            std::string payload = payload_of(300);
            send(&t, "WORLD", payload);
            EXPECT_EQ(t.how, c.how);
            const std::string& wire = t.calc.from_computer;
            std::string header = whole_send(model, "WORLD", payload).substr(0, model == 86 ? 18 : 15);
            EXPECT_EQ(wire.substr(0, header.size()), header);
            if ((c.a == answer::refuse_exit || c.a == answer::refuse_skip ||
                 c.a == answer::refuse_memory) && model == 85) {
                // The TI-85's transfer still ends with EOT.
                EXPECT_EQ(wire, header + ack(85) + from_computer(85, 0x92, "", false));
            } else if (c.a == answer::refuse_exit || c.a == answer::refuse_skip ||
                       c.a == answer::refuse_memory) {
                EXPECT_EQ(wire, header + ack(model));
            } else if (c.a == answer::error_once) {
                // The data packet went twice.
                std::string once = whole_send(model, "WORLD", payload);
                std::string data = once.substr(header.size() + 4, 4 + 302 + 2);
                EXPECT_EQ(wire, header + ack(model) + data + data +
                                    from_computer(model, 0x92, "", false));
            } else if (c.a == answer::error_always) {
                EXPECT_EQ(t.calc.errors_sent, tilink::resend_limit + 1);
            } else if (c.a == answer::silence) {
                EXPECT_EQ(wire, header);
                EXPECT_EQ(t.elapsed_ms, first_wait_ms);
            }
        }
    }
}

void receive(transfer* t) {
    tilink::start_receive(t->engine.get(), first_wait_ms, 0);
    run(t);
}

void request(transfer* t, const std::string& name) {
    tilink::start_request(t->engine.get(), reinterpret_cast<const std::uint8_t*>(name.data()),
                          name.size(), first_wait_ms, 0);
    run(t);
}

std::string received_string(const transfer& t) {
    return std::string(reinterpret_cast<const char*>(t.engine->data) + 2,
                       t.engine->data_length - 2);
}

TEST(Link, ReceivesWhatTheCalculatorSendsAndWhatIsAskedFor) {
    for (calculator::role role : {calculator::role::sends, calculator::role::answers_request}) {
        for (unsigned model : {85u, 86u}) {
            if (role == calculator::role::answers_request && model == 85)
                continue;  // the TI-85 takes no request
            for (std::size_t size : {0u, 7u, 8000u, 65000u}) {
                for (const std::string name : {"B", "ABCDEFGH"}) {
                    SCOPED_TRACE(testing::Message() << static_cast<int>(role) << " " << model
                                                    << " " << size << " " << name);
                    transfer t;
                    t.calc.script = {model, role, calculator::answer::clear, size % 2 == 1,
                                     name, 0x0C, payload_of(size), false};
                    if (role == calculator::role::sends)
                        receive(&t);
                    else
                        request(&t, name);
                    EXPECT_EQ(t.how, ending::done);
                    EXPECT_EQ(t.engine->model, model);
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.engine->name),
                                          t.engine->name_length),
                              name);
                    EXPECT_TRUE(received_string(t) == payload_of(size));
                    std::string answers = ack(model) + from_computer(model, 0x09, "", false) +
                                          ack(model);
                    if (role == calculator::role::sends) {
                        EXPECT_EQ(t.calc.from_computer, answers + ack(model));
                    } else {
                        std::string req = word(0) + '\x0C' + static_cast<char>(name.size()) + name;
                        EXPECT_EQ(t.calc.from_computer,
                                  from_computer(86, 0xA2, req, true) + answers);
                    }
                }
            }
        }
    }
}

TEST(Link, ReceiveEndsAsTheCalculatorDoes) {
    using calculator::answer;
    using calculator::role;
    struct {
        calculator::role r;
        answer a;
        ending how;
        unsigned char type = 0x0C;
        bool damaged = false;
    } const cases[] = {
        {role::sends, answer::silence, ending::no_answer},
        {role::sends, answer::garbage, ending::garbage},
        {role::sends, answer::gone_midway, ending::silence},
        {role::sends, answer::clear, ending::not_a_string, 0x12},
        {role::sends, answer::clear, ending::done, 0x0C, true},
        {role::answers_request, answer::refuse_skip, ending::calculator_skip},
        {role::answers_request, answer::refuse_exit, ending::calculator_exit},
        {role::answers_request, answer::silence, ending::no_answer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.r) << " " << static_cast<int>(c.a)
                                        << " type " << int(c.type));
        transfer t;
        t.calc.script = {86, c.r, c.a, false, "LEVEL", c.type, payload_of(500), c.damaged};
        if (c.r == role::sends)
            receive(&t);
        else
            request(&t, "LEVEL");
        EXPECT_EQ(t.how, c.how);
        if (c.how == ending::not_a_string) {
            EXPECT_EQ(t.engine->type, 0x12);
            // ACK, then SKP with 01: the calculator is told to stop.
            EXPECT_EQ(t.calc.from_computer, ack(86) + from_computer(86, 0x36, "\x01", true));
        }
        if (c.damaged) {
            EXPECT_TRUE(received_string(t) == payload_of(500));
            EXPECT_NE(t.calc.from_computer.find(from_computer(86, 0x5A, "", false)),
                      std::string::npos);
        }
    }
}

// Bytes that arrive in any split, a cable that goes away, and time that
// runs out in the middle of a packet.
TEST(Link, SplitsCableLossAndSilenceWithinAPacket) {
    transfer whole;
    whole.calc.script = {85, calculator::role::sends, calculator::answer::clear, false, "W",
                         0x0C, payload_of(40), false};
    tilink::engine& e = *whole.engine;
    tilink::start_receive(&e, first_wait_ms, 0);
    std::string header = calculator::start(&whole.calc);
    for (char c : header)
        tilink::received(&e, reinterpret_cast<const std::uint8_t*>(&c), 1, 10);
    const std::uint8_t* bytes;
    std::size_t count = tilink::output(e, &bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), count),
              ack(85) + from_computer(85, 0x09, "", false));
    tilink::written(&e, count, 20);
    // Half a packet, then nothing for longer than a packet may take.
    tilink::received(&e, reinterpret_cast<const std::uint8_t*>("\x85\x56"), 2, 30);
    tilink::tick(&e, 30 + tilink::packet_wait_ms - 1);
    EXPECT_EQ(tilink::outcome(e), ending::none);
    tilink::tick(&e, 30 + tilink::packet_wait_ms);
    EXPECT_EQ(tilink::outcome(e), ending::silence);

    transfer lost;
    tilink::start_receive(lost.engine.get(), first_wait_ms, 0);
    tilink::cable_lost(lost.engine.get());
    EXPECT_EQ(tilink::outcome(*lost.engine), ending::cable_lost);
}

} // namespace
