#include "platform/HttpsClient.h"
