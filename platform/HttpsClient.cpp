#include "platform/HttpsClient.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/Text.h"

namespace https {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ShareDeleter {
    void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};

using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Keeps the easy handle attached to the multi handle for the transfer's lifetime; the
// handle must be detached before either of them is cleaned up.
class Attachment {
public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            throw Error("Unable to start the HTTPS transfer");
        }
    }
    ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

}  // namespace

// Lets Cancellation::Cancel wake the transfer's poll for as long as the transfer runs.
class Watch {
public:
    Watch(Cancellation* cancel, CURLM* multi) : cancel_(cancel) {
        if (cancel_ != nullptr) {
            const std::lock_guard lock(cancel_->mutex_);
            cancel_->multi_ = multi;
        }
    }
    ~Watch() {
        if (cancel_ != nullptr) {
            const std::lock_guard lock(cancel_->mutex_);
            cancel_->multi_ = nullptr;
        }
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    Cancellation* cancel_;
};

void Cancellation::Cancel() {
    cancelled_.store(true);
    const std::lock_guard lock(mutex_);
    if (multi_ != nullptr) {
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
    }
}

namespace {

void GlobalInitOnce() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        throw Error(curl_easy_strerror(rc));
    }
}

// Everything the callbacks see during one transfer.
struct Transfer {
    Response response;
    bool connected = false;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t receivedBytes = 0;  // headers and body
    std::size_t maxBodyBytes = 0;
    bool tooLarge = false;
    const Cancellation* cancel = nullptr;
    const std::function<bool()>* beforeSending = nullptr;  // Options::beforeSending, if set
    bool declined = false;                                 // beforeSending said no
};

// libcurl asks during every transfer step: a non-zero answer aborts the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    return t->cancel != nullptr && t->cancel->IsCancelled() ? 1 : 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n > t->maxBodyBytes - t->response.body.size()) {
        t->tooLarge = true;
        return 0;  // ends the transfer
    }
    t->response.body.append(data, n);
    t->receivedBytes += static_cast<curl_off_t>(n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->receivedBytes += static_cast<curl_off_t>(n);
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new status line (after an interim 1xx answer too) starts a new header set.
        t->response.statusLine = std::string(line);
        t->response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t->response.headers.emplace_back(pv::Trim(line.substr(0, colon)),
                                         pv::Trim(line.substr(colon + 1)));
    }
    return n;
}

// Called once the connection (TLS included) is up, before the request goes: the caller's
// beforeSending may hold it there; from its return on the read time-out counts.
int OnConnected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    if (t->beforeSending != nullptr) {
        try {
            t->declined = !(*t->beforeSending)();
        } catch (...) {  // nothing may cross libcurl's C frames
            t->declined = true;
        }
        if (t->declined) {
            return CURL_PREREQFUNC_ABORT;
        }
    }
    t->connected = true;
    t->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

std::vector<X509Ptr> LoadAuthorities(const std::string& file) {
    std::vector<X509Ptr> certs;
    const BioPtr bio(BIO_new_file(file.c_str(), "r"));
    if (bio) {
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            certs.emplace_back(cert);
        }
    }
    ERR_clear_error();  // the end of the file reads as an error
    if (certs.empty()) {
        throw Error("Unable to read certificate authorities from " + file);
    }
    return certs;
}

// Adds the extra authorities to the store that libcurl filled with the system's.
CURLcode OnSslContext(CURL*, void* sslContext, void* user) {
    const auto* certs = static_cast<const std::vector<X509Ptr>*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (const auto& cert : *certs) {
        X509_STORE_add_cert(store, cert.get());  // a duplicate of a system one is harmless
    }
    ERR_clear_error();
    return CURLE_OK;
}

template <class T>
void Set(CURL* h, CURLoption option, T value) {
    if (curl_easy_setopt(h, option, value) != CURLE_OK) {
        throw Error("Unable to configure the HTTPS client");
    }
}

Failure KindOf(CURLcode code, long proxyConnectCode) {
    if (proxyConnectCode >= 300 || code == CURLE_PROXY) {
        return Failure::ProxyRefused;
    }
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::Timeout;
        case CURLE_COULDNT_CONNECT:
            return Failure::NoConnection;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Failure::NameNotResolved;
        case CURLE_PEER_FAILED_VERIFICATION:
            return Failure::CertificateRefused;
        default:
            return Failure::Other;
    }
}

std::string FailureText(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    if (detail != nullptr && *detail != '\0') {
        text += ": ";
        text += pv::TrimView(detail);
    }
    return text;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (pv::EqualsIgnoreCase(key, name)) {
            return value;
        }
    }
    return {};
}

