#pragma once

#include <string>

namespace qm {

// The notice shown in the window's title line and the three contact addresses of the caption
// menu are kept in one place, enciphered in the program (notice.cpp); each is deciphered
// when it is used.

// The deciphered notice text: marked fields "title[...]", "QQ[...]" and "WW[...]".
[[nodiscard]] std::string noticeText();
// The text between the first "title[" and the next "]"; empty when a marker is missing.
[[nodiscard]] std::string noticeTitle(const std::string& notice);

enum class Contact { Chat, ShopChat, Site };
// The address a contact item opens; empty until a distributor sets one (the caller then
// opens the program's help page).
[[nodiscard]] std::string contactAddress(Contact contact);

// The program's help page: installed, <prefix>/share/doc/quillmoor/help.html beside the
// program's bin folder, else docs/help.html of the source tree the program was built from.
// Empty when neither exists.
[[nodiscard]] std::string helpPagePath();
// The same lookup for a program in `programFolder` built from `sourceFolder`.
[[nodiscard]] std::string findHelpPage(const std::string& programFolder,
                                       const std::string& sourceFolder);

}  // namespace qm
