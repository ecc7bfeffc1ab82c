// The boxes of an answer of 100,000 located lines (a page of two columns, 50,000 rows, the
// lines in shuffled order), from its bytes to the boxes in reading order, as the picture
// window takes them; beside parsing the same bytes alone, in the same run. Medians of 5 runs.
// Prints:
//   answer_boxes_ms_100k          milliseconds of FindBoxes
//   answer_boxes_ratio_vs_parse   FindBoxes' time over the parse's (the rest is the boxes
//                                 and their order)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "recognition/AnswerBoxes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 100000;

std::string MakeAnswer() {
    std::vector<int> lines(kLines);
    std::iota(lines.begin(), lines.end(), 0);
    std::mt19937 rng(7);
    std::shuffle(lines.begin(), lines.end(), rng);
    std::string a = R"({"log_id":1,"words_result_num":100000,"words_result":[)";
    char buf[256];
    for (const int i : lines) {
        const int row = i / 2;
        std::snprintf(
            buf, sizeof buf,
            R"(%s{"words":"第%d行","location":{"top":%d,"left":%d,"width":%d,"height":%d}})",
            a.back() == '[' ? "" : ",", i, row * 16 + static_cast<int>(rng() % 5),
            (i % 2) * 500 + static_cast<int>(rng() % 9), 300 + static_cast<int>(rng() % 150),
            12 + static_cast<int>(rng() % 3));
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

int main() {
    const std::string answer = MakeAnswer();
    std::vector<double> ours;
    std::vector<double> parse;
    for (int run = 0; run < 6; ++run) {
        auto t0 = Clock::now();
        const pv::AnswerBoxes found = pv::FindBoxes(answer);
        const double o = Ms(Clock::now() - t0);

        t0 = Clock::now();
        const json::Value tree = json::ParseTree(answer);
        const double p = Ms(Clock::now() - t0);

        if (found.boxes.size() != kLines || tree.kind != json::Value::Kind::Object) {
            std::fprintf(stderr, "bench_answer_boxes: %zu boxes found\n", found.boxes.size());
            return 1;
        }
        // Reading order: row by row, the left column first.
        for (std::size_t k = 0; k < found.boxes.size(); ++k) {
            if (found.boxes[k].words != "第" + std::to_string(k) + "行") {
                std::fprintf(stderr, "bench_answer_boxes: box %zu out of order\n", k);
                return 1;
            }
        }
        if (run > 0) {  // the first run warms the allocator
            ours.push_back(o);
            parse.push_back(p);
        }
    }
    const double o = Median(ours);
    std::printf("answer_boxes_ms_100k %.0f ms\n", o);
    std::printf("answer_boxes_ratio_vs_parse %.2f x\n", o / Median(parse));
    return 0;
}
