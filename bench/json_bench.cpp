// Answer bytes to display text (parse + format) for a generated recognition answer of 5 MB,
// beside Qt's QJsonDocument::fromJson + toJson(Indented) on the same bytes in the same run.
// Prints:
//   json_display_mb_per_s              input megabytes (10^6 bytes) per second
//   json_display_speedup_vs_qt         Qt's time / ours
//   json_display_peak_memory_vs_input  peak resident memory of one call, input included,
//                                      over the input's size

#include <QByteArray>
#include <QJsonDocument>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "platform/Json.h"

namespace {

// Shaped like a "general" answer with locations and probabilities: a 19-digit log_id,
// then one entry per recognised line with Chinese words.
std::string MakeAnswer(std::size_t targetBytes) {
    static const char* const kWords[] = {"发票", "号码", "金额",     "合计",   "日期", "名称",
                                         "北京", "上海", "有限公司", "增值税", "电子", "普通",
                                         "识别", "文字", "身份证",   "地址",   "税率", "备注"};
    std::mt19937_64 rng(42);
    std::string text = R"({"log_id":1764937520358294713,"direction":0,"words_result":[)";
    text.reserve(targetBytes + 4096);
    char buf[256];
    std::size_t lines = 0;
    while (text.size() < targetBytes) {
        std::string words;
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < n; ++k) {
            words += kWords[rng() % std::size(kWords)];
        }
        if (rng() % 3 == 0) {
            words += std::to_string(rng() % 100000);
        }
        const double average = 0.8 + static_cast<double>(rng() % 200000) / 1e6;
        const double min = average - static_cast<double>(rng() % 300000) / 1e6;
        const double variance = static_cast<double>(rng() % 5000) / 1e6;
        std::snprintf(buf, sizeof buf,
                      R"(%s{"words":"%s","location":{"top":%u,"left":%u,"width":%u,"height":%u},)"
                      R"("probability":{"average":%.6f,"min":%.6f,"variance":%.6f}})",
                      lines == 0 ? "" : ",", words.c_str(), static_cast<unsigned>(rng() % 4000),
                      static_cast<unsigned>(rng() % 3000), static_cast<unsigned>(rng() % 2000),
                      static_cast<unsigned>(20 + rng() % 60), average, min, variance);
        text += buf;
        ++lines;
    }
    text += R"(],"words_result_num":)" + std::to_string(lines) + "}";
    return text;
}

long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

template <class F>
double BestSeconds(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main() {
    const std::string input = MakeAnswer(5'000'000);

    // Peak memory of the first call, before anything else has grown the heap.
    {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
        const long before = StatusKb("VmRSS:");
        const std::string display = json::FormatText(input);
        const long peak = StatusKb("VmHWM:");
        if (before < 0 || peak < 0) {
            std::fprintf(stderr, "bench_json: no /proc/self/status\n");
            return 1;
        }
        const double bytes = static_cast<double>(peak - before) * 1024.0 + input.size();
        std::printf("json_display_peak_memory_vs_input %.2f x\n", bytes / input.size());
    }

    // Both sides must describe the same document, or the comparison means nothing.
    const QByteArray bytes(input.data(), static_cast<qsizetype>(input.size()));
    const std::string display = json::FormatText(input);
    if (QJsonDocument::fromJson(QByteArray::fromStdString(display)) !=
        QJsonDocument::fromJson(bytes)) {
        std::fprintf(stderr, "bench_json: our display text does not match the answer\n");
        return 1;
    }

    std::size_t sink = 0;
    const double ours = BestSeconds(15, [&] { sink += json::FormatText(input).size(); });
    const double qt = BestSeconds(5, [&] {
        sink += static_cast<std::size_t>(
            QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Indented).size());
    });
    if (sink == 0) {
        return 1;
    }
    std::printf("json_display_mb_per_s %.1f MB/s\n", input.size() / 1e6 / ours);
    std::printf("json_display_speedup_vs_qt %.2f x\n", qt / ours);
    return 0;
}
