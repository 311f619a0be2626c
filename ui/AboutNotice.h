// The notice of the About box: the program is free, where to get it, how to reach its
// makers and how to send a voluntary donation. Fourteen CR LF lines, 297 characters.
#pragma once

#include <string_view>

namespace kelvara::ui {

inline constexpr std::string_view AboutNotice =
    "\r\n"
    "   Kelvara is Free!  You can get the latest\r\n"
    "   version at the following web site: \r\n"
    "\r\n"
    "\twww.kelvara.example.org\r\n"
    "\r\n"
    "   You can send e-mail to \"Kelvara\" at:\r\n"
    "\r\n"
    "\tkelvara@example.org\r\n"
    "\r\n"
    "   If you find Kelvara useful, you may send\r\n"
    "   a small donation ($2-$5) via PayPal to:\r\n"
    "\r\n"
    "\tkelvara@example.org\r\n";

static_assert(AboutNotice.size() == 297);

}  // namespace kelvara::ui
