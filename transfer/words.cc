// What a transfer and a refused file are called, in words, for korbolink
// and the web page alike: every text the user reads about a link comes
// from here, never from the page's script.
#include <cstdio>
#include <cstring>

#include "transfer/transfer.h"

namespace transfer {

namespace {

// A TI-85 has about 28 KB free for variables, a TI-86 about 96 KB.
constexpr unsigned ti85_free_bytes = 28000;
// The names a line lists before it says how many more there are.
constexpr std::size_t names_listed = 8;

using tilink::ending;
using tilink::operation;

// Text appended to out, cut at its room.
struct text {
    char* out;
    std::size_t room;
    std::size_t length;
};

void add(text* t, const char* piece) {
    std::size_t n = std::strlen(piece);
    std::size_t free = t->room - 1 - t->length;
    n = n < free ? n : free;
    std::memcpy(t->out + t->length, piece, n);
    t->length += n;
    t->out[t->length] = '\0';
}

template <typename... Values> void addf(text* t, const char* format, Values... values) {
    char piece[512];
    std::snprintf(piece, sizeof piece, format, values...);
    add(t, piece);
}

const char* calculator_words(unsigned model) {
    return model == 86 ? "the TI-86" : model == 85 ? "the TI-85" : "the calculator";
}

void quoted(text* t, const std::uint8_t* name, std::size_t n) {
    char shown[4 * tilink::largest_name + 1];
    printable(name, n < tilink::largest_name ? n : tilink::largest_name, shown);
    addf(t, "'%s'", shown);
}

void bytes_words(text* t, std::size_t count) {
    char number[32];
    with_commas(count, number, sizeof number);
    addf(t, "%s bytes", number);
}

std::size_t count_of(const tilink::engine* e, tilink::fate f) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < tilink::variable_count(e); ++i)
        n += tilink::fate_of(e, i) == f;
    return n;
}

// The names of a send's variables of one fate, with their bytes in all.
std::size_t list_of(text* t, const tilink::engine* e, tilink::fate f, std::size_t* bytes) {
    std::size_t listed = count_of(e, f);
    *bytes = 0;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < tilink::variable_count(e) && shown < listed; ++i) {
        if (tilink::fate_of(e, i) != f)
            continue;
        const tilink::variable* v = tilink::variable_at(e, i);
        *bytes += tilink::shown_size(v->type, v->data_length);
        if (shown < names_listed) {
            if (shown > 0)
                add(t, shown + 1 == listed ? " and " : ", ");
            quoted(t, v->name, v->name_length);
        } else if (shown == names_listed) {
            addf(t, " and %zu more", listed - names_listed);
        }
        ++shown;
    }
    return listed;
}

void sent_words(text* t, const tilink::engine* e) {
    unsigned model = tilink::model_of(e);
    std::size_t sent = count_of(e, tilink::fate::sent);
    if (sent == 1) {
        add(t, "sent ");
        std::size_t bytes;
        list_of(t, e, tilink::fate::sent, &bytes);
        addf(t, " to %s: ", calculator_words(model));
        bytes_words(t, bytes);
        return;
    }
    addf(t, "sent %zu variables to %s: ", sent, calculator_words(model));
    std::size_t bytes;
    list_of(t, e, tilink::fate::sent, &bytes);
    add(t, " (");
    bytes_words(t, bytes);
    add(t, ")");
}

// What went before a refusal, and what did not go.
void rest_words(text* t, const tilink::engine* e) {
    std::size_t bytes;
    if (count_of(e, tilink::fate::sent) > 0) {
        add(t, "; sent before it: ");
        list_of(t, e, tilink::fate::sent, &bytes);
    }
    if (count_of(e, tilink::fate::not_sent) > 0) {
        add(t, "; not sent: ");
        list_of(t, e, tilink::fate::not_sent, &bytes);
    }
}

void refused_name(text* t, const tilink::engine* e) {
    std::size_t bytes;
    list_of(t, e, tilink::fate::refused, &bytes);
}

void memory_words(text* t, const tilink::engine* e) {
    unsigned model = tilink::model_of(e);
    tilink::progress p = tilink::progress_of(e, 0);
    std::size_t size = 0;
    for (std::size_t i = 0; i < tilink::variable_count(e); ++i)
        if (tilink::fate_of(e, i) == tilink::fate::refused)
            size = tilink::shown_size(tilink::variable_at(e, i)->type,
                                      tilink::variable_at(e, i)->data_length);
    if (model == 85 && size > ti85_free_bytes / 2) {
        addf(t, "the TI-85 is out of memory: it has about %u bytes free in all, and this %s "
                "needs %zu",
             ti85_free_bytes, p.type == tilink::string_type ? "world" : "variable", size);
    } else {
        addf(t, "%s is out of memory: delete some variables on it and send again",
             calculator_words(model));
    }
    rest_words(t, e);
}

