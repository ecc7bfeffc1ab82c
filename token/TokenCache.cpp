#include "token/TokenCache.h"
