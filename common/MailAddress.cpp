/*
 * Checks an address in one pass. Any blank, control or forbidden mark fails at once. The position
 * of the single "@" is kept so that the end can require text on both sides of it.
 */
#include "MailAddress.h"

namespace kel {

bool PlainMailAddress(std::string_view a) {
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(a[i]);
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == '"' || c == ';' || c == '\\') {
            return false;
        }
        if (c == '@') {
            if (at != std::string_view::npos) {
                return false;
            }
            at = i;
        }
    }
    return at != std::string_view::npos && at > 0 && at + 1 < a.size();
}

} // namespace kel
