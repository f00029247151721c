// What a transfer's ends and a refused file are called, in words, for
// korbolink and for the web page alike: every text the user reads about
// a link comes from here, never from the page's script.
#ifndef KORBOLINK_WORDS_H
#define KORBOLINK_WORDS_H

#include <cstddef>
#include <cstdint>

#include "link/link.h"
#include "varfile/varfile.h"

namespace words {

// 65535 as "65,535".
void with_commas(std::size_t value, char* out, std::size_t size);
// A name as a terminal may show it: control bytes become '?'; out holds
// n + 1 bytes.
void printable(const std::uint8_t* name, std::size_t n, char* out);
// A file name made of a calculator's variable name: bytes that a folder
// cannot hold, or that would lead elsewhere (/, \, control characters,
// "." and ".."), become '_'. out holds n + 1 bytes and at least 2.
void safe_file_name(const std::uint8_t* name, std::size_t n, char* out);
// The calculators' name of a variable type, or null.
const char* type_name(std::uint8_t type);

// Why check_file refused a file, with the values that show it.
void fault_text(varfile::fault f, const std::uint8_t* file, std::size_t size, char* out,
                std::size_t room);
// How a transfer ended; written_to is the file a received variable went to.
void ending_text(const tilink::engine& e, unsigned timeout_s, const char* written_to, char* out,
                 std::size_t room);

} // namespace words

#endif
