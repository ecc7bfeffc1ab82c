// The service as clients written by others talk to it: the requests of the official
// Node.js library, and each HTTP/1.x feature such clients use, sent as raw bytes so that
// the test controls them exactly.

#include <gtest/gtest.h>

#include "StandinHarness.h"

namespace standintest {
namespace {

struct Step {
    std::string send;
    int status;
    std::string inBody;  // empty: any body
};

// closedAfter also decides what an HTTP/1.0 answer must say: when it is false, the answer has to
// announce keep-alive.
struct ClientCase {
    std::string name;
    std::vector<Step> steps;  // on one connection, each answer read before the next send
    bool closedAfter;         // the server ends the connection with close_notify
};

// fields is either empty or a run of header lines that each end in CRLF, since Content-Length is
// appended directly to it. The length counts bytes of the body as sent, after percent-encoding.
std::string Request(const std::string& requestLine, const std::string& fields,
                    const std::string& body) {
    return requestLine + "\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Cuts the body into chunks of at most 1000 bytes, each preceded by its size in hexadecimal: 2500
// bytes give sizes 3e8, 3e8 and 1f4. The chunk of size 0 ends the body; an empty body consists of
// that alone.
std::string Chunked(const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        const std::string piece = body.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        out += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST(StandinClients, EachWayRealClientsSendRequestsIsAnswered) {
    Harness h;
    const std::string token = h.NewToken();
    // ImageParam percent-encodes the Base64, as a bare "+" in a form body would be read as a
    // blank.
    const std::string body =
        "image=" + ImageParam(TextPng({"Clients welcome"}, 32)) + "&language_type=ENG";
    // Sought in the raw JSON text, so it matches only when no blank follows the colon.
    const std::string words = "\"words\":\"Clients welcome\"";
    const std::string ocr = "POST /rest/2.0/ocr/v1/general_basic?access_token=" + token;
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    // The secret is kSecretKey with "+", "&" and "=" written as %2B, %26 and %3D; a bare "&" would
    // end the parameter early. The same string serves as a POST body and as the query of a GET.
    const std::string tokenParams = "grant_type=client_credentials&client_id=" + kApiKey +
                                    "&client_secret=demo-secret%2Bkey%26%3D";
    const std::string host = "Host: 127.0.0.1\r\n";

    // Where a case ends with closedAfter true, its last request either asks for the close or is
    // HTTP/1.0 without keep-alive. In the Expect case the header fields go out alone, the interim
    // 100 is read as an answer of its own, and the bare body is the second step. In the chunked
    // case the second request is understood only if the server read the first body through its
    // final chunk.
    const std::vector<ClientCase> cases = {
        {"the Node.js library's URL: a second ? after the token",
         {{Request("POST /rest/2.0/ocr/v1/general_basic?aipSdk=node&access_token=" + token +
                       "?aipSdk=node HTTP/1.1",
                   host + form + "Connection: close\r\n", body),
           200, words}},
         true},
        {"header names in any case",
         {{"POST /oauth/2.0/token HTTP/1.1\r\nhOsT: 127.0.0.1\r\nCONTENT-TYPE: "
           "application/x-www-form-urlencoded\r\ncontent-length: " +
               std::to_string(tokenParams.size()) + "\r\n\r\n" + tokenParams,
           200, "\"access_token\":\"24."},
          {"POST /rest/2.0/ocr/v1/general_basic?access_token=" + token +
               " HTTP/1.1\r\nHOST: 127.0.0.1\r\ncontent-type: "
               "application/x-www-form-urlencoded\r\nCONTENT-LENGTH: " +
               std::to_string(body.size()) + "\r\nconnection: CLOSE\r\n\r\n" + body,
           200, words}},
         true},
        {"Content-Type with a charset",
         {{Request(ocr + " HTTP/1.1",
                   host + "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n",
                   body),
           200, words},
          {Request("POST /oauth/2.0/token HTTP/1.1",
                   host + "Content-Type: application/x-www-form-urlencoded;charset=utf-8\r\n",
                   tokenParams),
           200, "\"access_token\":\"24."}},
         false},
        {"a body sent with Transfer-Encoding: chunked",
         {{ocr + " HTTP/1.1\r\n" + host + form + "Transfer-Encoding: chunked\r\n\r\n" +
               Chunked(body),
           200, words},
          {"POST /oauth/2.0/token HTTP/1.1\r\n" + host + form +
               "Transfer-Encoding: chunked\r\n\r\n" + Chunked(tokenParams),
           200, "\"access_token\":\"24."}},
         false},
        {"Expect: 100-continue",
         {{ocr + " HTTP/1.1\r\n" + host + form + "Expect: 100-continue\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n",
           100, ""},
          {body, 200, words}},
         false},
        {"HTTP/1.0, the connection ended after the answer",
         {{Request(ocr + " HTTP/1.0", form, body), 200, words}},
         true},
        {"HTTP/1.0 asking to keep the connection",
         {{Request(ocr + " HTTP/1.0", form + "Connection: keep-alive\r\n", body), 200, words},
          {Request("POST /oauth/2.0/token HTTP/1.0", form + "Connection: keep-alive\r\n",
                   tokenParams),
           200, "\"access_token\":\"24."}},
         false},
        {"keep-alive across token and recognition calls",
         {{Request("POST /oauth/2.0/token HTTP/1.1", host + form, tokenParams), 200,
           "\"access_token\":\"24."},
          {Request(ocr + " HTTP/1.1", host + form, body), 200, words},
          {"GET /oauth/2.0/token?" + tokenParams + " HTTP/1.1\r\n" + host + "\r\n", 200,
           "\"access_token\":\"24."},
          {Request(ocr + " HTTP/1.1", host + form, body), 200, words}},
         false},
        {"Connection: close",
         {{Request(ocr + " HTTP/1.1", host + form + "Connection: close\r\n", body), 200, words}},
         true},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so that one closed by the server does not affect the
        // next case.
        TlsConnection connection(h.Port());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& step = c.steps[i];
            ASSERT_TRUE(connection.Send(step.send));
            // Status 0 means that no answer came, so a connection dropped too early fails on the
            // status below.
            const auto response = connection.Read();
            ASSERT_EQ(response.status, step.status) << response.header << response.body;
            // An empty inBody is found at position 0 of any body, which lets such a step pass.
            EXPECT_NE(response.body.find(step.inBody), std::string::npos) << response.body;
            // A client of HTTP/1.0 keeps the connection only when told so.
            if (step.send.find(" HTTP/1.0\r\n") != std::string::npos && !c.closedAfter) {
                // The CRLF in front ties the match to the start of a header field.
                EXPECT_NE(response.header.find("\r\nConnection: keep-alive\r\n"), std::string::npos)
                    << response.header;
            }
        }
        // This also fails if the server sends further bytes before closing. For the other cases
        // the connection's staying open shows only in their later steps.
        if (c.closedAfter) {
            EXPECT_TRUE(connection.EndsWithCloseNotify());
        }
    }
}

}  // namespace
}  // namespace standintest
