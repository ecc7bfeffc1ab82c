#include "image/Base64.h"
