#include "token/TokenCache.h"
// The reuse of a cached token when the window is first shown.

#include <chrono>

#include "app/Unit1.h"

token::DateTime TForm1::GMTToDateTime(const char* pSour) {
    return token::GMTToDateTime(pSour);
}

void TForm1::ReuseCachedToken() {
    // system_clock counts UTC, the zone of the stored date; the local wall clock would
    // shift the expiry by the zone's offset.
    const auto now =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const std::string cached = token::ReuseCachedToken(programDir_, now);
    if (!cached.empty()) {
        Edit_tok->setText(QString::fromUtf8(cached.data(), static_cast<qsizetype>(cached.size())));
    }
}
