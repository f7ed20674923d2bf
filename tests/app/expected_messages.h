// The usage text and the area-code message, as the operator has always seen
// them, for the end-to-end tests.
#pragma once

#include <string>

namespace app_testing {

inline const std::string kUsage =
    "     Twofold\n"
    "\n"
    "Usage: TWOFOLD dup_item [area_code] [start_rec]\n"
    "  Where dup_item is...   p - password\n"
    "                         n - phone number\n"
    "                         a - address\n"
    "                         r - real name\n"
    "This program will report on duplicates in your USERLOG.BBS file\n"
    "To run the report to the printer, just do redirection.  Example:\n"
    "  TWOFOLD >prn: n 216\n";

inline const std::string kAreaCodeMessage =
    "I need to make all phone numbers follow the same format.  Therefore,\n"
    "please tell me your 3-digit area-code as part of the command-line:\n"
    "     TWOFOLD n area_code\n";

}  // namespace app_testing
