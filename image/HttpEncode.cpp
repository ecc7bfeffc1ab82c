#include "image/HttpEncode.h"
