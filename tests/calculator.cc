#include "tests/calculator.h"

#include <fstream>
#include <iterator>

namespace calculator {

namespace {

constexpr unsigned char var = 0x06, cts = 0x09, xdp = 0x15, skp = 0x36, ack = 0x56,
                        err = 0x5A, eot = 0x92, req = 0xA2, rts = 0xC9;

bool carries_data(unsigned char command) {
    return command == var || command == xdp || command == skp || command == req ||
           command == rts;
}

std::string short_packet(const state& s, unsigned char command) {
    std::string p = packet(s.script.model, command, "", false);
    if (command == ack && s.script.ack_with_length)
        p.replace(2, 2, word(0x000C));
    return p;
}

// The calculator's header of its variable: the TI-86 pads the name with
// blanks to 8 bytes.
std::string header(const state& s) {
    std::string name = s.script.name;
    if (s.script.model == 86)
        name.resize(8, ' ');
    return packet(s.script.model, var,
                  word(static_cast<unsigned>(s.script.payload.size() + 2)) +
                      static_cast<char>(s.script.type) +
                      static_cast<char>(s.script.name.size()) + name,
                  true);
}

std::string data_packet(state* s) {
    std::string p = packet(s->script.model, xdp,
                           word(static_cast<unsigned>(s->script.payload.size())) +
                               s->script.payload,
                           true);
    if (s->script.damaged_once && !s->damaged_sent) {
        s->damaged_sent = true;
        p[p.size() - 1] ^= 0x40;
    }
    if (s->script.answer == answer::gone_midway) {
        s->gone = s->finished = true;
        p.resize(p.size() / 2);
    }
    return p;
}

unsigned char refusal_code(answer a) {
    return a == answer::refuse_exit ? 1 : a == answer::refuse_skip ? 2 : 3;
}

bool refuses(answer a) {
    return a == answer::refuse_exit || a == answer::refuse_skip || a == answer::refuse_memory;
}

const std::string garbage_bytes = "\x13\x37\xC0\xDE\xFF";

// The calculator takes a variable that the computer sends.
std::string takes(state* s, unsigned char command, const std::string& data) {
    const answer a = s->script.answer;
    switch (s->step) {
    case 0:
        if (command != var && command != rts)
            break;
        s->header = data;
        if (a == answer::silence) {
            s->finished = true;
            return "";
        }
        if (a == answer::garbage) {
            s->finished = true;
            return garbage_bytes;
        }
        s->step = refuses(a) ? 10 : 1;
        return short_packet(*s, ack) +
               (refuses(a) ? packet(s->script.model, skp, std::string(1, static_cast<char>(
                                                                   refusal_code(a))),
                                    true)
                           : short_packet(*s, cts));
    case 1:
        if (command == ack)
            s->step = 2;
        return "";
    case 2:
        if (command != xdp)
            break;
        if (a == answer::error_always || (a == answer::error_once && s->errors_sent == 0)) {
            ++s->errors_sent;
            return short_packet(*s, err);
        }
        s->data = data;
        s->step = 3;
        return short_packet(*s, ack);
    case 3:
        if (command != eot)
            break;
        s->finished = true;
        return s->script.model == 85 ? short_packet(*s, ack) : "";
    case 10:
        // The computer acknowledges the refusal; a refused TI-85 transfer
        // still ends with EOT.
        if (command == ack && s->script.model == 85) {
            s->step = 11;
            return "";
        }
        s->finished = true;
        return "";
    case 11:
        s->finished = true;
        return command == eot ? short_packet(*s, ack) : "";
    }
    s->finished = true;
    return "";
}

// The calculator sends its variable, by itself or on request.
std::string sends(state* s, unsigned char command, const std::string& data) {
    const answer a = s->script.answer;
    switch (s->step) {
    case 0:
        // Only on request: the computer's REQ.
        if (command != req)
            break;
        s->header = data;
        if (a == answer::silence || a == answer::garbage) {
            s->finished = true;
            return a == answer::garbage ? garbage_bytes : "";
        }
        if (refuses(a)) {
            s->step = 10;
            return short_packet(*s, ack) +
                   packet(s->script.model, skp,
                          std::string(1, static_cast<char>(refusal_code(a))), true);
        }
        s->step = 1;
        return short_packet(*s, ack) + header(*s);
    case 1:
        if (command == ack)
            s->step = 2;
        return "";
    case 2:
        if (command == skp) {
            s->finished = true;
            return short_packet(*s, ack);
        }
        if (command != cts)
            break;
        s->step = 3;
        return short_packet(*s, ack) + data_packet(s);
    case 3:
        if (command == err)
            return data_packet(s);
        if (command != ack)
            break;
        if (s->script.role == role::answers_request) {
            s->finished = true;
            return "";
        }
        s->step = 4;
        return short_packet(*s, eot);
    case 4:
    case 10:
        s->finished = true;
        return "";
    }
    s->finished = true;
    return "";
}

} // namespace

std::string word(unsigned value) {
    return std::string(1, static_cast<char>(value & 0xFF)) +
           static_cast<char>((value >> 8) & 0xFF);
}

std::string packet(unsigned model, unsigned char command, const std::string& data,
                   bool with_data) {
    return framed(model == 86 ? 0x86 : 0x85, command, data, with_data);
}

std::string framed(unsigned char id, unsigned char command, const std::string& data,
                   bool with_data) {
    std::string p(1, static_cast<char>(id));
    p += static_cast<char>(command);
    if (!with_data)
        return p + word(0);
    unsigned sum = 0;
    for (unsigned char c : data)
        sum += c;
    return p + word(static_cast<unsigned>(data.size())) + data + word(sum & 0xFFFF);
}

bool script_from_words(const std::string words[7], script* s) {
    static const char* const roles[] = {"takes", "sends", "answers"};
    static const char* const answers[] = {"clear",  "exit",    "skip",    "memory", "error-once",
                                          "error-always", "silence", "garbage", "gone"};
    s->model = words[0] == "86" ? 86 : 85;
    int role = -1, answer = -1;
    for (int i = 0; i < 3; ++i)
        if (words[1] == roles[i])
            role = i;
    for (int i = 0; i < 9; ++i)
        if (words[2] == answers[i])
            answer = i;
    if (role < 0 || answer < 0)
        return false;
    s->role = static_cast<calculator::role>(role);
    s->answer = static_cast<calculator::answer>(answer);
    s->name = words[3];
    s->type = static_cast<unsigned char>(std::stoi(words[4]));
    std::ifstream in(words[5], std::ios::binary);
    s->payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s->ack_with_length = words[6] == "long";
    return true;
}

std::string start(state* s) {
    if (s->script.role != role::sends)
        return "";
    if (s->script.answer == answer::silence) {
        s->finished = true;
        return "";
    }
    if (s->script.answer == answer::garbage) {
        s->finished = true;
        return garbage_bytes;
    }
    s->step = 1;
    return header(*s);
}

std::string feed(state* s, const std::string& bytes) {
    std::string answer;
    for (char c : bytes) {
        s->from_computer += c;
        if (s->finished)
            continue;
        s->pending += c;
        const std::string& p = s->pending;
        if (p.size() < 4)
            continue;
        unsigned char command = static_cast<unsigned char>(p[1]);
        std::size_t length = static_cast<unsigned char>(p[2]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(p[3])) << 8;
        std::size_t whole = carries_data(command) ? 4 + length + 2 : 4;
        if (command == xdp && s->script.answer == answer::gone_midway &&
            s->script.role == role::takes && p.size() >= whole / 2) {
            s->gone = s->finished = true;
            continue;
        }
        if (p.size() < whole)
            continue;
        std::string data = carries_data(command) ? p.substr(4, length) : "";
        s->pending.clear();
        answer += s->script.role == role::takes ? takes(s, command, data)
                                                : sends(s, command, data);
    }
    return answer;
}

} // namespace calculator
