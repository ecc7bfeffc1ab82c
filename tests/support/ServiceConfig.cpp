/*
 * Joins the lines of one [service] section; both hosts get the same hostPort, and extraLines bring
 * their own line ends.
 */
#include "support/ServiceConfig.h"

namespace pvtest {

std::string ServiceConfig(std::string_view hostPort, std::string_view caFile,
                          std::string_view extraLines) {
    std::string text = "[service]\r\ntoken_host=";
    text.append(hostPort).append("\r\nocr_host=").append(hostPort);
    text.append("\r\nca_file=").append(caFile).append("\r\n").append(extraLines);
    return text;
}

}  // namespace pvtest
