/*
 * Fills the "%s" slots of a format text from an argument list, left to right, for the message
 * texts the windows share.
 */
#include "messages.h"

namespace hx::utility::detail {

std::string formatText(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    size_t i = 0;
    while (i < format.size()) {
        // compare clips its count at the end of the text, so a lone '%' as the last character is
        // copied as is; arguments left over after the last slot are ignored.
        if (format.compare(i, 2, "%s") == 0 && next != args.end()) {
            out += *next++;
            i += 2;
        } else {
            out += format[i++];
        }
    }
    return out;
}

} // namespace hx::utility::detail