void skipped_words(text* t, const tilink::engine* e) {
    unsigned model = tilink::model_of(e);
    std::size_t bytes;
    addf(t, "%s skipped ", calculator_words(model));
    std::size_t skipped = list_of(t, e, tilink::fate::skipped, &bytes);
    add(t, skipped == 1 ? " and kept the variable of that name it has"
                        : " and kept the variables of those names it has");
    if (count_of(e, tilink::fate::sent) > 0) {
        add(t, "; ");
        sent_words(t, e);
    }
}

void no_answer_words(text* t, const context& c) {
    const tilink::engine* e = c.engine;
    unsigned model = tilink::model_of(e);
    if (tilink::operation_of(e) == operation::receive)
        addf(t, "no variable came within %u s: on the calculator, pick the variables in its "
                "LINK SEND menu and send them", c.timeout_s);
    else if (model == 85 && tilink::operation_of(e) == operation::send)
        addf(t, "no answer from the TI-85 within %u s: is it on, connected, and in its "
                "receive screen?", c.timeout_s);
    else
        addf(t, "no answer from %s within %u s: is it on and connected?",
             calculator_words(model), c.timeout_s);
}

void done_words(text* t, const context& c) {
    const tilink::engine* e = c.engine;
    unsigned model = tilink::model_of(e);
    switch (tilink::operation_of(e)) {
    case operation::send:
        sent_words(t, e);
        return;
    case operation::receive:
    case operation::request: {
        if (c.files_written == 1) {
            tilink::progress p = tilink::progress_of(e, 0);
            add(t, "received ");
            quoted(t, p.name, p.name_length);
            addf(t, " from %s into %s: ", calculator_words(model),
                 c.last_file != nullptr ? c.last_file : "a file");
            bytes_words(t, p.done);
            return;
        }
        addf(t, "received %zu variables from %s", c.files_written, calculator_words(model));
        return;
    }
    case operation::screen:
        addf(t, "received the screen of %s into %s", calculator_words(model),
             c.last_file != nullptr ? c.last_file : "a picture");
        return;
    case operation::directory: {
        char free[32];
        with_commas(tilink::free_memory(e), free, sizeof free);
        addf(t, "%zu variables on %s, %s bytes free", tilink::variable_count(e),
             calculator_words(model), free);
        return;
    }
    }
}

void exit_words(text* t, const tilink::engine* e) {
    addf(t, "%s refused ", calculator_words(tilink::model_of(e)));
    refused_name(t, e);
    add(t, ": EXIT was pressed");
    rest_words(t, e);
}

void refused_words(text* t, const tilink::engine* e) {
    addf(t, "%s refused ", calculator_words(tilink::model_of(e)));
    bool send = tilink::operation_of(e) == operation::send;
    tilink::progress p = tilink::progress_of(e, 0);
    if (send)
        refused_name(t, e);
    else
        quoted(t, p.name, p.name_length);
    addf(t, " (refusal code 0x%02X)", tilink::refusal_code(e));
    if (send)
        rest_words(t, e);
}

void missing_words(text* t, const tilink::engine* e) {
    tilink::progress p = tilink::progress_of(e, 0);
    add(t, "the TI-86 has no variable named ");
    quoted(t, p.name, p.name_length);
    add(t, " (names are case-sensitive)");
}

} // namespace

void ending_words(const context& c, bool sentence, char* out, std::size_t room) {
    text t = {out, room, 0};
    out[0] = '\0';
    const tilink::engine* e = c.engine;
    const char* calculator = calculator_words(tilink::model_of(e));
    ending how = tilink::outcome(e);
    switch (how) {
    case ending::none:
        break;
    case ending::done:
        done_words(&t, c);
        break;
    case ending::some_skipped:
        skipped_words(&t, e);
        break;
    case ending::calculator_memory:
        memory_words(&t, e);
        break;
    case ending::calculator_exit:
        exit_words(&t, e);
        break;
    case ending::calculator_refused:
        refused_words(&t, e);
        break;
    case ending::no_such_variable:
        missing_words(&t, e);
        break;
    case ending::more_refused:
        addf(&t, "%s sent more than one variable: only the first went into %s; to receive "
                 "them all, give a folder or no file name",
             calculator, c.last_file != nullptr ? c.last_file : "the file");
        break;
    case ending::backup_refused:
        addf(&t, "%s sent a backup, which cannot be received here: send variables from its "
                 "LINK SEND menu instead", calculator);
        break;
    case ending::checksum_errors:
        addf(&t, "%s kept reporting checksum errors: push the cable firmly into both sockets "
                 "and try again", calculator);
        break;
    case ending::nothing_sent:
        addf(&t, "%s ended the link without sending a variable", calculator);
        break;
    case ending::no_answer:
        no_answer_words(&t, c);
        break;
    case ending::silence:
        addf(&t, "%s stopped answering in the middle of the transfer", calculator);
        break;
    case ending::unexpected_packet:
        addf(&t, "the link broke: %s sent a packet that does not belong at that point",
             calculator);
        break;
    case ending::garbage:
        addf(&t, "the link broke: what came from %s is no packet (noise on the line, or "
                 "another device)", calculator);
        break;
    case ending::cable_lost:
        add(&t, "the cable was unplugged, or its port went away, in the middle of the transfer");
        break;
    case ending::cancelled:
        addf(&t, "the transfer was cancelled: if %s still waits, press EXIT on it", calculator);
        break;
    }
    if (sentence)
        as_sentence(out, room);
}

