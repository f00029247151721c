// A scripted TI-85 or TI-86 at the far end of a link, for the tests: it
// is fed what the computer writes and answers as its script says, with no
// I/O of its own, so that it can sit behind a pseudo-terminal, behind the
// libusb stand-in, or face the link engine directly. It keeps every byte
// the computer sent, to be compared with another host's.
#ifndef TESTS_CALCULATOR_H
#define TESTS_CALCULATOR_H

#include <string>

namespace calculator {

enum class role {
    // The computer sends a variable; the calculator takes it.
    takes,
    // The calculator sends a variable by itself (LINK SEND on the calculator).
    sends,
    // The computer asks the TI-86 for a variable; the calculator answers.
    answers_request,
};

enum class answer {
    // The transfer as it should go.
    clear,
    // SKP with 01 (exit), 02 (skip) or 03 (out of memory), in place of CTS
    // (takes) or of the variable (answers_request).
    refuse_exit,
    refuse_skip,
    refuse_memory,
    // One ERR on the first data packet, then the transfer goes on.
    error_once,
    // ERR on every data packet.
    error_always,
    // No answer at all.
    silence,
    // Bytes that form no packet, in place of the first answer.
    garbage,
    // The calculator stops answering (or its cable goes) in the middle
    // of the data.
    gone_midway,
};

struct script {
    unsigned model = 85;
    calculator::role role = role::takes;
    calculator::answer answer = answer::clear;
    // ACKs carry a length (a status), as some real calculators' do.
    bool ack_with_length = false;
    // The variable the calculator sends (sends, answers_request).
    std::string name = "WORLD";
    unsigned char type = 0x0C;
    std::string payload;
    // A damaged data packet first (a wrong sum), then the right one.
    bool damaged_once = false;
};

struct state {
    calculator::script script;
    // Every byte the computer wrote.
    std::string from_computer;
    // What the computer's packets carried: the header and data received.
    std::string header;
    std::string data;
    // Bytes of the packet being read.
    std::string pending;
    int step = 0;
    int errors_sent = 0;
    bool damaged_sent = false;
    // The calculator has done its part, or has gone.
    bool finished = false;
    bool gone = false;
};

// A script from words, as the page's tests give it to the calculator's
// programs: model (85, 86), role (takes, sends, answers), answer (clear,
// exit, skip, memory, error-once, error-always, silence, garbage, gone),
// name, type (decimal), the file that holds the payload, and "long" for
// ACKs that carry a length. False when a word is not understood.
bool script_from_words(const std::string words[7], script* s);

// The calculator's first words, for a transfer it starts itself.
std::string start(state* s);
// Feeds what the computer wrote; returns what the calculator answers.
std::string feed(state* s, const std::string& bytes);

// A 16-bit word as the link sends it, low byte first.
std::string word(unsigned value);

// One packet with that machine id: head, then the data and their sum.
std::string framed(unsigned char id, unsigned char command, const std::string& data,
                   bool with_data);

// One packet from a calculator of that model, as the calculator sends it.
std::string packet(unsigned model, unsigned char command, const std::string& data,
                   bool with_data);

} // namespace calculator

#endif
