#pragma once
// Downloads a picture given by URL (http or https, the system's authorities for https).

#include "standin/api/Recognition.h"

namespace standin {

class HttpFetcher : public PictureFetcher {
public:
    std::variant<std::string, ErrorCode> Fetch(const Url& url, std::chrono::milliseconds timeout,
                                               std::size_t maxBytes) override;
};

}  // namespace standin