void capitalise(char* line) {
    if (line[0] >= 'a' && line[0] <= 'z')
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
}

void as_sentence(char* line, std::size_t room) {
    text t = {line, room, std::strlen(line)};
    if (t.length == 0)
        return;
    capitalise(line);
    char last = line[t.length - 1];
    if (last != '.' && last != '?' && last != '!')
        add(&t, ".");
}

void arrival_words(const tilink::engine* e, const tilink::variable& v, const char* file,
                   bool renamed, const char* asked, char* out, std::size_t room) {
    text t = {out, room, 0};
    out[0] = '\0';
    add(&t, "received ");
    quoted(&t, v.name, v.name_length);
    if (v.type != tilink::string_type) {
        char type[64];
        type_words(tilink::model_of(e), v.type, type, sizeof type);
        addf(&t, ", a %s,", type);
    }
    addf(&t, " from %s into %s: ", calculator_words(tilink::model_of(e)), file);
    bytes_words(&t, tilink::shown_size(v.type, v.data_length));
    if (renamed)
        addf(&t, " (%s was taken)", asked);
}

const char* hint(const tilink::engine* e) {
    operation what = tilink::operation_of(e);
    if (what == operation::receive)
        return "on the calculator: press 2nd LINK, then SEND (F1); choose the kind (MORE until "
               "STRNG shows, for a world), move to the variable, SELCT it, then press XMIT";
    if (what == operation::send && tilink::model_of(e) == 85)
        return "on the TI-85: press 2nd LINK (above x-VAR), then RECV (F2), so that it "
               "waits to receive";
    return tilink::model_of(e) == 85
               ? "the TI-85 answers by itself: nothing to press on it, only switch it on"
               : "the TI-86 answers by itself: nothing to press on it, only switch it on";
}

void progress_words(const tilink::engine* e, std::uint64_t now_ms, char* out, std::size_t room,
                    double* fraction) {
    text t = {out, room, 0};
    out[0] = '\0';
    tilink::progress p = tilink::progress_of(e, now_ms);
    bool over = tilink::outcome(e) == tilink::ending::done;
    *fraction = p.total > 0 ? static_cast<double>(p.done) / static_cast<double>(p.total) : over ? 1 : 0;
    if (p.total == 0 || tilink::waiting(e) == tilink::waiting_for::first_answer) {
        addf(&t, "waiting for %s", calculator_words(tilink::model_of(e)));
        return;
    }
    char done[32], total[32];
    with_commas(p.done, done, sizeof done);
    with_commas(p.total, total, sizeof total);
    if (p.name_length > 0) {
        quoted(&t, p.name, p.name_length);
        add(&t, ": ");
    }
    addf(&t, "%s of %s bytes", done, total);
}

void with_commas(std::size_t value, char* out, std::size_t room) {
    char digits[32];
    int n = std::snprintf(digits, sizeof digits, "%zu", value);
    std::size_t o = 0;
    for (int i = 0; i < n && o + 2 < room; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out[o++] = ',';
        out[o++] = digits[i];
    }
    out[o] = '\0';
}

void printable(const std::uint8_t* name, std::size_t n, char* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = name[i];
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out[o++] = static_cast<char>(b);
        } else {
            std::snprintf(out + o, 5, "\\x%02X", b);
            o += 4;
        }
    }
    out[o] = '\0';
}

void type_words(unsigned model, std::uint8_t type, char* out, std::size_t room) {
    const varfile::variable_type* t = varfile::find_type(model, type);
    if (t != nullptr)
        std::snprintf(out, room, "%s", t->words);
    else
        std::snprintf(out, room, "variable of type 0x%02X", type);
}

} // namespace transfer
