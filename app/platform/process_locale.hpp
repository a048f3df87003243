// The process's C locale. The desktop's own toolkit needs the user's character set and language
// (for file names and its dialogs' words), but a numeric locale other than "C" would make the C
// library's number formatting write "0,30" and read "12,3" as 12; Tolvane formats and reads numbers
// without the locale (text/number_text.hpp) and keeps the numeric locale "C" besides, so nothing
// that slips through can put a comma into a file.
#pragma once

namespace tolvane::platform {

// Takes the user's locale from the environment for everything but numbers and times, which stay
// "C". Call it first thing in main, before any thread starts (the locale is the whole process's),
// and tell the window's toolkit not to set the locale itself.
void use_the_users_locale_but_c_numbers();

}  // namespace tolvane::platform
