#include "image/ImageParameter.h"
