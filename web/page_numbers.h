// The numbers the page's calls into the module take and answer with:
// which cable, what to do next, what came. Defined once here, given to
// the script by the table (table_web.cc) and used by the link's calls
// (link_web.cc), so that neither side writes a bare 0, 1 or 2.
#ifndef WEB_PAGE_NUMBERS_H
#define WEB_PAGE_NUMBERS_H

namespace page {

constexpr int cable_usb = 0;
constexpr int cable_serial = 1;

constexpr int action_write = 0;
constexpr int action_read = 1;
constexpr int action_over = 2;

constexpr int take_nothing = 0;
constexpr int take_variable = 1;
constexpr int take_entry = 2;
constexpr int take_section = 3;

} // namespace page

#endif
