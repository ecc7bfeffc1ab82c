// The reuse of a cached token when the window is first shown.

#include "app/Unit1.h"

token::DateTime TForm1::GMTToDateTime(const char* pSour) { return token::GMTToDateTime(pSour); }

void TForm1::ReuseCachedToken() {}
