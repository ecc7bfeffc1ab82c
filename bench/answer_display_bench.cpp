// answer_display_ratio_vs_widget: a large answer, from its bytes in hand to Memo_out painted,
// over setPlainText of the same final text into a bare QPlainTextEdit of the same size, font
// and wrap mode, painted. Offscreen, alternated, medians of 7 runs each.

#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/main/Unit1.h"
#include "platform/Json.h"

namespace {

using Clock = std::chrono::steady_clock;

// The shape that "通用文字识别（高精度含位置版）" gives with every option for a dense page:
// 16,000 lines with their positions and probabilities, about 3.5 MB.
std::string MakeAnswer() {
    std::string a = R"({"log_id":8416385800509612722,"direction":0,"words_result_num":16000,)"
                    R"("words_result":[)";
    char buf[512];
    for (int i = 0; i < 16000; ++i) {
        std::snprintf(buf, sizeof buf,
                      R"(%s{"words":"第%d行 Pellavine 识别的文字 line %d",)"
                      R"("location":{"top":%d,"left":%d,"width":%d,"height":%d},)"
                      R"("probability":{"variance":0.00%04d,"average":0.9%05d,"min":0.8%05d}})",
                      i == 0 ? "" : ",", i, i, 20 + i * 31, 12 + i % 40, 600 + i % 97, 28 + i % 5,
                      i % 9973, (i * 37) % 99991, (i * 53) % 99991);
        a += buf;
    }
    a += "]}";
    return a;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    const auto dir = std::filesystem::temp_directory_path() / "pellavine-bench-display";
    std::filesystem::create_directories(dir);
    TForm1 form(dir);
    form.show();
    QApplication::processEvents();

    QPlainTextEdit bare;
    bare.setFont(form.Memo_out->font());
    bare.setLineWrapMode(form.Memo_out->lineWrapMode());
    bare.resize(form.Memo_out->size());
    bare.show();
    QApplication::processEvents();

    const std::string answer = MakeAnswer();
    const QString finalText = QString::fromStdString(json::FormatText(answer));

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < 8; ++run) {
        form.Memo_out->clear();
        bare.clear();
        QApplication::processEvents();

        auto t0 = Clock::now();
        form.ShowAnswer(QString::fromUtf8(answer.data(), static_cast<qsizetype>(answer.size())));
        form.Memo_out->viewport()->repaint();
        const double o = Ms(Clock::now() - t0);

        t0 = Clock::now();
        bare.setPlainText(finalText);
        bare.viewport()->repaint();
        const double t = Ms(Clock::now() - t0);

        if (form.Memo_out->toPlainText() != bare.toPlainText()) {
            std::fprintf(stderr, "bench_answer_display: the box does not hold the final text\n");
            return 1;
        }
        if (run > 0) {  // the first run warms the font caches of both
            ours.push_back(o);
            theirs.push_back(t);
        }
    }
    const double o = Median(ours);
    std::printf("answer_display_ms %.0f ms\n", o);
    std::printf("answer_display_ratio_vs_widget %.2f x\n", o / Median(theirs));
    return 0;
}
