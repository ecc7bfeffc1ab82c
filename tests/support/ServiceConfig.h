#pragma once
// The config.cfg of a portable copy that talks to a local server of the test's own.

#include <string>
#include <string_view>

namespace pvtest {

// The text of a config.cfg that sends the token and the recognition requests to hostPort (a
// server of the test's own) and trusts the certificate authority in caFile; extraLines
// ("qps=2\r\n") go into the same [service] section.
std::string ServiceConfig(std::string_view hostPort, std::string_view caFile,
                          std::string_view extraLines = {});

}  // namespace pvtest
