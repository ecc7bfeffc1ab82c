// standin_overhead_pct: one recognition of the demo picture through the stand-in (HTTPS
// round trip with libcurl, as the client makes it, on a warm engine) against Tesseract alone
// on the same picture and language in the same process. Runs come in adjacent pairs, in
// alternating order, so that both sides of a pair see the same load on a shared machine;
// the figure is the median of the pairs' overheads.
//
// standin_parallel_efficiency: recognitions per second of 8 clients at once through the
// stand-in, over (workers x the rate of Tesseract alone measured just before).
//
// standin_photo_char_accuracy: the share of the printed characters of the page photos
// (a phone's at 72 dpi, one shrunk at 96 dpi, a 12 MP camera's) that the stand-in's answer
// holds, in order (longest common subsequence, blanks left out).
//
// standin_photo_time_vs_tesseract: the stand-in's time for the photos (HTTPS round trips)
// over Tesseract's own on the same files with Sauvola thresholding, in rounds that
// alternate their order; the median of the rounds.
//
// standin_table_cell_accuracy: the share of the sample tables' cells (a clean purchase list
// with merged cells, its phone photo, a clean stock list) that form's answer holds at their
// grid place with their span and text (blanks left out), as the client reads the answer.
//
// standin_table_time_vs_general: form's time for those pictures over general's on the same
// pictures (HTTPS round trips), in rounds that alternate their order; the median.
//
// standin_size_char_accuracy: the share of the characters (blanks left out, in order) that
// general_basic reads on clean lines the benchmark draws: sentences mixing Chinese, Latin
// and digits, in two fonts, from 12 to 144 pt, black on white, white on dark and dark on a
// coloured ground. standin_size_vs_tesseract: that share over plain Tesseract's on the same
// files (chi_sim+eng, its default page mode and threshold).
//
// Times that measure work (the overhead, the photos against Tesseract) are the processor
// time of this process, which holds both the stand-in and Tesseract alone: other processes
// on a shared machine slow the wall clock of one side of a pair more than the other's, not
// the work done. While they are measured, every thread of the process is held to one
// processor: the processors of a virtual machine do not run at one speed (the same
// recognition took 77 ms on one and 92 ms on the other, on a quiet 2-core machine), and the
// stand-in's worker would otherwise run on another processor than Tesseract alone. The parallel
// efficiency is a wall-clock rate by nature; it is taken over the processors that other processes
// left free during each round (from /proc/stat), and set against the processor time of one
// recognition.
//
// Tesseract alone is set to Sauvola's threshold throughout, as the stand-in's engines are.
//
// Both sides are warmed up first (caches, page faults, the processor's clock), so that the
// first run after a build gives the figures of later runs.

#include <curl/curl.h>
#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <sched.h>
#include <stdlib.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "recognition/AnswerTables.h"
#include "standin/engine/TesseractRecognizer.h"
#include "standin/pictures/DemoPicture.h"
#include "standin/pictures/PhotoPictures.h"
#include "standin/pictures/TablePictures.h"
#include "standin/server/HttpFetcher.h"
#include "standin/server/HttpsServer.h"
#include "standin/service/Service.h"
#include "tests/support/Blanks.h"

namespace {

constexpr int kPairs = 31;
constexpr int kWarmUpPairs = 8;
constexpr int kParallelClients = 8;
constexpr int kRequestsPerClient = 2;
constexpr int kSingleRuns = 4;
constexpr int kRounds = 7;
constexpr int kPhotoRounds = 5;
constexpr int kTableRounds = 3;
constexpr const char* kLanguage = "chi_sim+eng";

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Processor time of the whole process, every thread, in milliseconds.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class F>
double CpuMs(F&& f) {
    const double start = ProcessCpuMs();
    f();
    return ProcessCpuMs() - start;
}

// Every thread of this process (the stand-in's workers too) held to the processors of mask.
void HoldThreadsTo(const cpu_set_t& mask) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        sched_setaffinity(tid, sizeof(mask), &mask);
    }
}

