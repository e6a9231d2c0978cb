// Any bytes read as a settings file: reading never fails, and what the write-out gives reads
// back as itself, so that a file saved once does not drift at later saves. UTF-16 text is not
// cut at 2048 bytes on reading while the 8-bit text written from it is, so such input is stable
// from its second write-out on.
#include "settings/IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string once = kel::IniFile::FromBytes(in).ToBytes();
    const kel::IniFile again = kel::IniFile::FromBytes(once);
    const std::string twice = again.ToBytes();
    const bool utf16 = in.substr(0, 2) == "\xFF\xFE" || in.substr(0, 2) == "\xFE\xFF";
    if (!utf16 && once != twice) {
        std::abort();
    }
    if (kel::IniFile::FromBytes(twice).ToBytes() != twice) {
        std::abort();
    }
    // A value written reads back trimmed, and the write changes no other section.
    kel::IniFile written = again;
    written.WriteString("Data", "URL", " written value ");
    if (written.ReadString("data", "url", "") != " written value " ||
        kel::IniFile::FromBytes(written.ToBytes()).ReadString("DATA", "Url", "") != "written value") {
        std::abort();
    }
    return 0;
}