struct ConnectionPool::Impl {
    std::unique_ptr<CURLSH, ShareDeleter> share;
};

ConnectionPool::ConnectionPool() : impl_(std::make_unique<Impl>()) {
    GlobalInitOnce();
    impl_->share.reset(curl_share_init());
    if (!impl_->share ||
        curl_share_setopt(impl_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) !=
            CURLSHE_OK ||
        curl_share_setopt(impl_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
            CURLSHE_OK) {
        throw Error("Unable to create the HTTPS client");
    }
}

ConnectionPool::~ConnectionPool() = default;

void* ConnectionPool::Handle() const {
    return impl_->share.get();
}

namespace {

// One exchange's easy handle and what the handle points at: the header list, the extra
// authorities, the callbacks' state and the error text. Nothing here may move while the
// handle lives.
struct Exchange {
    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    std::vector<X509Ptr> extraAuthorities;
    SlistPtr headers;
    Transfer transfer;
    char errorDetail[CURL_ERROR_SIZE] = {};
    EasyPtr easy;  // last, so that it is cleaned up before what it points at
};

// "Expect:" keeps curl from waiting for a 100-continue before large bodies; an empty
// "Content-Type:" removes the type that curl would add for a posted body.
SlistPtr RequestHeaders(const std::string& type) {
    SlistPtr headers;
    const std::string contentType = "Content-Type: " + type;
    for (const char* line : {"Expect:", type.empty() ? "Content-Type:" : contentType.c_str()}) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (grown == nullptr) {
            throw Error("Unable to configure the HTTPS client");
        }
        if (!headers) {
            headers.reset(grown);  // later appends keep the head
        }
    }
    return headers;
}

// The callbacks fill x.transfer and x.errorDetail and abort the transfer when cancelled.
void SetCallbacks(Exchange& x) {
    CURL* h = x.easy.get();
    Set(h, CURLOPT_NOPROGRESS, 0L);
    Set(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    Set(h, CURLOPT_XFERINFODATA, static_cast<void*>(&x.transfer));
    Set(h, CURLOPT_ERRORBUFFER, x.errorDetail);
    Set(h, CURLOPT_WRITEFUNCTION, &OnBody);
    Set(h, CURLOPT_WRITEDATA, static_cast<void*>(&x.transfer));
    Set(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    Set(h, CURLOPT_HEADERDATA, static_cast<void*>(&x.transfer));
    Set(h, CURLOPT_PREREQFUNCTION, &OnConnected);
    Set(h, CURLOPT_PREREQDATA, static_cast<void*>(&x.transfer));
}

// Makes the easy handle of one POST and configures it: the request, TLS with the extra
// authorities, the proxy, the time limits and the callbacks. Throws Error for an unreadable
// CA file, a proxy that is not a URL of a kind we take, or a handle libcurl refuses.
void SetUp(Exchange& x, const std::string& url, std::string_view body, const Options& options,
           const Cancellation* cancel) {
    if (!options.caFile.empty()) {
        x.extraAuthorities = LoadAuthorities(options.caFile);
    }

    if (!options.proxy.empty() && !options.proxy.starts_with("http://") &&
        !options.proxy.starts_with("socks5://") && !options.proxy.starts_with("socks5h://")) {
        // The value is not repeated: it may hold the proxy's password.
        throw Error("The proxy in config.cfg must be an http:// or socks5:// URL");
    }

    x.easy.reset(curl_easy_init());
    if (!x.easy) {
        throw Error("Unable to create the HTTPS client");
    }
    CURL* h = x.easy.get();
    x.transfer.maxBodyBytes = options.maxBodyBytes;
    x.transfer.cancel = cancel;
    if (options.beforeSending) {
        x.transfer.beforeSending = &options.beforeSending;
    }
    x.headers = RequestHeaders(options.contentType);

    Set(h, CURLOPT_URL, url.c_str());
    if (options.pool != nullptr) {
        Set(h, CURLOPT_SHARE, static_cast<CURLSH*>(options.pool->Handle()));
    }
    Set(h, CURLOPT_PROTOCOLS_STR, "https");
    Set(h, CURLOPT_POST, 1L);
    // Never a null pointer: curl would read the body from standard input instead.
    Set(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    Set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    Set(h, CURLOPT_HTTPHEADER, x.headers.get());
    Set(h, CURLOPT_USERAGENT, "Pellavine");
    Set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Only the configured proxy; never one named in the environment.
    Set(h, CURLOPT_PROXY, options.proxy.c_str());
    Set(h, CURLOPT_NOPROXY, "");
    Set(h, CURLOPT_NOSIGNAL, 1L);
    Set(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    Set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    Set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's authorities come from libcurl's built-in CA bundle and path.
    if (!x.extraAuthorities.empty()) {
        // A cached store would carry the extra authorities over to later calls.
        Set(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        Set(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
        Set(h, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&x.extraAuthorities));
    }
    if (options.connectTimeoutMs > 0) {
        Set(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    }
    // A server that sends a byte now and then keeps the read time-out from ever firing;
    // this bounds the whole exchange.
    if (options.totalTimeoutMs > 0) {
        Set(h, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    }
    SetCallbacks(x);
}

// Runs the configured exchange to its end on a multi handle of its own, whose wait
// Cancellation::Cancel can wake, and returns libcurl's result of the transfer. Throws
// Cancelled as soon as the transfer is cancelled, and Error when the read time-out is reached
// or the multi handle fails.
CURLcode RunTransfer(Exchange& x, const Options& options, Cancellation* cancel) {
    CURL* h = x.easy.get();
    Transfer& transfer = x.transfer;
    const MultiPtr multi(curl_multi_init());
    if (!multi) {
        throw Error("Unable to create the HTTPS client");
    }
    const Attachment attachment(multi.get(), h);
    const Watch watch(cancel, multi.get());

    // Our own loop, so that the read time-out (no byte in either direction for that long)
    // is kept to the millisecond; libcurl keeps the connect time-out itself.
    const auto readTimeout = std::chrono::milliseconds(options.readTimeoutMs);
    curl_off_t seen = 0;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            throw Error(curl_multi_strerror(mc));
        }
        // Leaving here cleans up the handles, which closes the connection.
        if ((cancel != nullptr && cancel->IsCancelled()) || transfer.declined) {
            throw Cancelled();
        }
        const auto now = Clock::now();
        curl_off_t uploaded = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        if (transfer.receivedBytes + uploaded != seen) {
            seen = transfer.receivedBytes + uploaded;
            transfer.lastActivity = now;
        }
        if (running == 0) {
            break;
        }
        int waitMs = 1000;
        if (readTimeout.count() > 0 && transfer.connected) {
            const auto idle = now - transfer.lastActivity;
            if (idle >= readTimeout) {
                throw Error(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                ": no data received for " + std::to_string(readTimeout.count()) +
                                " ms",
                            Failure::Timeout);
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(readTimeout - idle).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 1, waitMs));
        }
        mc = curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
        if (mc != CURLM_OK) {
            throw Error(curl_multi_strerror(mc));
        }
    }

    CURLcode result = CURLE_FAILED_INIT;
    int pending = 0;
    while (const CURLMsg* msg = curl_multi_info_read(multi.get(), &pending)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
            result = msg->data.result;
        }
    }
    return result;
}

// The finished exchange's answer: Cancelled when it was cancelled at the last moment, Error
// (with the kind of failure) for a failed transfer, a body over the limit or a status
// outside 2xx, and the response otherwise.
Response ResultOf(Exchange& x, CURLcode result, const Options& options,
                  const Cancellation* cancel) {
    CURL* h = x.easy.get();
    Transfer& transfer = x.transfer;
    if ((cancel != nullptr && cancel->IsCancelled()) || transfer.declined) {
        throw Cancelled();
    }
    if (transfer.tooLarge) {
        throw Error("The answer is longer than " + std::to_string(options.maxBodyBytes) + " bytes");
    }
    if (result != CURLE_OK) {
        long proxyConnectCode = 0;  // the proxy's answer to CONNECT, 0 without one
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxyConnectCode);
        throw Error(FailureText(result, x.errorDetail), KindOf(result, proxyConnectCode));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    if (transfer.response.status < 200 || transfer.response.status > 299) {
        throw Error(transfer.response.statusLine, Failure::Other,
                    std::move(transfer.response.body));
    }
    return std::move(transfer.response);
}

}  // namespace

Response Post(const std::string& url, std::string_view body, const Options& options,
              Cancellation* cancel) {
    GlobalInitOnce();
    if (cancel != nullptr && cancel->IsCancelled()) {
        throw Cancelled();
    }
    Exchange exchange;
    SetUp(exchange, url, body, options, cancel);
    const CURLcode result = RunTransfer(exchange, options, cancel);
    return ResultOf(exchange, result, options, cancel);
}

}  // namespace https
