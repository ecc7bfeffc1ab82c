// standin_overhead_pct: one recognition of the demo picture through the stand-in (HTTPS
// round trip with libcurl, as the client makes it, on a warm engine) against Tesseract alone
// on the same picture and language in the same process. Runs come in adjacent pairs, in
// alternating order, so that both sides of a pair see the same load on a shared machine;
// the figure is the median of the pairs' overheads.
//
// standin_parallel_efficiency: recognitions per second of 8 clients at once through the
// stand-in, over (workers x the rate of Tesseract alone measured just before).
//
// Both sides are warmed up first (caches, page faults, the processor's clock), so that the
// first run after a build gives the figures of later runs.

#include <curl/curl.h>
#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <QByteArray>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin/engine/TesseractRecognizer.h"
#include "standin/pictures/DemoPicture.h"
#include "standin/server/HttpFetcher.h"
#include "standin/server/HttpsServer.h"
#include "standin/service/Service.h"

namespace {

constexpr int kPairs = 31;
constexpr int kWarmUpPairs = 8;
constexpr int kParallelClients = 8;
constexpr int kRequestsPerClient = 2;
constexpr int kSingleRuns = 4;
constexpr int kRounds = 5;
constexpr const char* kLanguage = "chi_sim+eng";

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double TimeMs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// scripts/make-demo-cert from the source tree: bench/run starts benchmarks at its root.
std::filesystem::path FindScript() {
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    for (const auto& candidate :
         {std::filesystem::current_path() / "scripts/make-demo-cert",
          exe.parent_path().parent_path().parent_path() / "scripts/make-demo-cert"}) {
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

struct TempDir {
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "standin-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) {
            path = tmpl;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// One libcurl handle: the connection stays open, as a warm client's would.
struct Client {
    Client(std::string base, const std::string& caFile) : base(std::move(base)) {
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(
            curl.get(), CURLOPT_WRITEFUNCTION,
            +[](char* data, size_t size, size_t count, void* out) {
                static_cast<std::string*>(out)->append(data, size * count);
                return size * count;
            });
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    }
    bool Post(const std::string& target, const std::string& body) {
        answer.clear();
        const std::string url = base + target;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
        return curl_easy_perform(curl.get()) == CURLE_OK;
    }
    std::string base;
    std::string answer;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{curl_easy_init(), curl_easy_cleanup};
};

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = std::min(argc, 1);
    QGuiApplication app(qtArgc, argv);
    const QByteArray png = standin::PngBytes(standin::RenderDemoPicture());

    TempDir certs;
    const std::filesystem::path script = FindScript();
    if (script.empty() || certs.path.empty() ||
        std::system(("'" + script.string() + "' '" + certs.path.string() + "'").c_str()) != 0) {
        std::fprintf(stderr,
                     "bench_standin: cannot make certificates with scripts/make-demo-cert\n");
        return 1;
    }

    // The stand-in in this process, as pellavine-standin runs it.
    standin::TesseractRecognizer recognizer;
    standin::HttpFetcher fetcher;
    standin::Service service({"bench-key", "bench-secret"}, recognizer, fetcher);
    standin::HttpsServer server(service, (certs.path / "server.pem").string(),
                                (certs.path / "server-key.pem").string(),
                                [](const std::string&) {});
    const int port = server.Bind("127.0.0.1", 0);
    recognizer.Pool().Keep(kLanguage, server.Workers());
    std::thread serving([&] { server.Run(); });

    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    const std::string caFile = (certs.path / "ca.pem").string();
    Client client(base, caFile);
    std::string& answer = client.answer;
    const auto post = [&](const std::string& target, const std::string& body) {
        return client.Post(target, body);
    };

    post("/oauth/2.0/token",
         "grant_type=client_credentials&client_id=bench-key&client_secret=bench-secret");
    const auto at = answer.find("\"access_token\":\"");
    if (at == std::string::npos) {
        std::fprintf(stderr, "bench_standin: no token\n");
        server.Stop();
        serving.join();
        return 1;
    }
    const std::string token = answer.substr(at + 16, answer.find('"', at + 16) - at - 16);
    const std::string body =
        "image=" +
        png.toBase64().replace("+", "%2B").replace("/", "%2F").replace("=", "%3D").toStdString();
    const std::string target = "/rest/2.0/ocr/v1/general_basic?access_token=" + token;

    // Tesseract alone: decode, recognise, read the text; one thread per recognition, as the
    // stand-in's workers run it (the OpenMP setting belongs to the calling thread).
    using SetLevels = void (*)(int);
    if (auto* set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) {
        set(0);
    }
    tesseract::TessBaseAPI bare;
    bare.SetVariable("debug_file", "/dev/null");
    if (bare.Init(standin::kDefaultTessdata, kLanguage, tesseract::OEM_LSTM_ONLY) != 0) {
        std::fprintf(stderr, "bench_standin: cannot load %s\n", kLanguage);
        return 1;
    }
    bare.SetPageSegMode(tesseract::PSM_AUTO);
    const auto tesseractAlone = [&] {
        std::unique_ptr<Pix, PixDeleter> pix(
            pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size()));
        bare.SetImage(pix.get());
        delete[] bare.GetUTF8Text();
        bare.Clear();
    };
    bool answersOk = true;
    const auto throughStandin = [&] {
        answersOk = post(target, body) && answersOk &&
                    answer.find("Hello Pellavine OCR") != std::string::npos;
    };

    for (int i = 0; i < kWarmUpPairs; ++i) {
        tesseractAlone();
        throughStandin();
    }
    std::vector<double> alone, standinMs, overheads;
    for (int i = 0; i < kPairs; ++i) {
        double a = 0, s = 0;
        if (i % 2 == 0) {
            a = TimeMs(tesseractAlone);
            s = TimeMs(throughStandin);
        } else {
            s = TimeMs(throughStandin);
            a = TimeMs(tesseractAlone);
        }
        alone.push_back(a);
        standinMs.push_back(s);
        overheads.push_back((s - a) / a * 100.0);
    }

    // 8 clients at once, each on its own connection, after one warm-up request each.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kParallelClients; ++i) {
        clients.push_back(std::make_unique<Client>(base, caFile));
        clients.back()->Post(target, body);
    }
    // Rounds of Tesseract alone then the clients at once, so that both sides of a round
    // see the same load on a shared machine; the figure is the median of the rounds.
    std::atomic<int> recognised{0};
    std::vector<double> efficiencies;
    double singleRate = 0, parallelRate = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double singleMs = TimeMs([&] {
            for (int k = 0; k < kSingleRuns; ++k) {
                tesseractAlone();
            }
        });
        recognised = 0;
        const double parallelMs = TimeMs([&] {
            std::vector<std::thread> threads;
            for (auto& c : clients) {
                threads.emplace_back([&, client = c.get()] {
                    for (int k = 0; k < kRequestsPerClient; ++k) {
                        if (client->Post(target, body) &&
                            client->answer.find("Hello Pellavine OCR") != std::string::npos) {
                            ++recognised;
                        }
                    }
                });
            }
            for (std::thread& t : threads) {
                t.join();
            }
        });
        answersOk = answersOk && recognised == kParallelClients * kRequestsPerClient;
        singleRate = kSingleRuns * 1000.0 / singleMs;
        parallelRate = recognised * 1000.0 / parallelMs;
        efficiencies.push_back(parallelRate / (server.Workers() * singleRate));
    }

    server.Stop();
    serving.join();
    if (!answersOk) {
        std::fprintf(stderr, "bench_standin: the stand-in did not recognise the picture\n");
        return 1;
    }

    std::fprintf(stderr,
                 "bench_standin: medians: Tesseract alone %.1f ms, through the stand-in %.1f ms\n",
                 Median(alone), Median(standinMs));
    std::fprintf(stderr,
                 "bench_standin: %d workers; last round: Tesseract alone %.2f/s, 8 clients "
                 "through the stand-in %.2f/s\n",
                 server.Workers(), singleRate, parallelRate);
    std::printf("standin_overhead_pct %.2f %%\n", Median(overheads));
    std::printf("standin_parallel_efficiency %.2f\n", Median(efficiencies));
    return 0;
}