// While alive, every thread of this process runs on the processor the calling thread is on.
class OneProcessor {
public:
    OneProcessor() {
        sched_getaffinity(0, sizeof(all_), &all_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(0, sched_getcpu()), &one);
        HoldThreadsTo(one);
    }
    ~OneProcessor() { HoldThreadsTo(all_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t all_{};
};

// Busy time of every processor of the machine so far, in milliseconds.
double MachineBusyMs() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    double fields[8] = {};
    for (double& f : fields) {
        stat >> f;
    }
    // user nice system idle iowait irq softirq steal: all but idle and iowait.
    const double busy = fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
    return busy * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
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

std::string Base64Param(const QByteArray& bytes) {
    return "image=" + bytes.toBase64()
                          .replace("+", "%2B")
                          .replace("/", "%2F")
                          .replace("=", "%3D")
                          .toStdString();
}

// Code points of UTF-8 text without blanks and line ends.
std::u32string Printed(const std::string& utf8) {
    std::u32string out;
    for (const char32_t c : QString::fromStdString(utf8).toStdU32String()) {
        if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// How many characters of expected the read text holds in order.
std::size_t CommonInOrder(const std::u32string& expected, const std::u32string& read) {
    std::vector<std::size_t> row(read.size() + 1, 0), next(read.size() + 1, 0);
    for (const char32_t e : expected) {
        for (std::size_t j = 0; j < read.size(); ++j) {
            next[j + 1] = e == read[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
        }
        std::swap(row, next);
    }
    return row.back();
}

// The "words" values of an answer, one a line (the JSON writer escapes nothing in them
// that the page holds).
std::string AnswerWords(const std::string& answer) {
    std::string words;
    static constexpr std::string_view kKey = "\"words\":\"";
    for (std::size_t at = answer.find(kKey); at != std::string::npos;
         at = answer.find(kKey, at + 1)) {
        const std::size_t from = at + kKey.size();
        words += answer.substr(from, answer.find('"', from) - from) + "\n";
    }
    return words;
}

using pvtest::WithoutBlanks;

// How many of the sample's cells the first table of answer holds at their place, with
// their span and their text.
std::size_t CellsRight(const standin::SampleTable& sample, const std::string& answer) {
    const auto tables = pv::FindTables(answer);
    if (tables.empty()) {
        return 0;
    }
    std::size_t right = 0;
    for (const standin::SampleCell& want : sample.cells) {
        for (const pv::TableCell& cell : tables.front().cells) {
            right += cell.row == static_cast<std::size_t>(want.row) &&
                     cell.column == static_cast<std::size_t>(want.column) &&
                     cell.rowSpan == static_cast<std::size_t>(want.rowSpan) &&
                     cell.columnSpan == static_cast<std::size_t>(want.columnSpan) &&
                     WithoutBlanks(cell.text) == WithoutBlanks(want.text);
        }
    }
    return right;
}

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
    bare.SetVariable("thresholding_method", "2");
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

    std::vector<double> alone, standinMs, overheads;
    std::optional<OneProcessor> oneProcessor(std::in_place);
    for (int i = 0; i < kWarmUpPairs; ++i) {
        tesseractAlone();
        throughStandin();
    }
    for (int i = 0; i < kPairs; ++i) {
        double a = 0, s = 0;
        if (i % 2 == 0) {
            a = CpuMs(tesseractAlone);
            s = CpuMs(throughStandin);
        } else {
            s = CpuMs(throughStandin);
            a = CpuMs(tesseractAlone);
        }
        alone.push_back(a);
        standinMs.push_back(s);
        overheads.push_back((s - a) / a * 100.0);
    }

    oneProcessor.reset();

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
    const double processors = static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    for (int round = 0; round < kRounds; ++round) {
        const double singleMs = CpuMs([&] {
            for (int k = 0; k < kSingleRuns; ++k) {
                tesseractAlone();
            }
        });
        recognised = 0;
        const double busyBefore = MachineBusyMs();
        const double oursBefore = ProcessCpuMs();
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
        // What other processes took of the machine meanwhile is not ours to use.
        const double others =
            std::max(0.0, (MachineBusyMs() - busyBefore) - (ProcessCpuMs() - oursBefore));
        const double free = std::max(1.0, processors - others / parallelMs);
        answersOk = answersOk && recognised == kParallelClients * kRequestsPerClient;
        singleRate = kSingleRuns * 1000.0 / singleMs;
        parallelRate = recognised * 1000.0 / parallelMs;
        efficiencies.push_back(
            parallelRate / (std::min(static_cast<double>(server.Workers()), free) * singleRate));
    }

    // The page photos, the 12 MP one last.
    std::string expectedPage;
    for (const std::string_view line : standin::kPageLines) {
        expectedPage += line;
    }
    const std::u32string expected = Printed(expectedPage);
    const std::string photoTarget = "/rest/2.0/ocr/v1/general?access_token=" + token;
    std::vector<QByteArray> photos;
    std::vector<std::string> photoBodies;
    for (const auto which : {standin::PagePhoto::Phone, standin::PagePhoto::Shrunk,
                             standin::PagePhoto::TwelveMegapixel}) {
        photos.push_back(standin::PagePhotoJpeg(which));
        photoBodies.push_back(Base64Param(photos.back()));
    }
    std::size_t printed = 0, read = 0;
    bool photosAnswered = true;
    const auto photosThroughStandin = [&] {
        printed = read = 0;
        for (const std::string& b : photoBodies) {
            photosAnswered = post(photoTarget, b) && photosAnswered;
            printed += expected.size();
            read += CommonInOrder(expected, Printed(AnswerWords(answer)));
        }
    };
    const auto photosTesseractAlone = [&] {
        for (const QByteArray& jpeg : photos) {
            std::unique_ptr<Pix, PixDeleter> pix(
                pixReadMem(reinterpret_cast<const l_uint8*>(jpeg.data()), jpeg.size()));
            bare.SetImage(pix.get());
            delete[] bare.GetUTF8Text();
            bare.Clear();
        }
    };
    oneProcessor.emplace();
    photosThroughStandin();
    photosTesseractAlone();
    std::vector<double> photoRatios, photoStandinMs, photoAloneMs;
    for (int round = 0; round < kPhotoRounds; ++round) {
        double a = 0, st = 0;
        if (round % 2 == 0) {
            a = CpuMs(photosTesseractAlone);
            st = CpuMs(photosThroughStandin);
        } else {
            st = CpuMs(photosThroughStandin);
            a = CpuMs(photosTesseractAlone);
        }
        photoAloneMs.push_back(a);
        photoStandinMs.push_back(st);
        photoRatios.push_back(st / a);
    }

    // The sample tables through form, and general on the same pictures.
    struct TablePicture {
        const standin::SampleTable* sample;
        std::string body;
    };
    const std::vector<TablePicture> tablePictures = {
        {&standin::PurchaseTable(),
         Base64Param(standin::PngBytes(standin::RenderTables({&standin::PurchaseTable()})))},
        {&standin::PurchaseTable(), Base64Param(standin::TablePhotoJpeg())},
        {&standin::StockTable(),
         Base64Param(standin::PngBytes(standin::RenderTables({&standin::StockTable()})))},
    };
    const std::string formTarget = "/rest/2.0/ocr/v1/form?access_token=" + token;
    std::size_t cells = 0, cellsRight = 0;
    bool tablesAnswered = true;
    const auto tablesThroughForm = [&] {
        cells = cellsRight = 0;
        for (const TablePicture& t : tablePictures) {
            tablesAnswered = post(formTarget, t.body) && tablesAnswered;
            cells += t.sample->cells.size();
            cellsRight += CellsRight(*t.sample, answer);
        }
    };
    const auto tablesThroughGeneral = [&] {
        for (const TablePicture& t : tablePictures) {
            tablesAnswered = post(photoTarget, t.body) && tablesAnswered;
        }
    };
    tablesThroughForm();
    tablesThroughGeneral();
    std::vector<double> tableRatios, formMs, generalMs;
    for (int round = 0; round < kTableRounds; ++round) {
        double f = 0, g = 0;
        if (round % 2 == 0) {
            g = TimeMs(tablesThroughGeneral);
            f = TimeMs(tablesThroughForm);
        } else {
            f = TimeMs(tablesThroughForm);
            g = TimeMs(tablesThroughGeneral);
        }
        formMs.push_back(f);
        generalMs.push_back(g);
        tableRatios.push_back(f / g);
    }

    // Clean lines at every size and in three colour looks, through general_basic and through
    // plain Tesseract.
    tesseract::TessBaseAPI plain;
    if (plain.Init(standin::kDefaultTessdata, kLanguage, tesseract::OEM_LSTM_ONLY) != 0) {
        std::fprintf(stderr, "bench_standin: cannot load %s\n", kLanguage);
        return 1;
    }
    plain.SetPageSegMode(tesseract::PSM_AUTO);
    const std::string sizeTarget = "/rest/2.0/ocr/v1/general_basic?access_token=" + token;
    const std::vector<QString> sentences = {QString::fromUtf8("人工智能识别文字"),
                                            QString::fromUtf8("今天天气很好，适合出门。"),
                                            QString::fromUtf8("订单号A2024共计368元"),
                                            QString::fromUtf8("Meeting at 9:30 在三楼会议室"),
                                            QString::fromUtf8("请拨打电话 010-6552 9988")};
    const std::vector<QString> fonts = {"WenQuanYi Micro Hei", "WenQuanYi Zen Hei"};
    const std::vector<int> points = {12, 20, 32, 48, 80, 144};
    struct Look {
        QColor ink, ground;
    };
    const std::vector<Look> looks = {{Qt::black, Qt::white},
                                     {Qt::white, QColor(35, 40, 60)},
                                     {QColor(50, 50, 50), QColor(235, 205, 140)}};
    std::size_t sizeChars = 0, sizeOurs = 0, sizePlain = 0;
    bool sizesAnswered = true;
    for (const QString& font : fonts) {
        for (const int pt : points) {
            for (const Look& look : looks) {
                for (const QString& sentence : sentences) {
                    // Points at 96 pixels an inch, as a screen shows them.
                    const QByteArray file = standin::PngBytes(
                        standin::RenderTextLine(sentence, font, pt * 4 / 3, look.ink, look.ground));
                    const std::u32string want = Printed(sentence.toStdString());
                    sizesAnswered = post(sizeTarget, Base64Param(file)) && sizesAnswered;
                    sizeOurs += CommonInOrder(want, Printed(AnswerWords(answer)));
                    std::unique_ptr<Pix, PixDeleter> pix(
                        pixReadMem(reinterpret_cast<const l_uint8*>(file.data()), file.size()));
                    plain.SetImage(pix.get());
                    const std::unique_ptr<char[]> text(plain.GetUTF8Text());
                    sizePlain += CommonInOrder(want, Printed(text ? text.get() : ""));
                    plain.Clear();
                    sizeChars += want.size();
                }
            }
        }
    }

    server.Stop();
    serving.join();
    if (!sizesAnswered) {
        std::fprintf(stderr, "bench_standin: the stand-in did not answer the clean lines\n");
        return 1;
    }
    if (!tablesAnswered) {
        std::fprintf(stderr, "bench_standin: the stand-in did not answer the tables\n");
        return 1;
    }
    if (!photosAnswered) {
        std::fprintf(stderr, "bench_standin: the stand-in did not answer the photos\n");
        return 1;
    }
    if (!answersOk) {
        std::fprintf(stderr, "bench_standin: the stand-in did not recognise the picture\n");
        return 1;
    }

    std::fprintf(stderr,
                 "bench_standin: medians of processor time: Tesseract alone %.1f ms, through the "
                 "stand-in %.1f ms\n",
                 Median(alone), Median(standinMs));
    std::fprintf(stderr,
                 "bench_standin: %d workers; last round: Tesseract alone %.2f/s, 8 clients "
                 "through the stand-in %.2f/s\n",
                 server.Workers(), singleRate, parallelRate);
    std::printf("standin_overhead_pct %.2f %%\n", Median(overheads));
    std::printf("standin_parallel_efficiency %.2f\n", Median(efficiencies));
    std::fprintf(stderr,
                 "bench_standin: %zu page photos, medians: Tesseract alone with Sauvola %.0f ms, "
                 "through the stand-in %.0f ms\n",
                 photos.size(), Median(photoAloneMs), Median(photoStandinMs));
    std::printf("standin_photo_char_accuracy %.3f\n",
                static_cast<double>(read) / static_cast<double>(printed));
    std::printf("standin_photo_time_vs_tesseract %.2f\n", Median(photoRatios));
    std::fprintf(stderr,
                 "bench_standin: %zu table pictures, medians: general %.0f ms, form %.0f ms\n",
                 tablePictures.size(), Median(generalMs), Median(formMs));
    std::printf("standin_table_cell_accuracy %.3f\n",
                static_cast<double>(cellsRight) / static_cast<double>(cells));
    std::printf("standin_table_time_vs_general %.2f\n", Median(tableRatios));
    const double ours = static_cast<double>(sizeOurs) / static_cast<double>(sizeChars);
    const double theirs = static_cast<double>(sizePlain) / static_cast<double>(sizeChars);
    std::fprintf(stderr, "bench_standin: %zu characters on clean lines, plain Tesseract %.3f\n",
                 sizeChars, theirs);
    std::printf("standin_size_char_accuracy %.3f\n", ours);
    std::printf("standin_size_vs_tesseract %.2f\n", theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
