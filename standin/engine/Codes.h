#pragma once
// QR codes and barcodes on a picture, decoded with ZBar.

#include <leptonica/allheaders.h>

#include <vector>

#include "standin/api/Recognition.h"

namespace standin {

// Every code that ZBar decodes on pix (any depth), in ZBar's order.
std::vector<Code> ReadCodes(Pix* pix);

}  // namespace standin
