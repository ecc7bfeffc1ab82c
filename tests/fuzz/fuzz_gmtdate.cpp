// The HTTP date parser: any text gives a value or the conversion failure, never more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "token/GmtDate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The parser reads a NUL-terminated text; give it exactly that, so that ASan sees any
    // read past its end.
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)token::GMTToDateTime(text.c_str());
    } catch (const token::ConvertError&) {
    }
    const int month = token::GetMonthDig(text.c_str());
    if (month < 0 || month > 12) {
        std::abort();
    }
    return 0;
}
