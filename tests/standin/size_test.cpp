// Clean text at any size and on any ground, through the engine: lines drawn from small print
// to headlines, dark on light and light on dark; and a bank card photographed turned.

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <vector>

#include "StandinHarness.h"
#include "standin/pictures/DemoPicture.h"
#include "standin/pictures/PhotoPictures.h"
#include "standin/pictures/SamplePictures.h"

namespace standintest {
namespace {

// The characters of text without blanks.
std::u32string Printed(const QString& text) {
    std::u32string out;
    for (const char32_t c : text.toStdU32String()) {
        if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// The share of want's characters that read holds in order.
double ReadRight(const QString& want, const QString& read) {
    const std::u32string e = Printed(want), r = Printed(read);
    std::vector<std::size_t> row(r.size() + 1, 0), next(r.size() + 1, 0);
    for (const char32_t c : e) {
        for (std::size_t j = 0; j < r.size(); ++j) {
            next[j + 1] = c == r[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
        }
        std::swap(row, next);
    }
    return static_cast<double>(row.back()) / static_cast<double>(e.size());
}

QString Read(const QImage& picture) {
    standin::RecognitionJob job;
    job.tessLanguage = "chi_sim+eng";
    auto result = SharedRecognizer().Recognize(PngOf(picture), job);
    const auto* page = std::get_if<standin::PageText>(&result);
    EXPECT_TRUE(page);
    QString text;
    for (const std::string& line : page ? page->lineTexts : std::vector<std::string>{}) {
        text += QString::fromStdString(line) + "\n";
    }
    return text;
}

TEST(StandinSizes, CleanLinesReadAtEverySizeDarkOnLightAndLightOnDark) {
    struct Look {
        const char* name;
        QColor ink, ground;
    };
    const std::vector<Look> looks = {{"black on white", Qt::black, Qt::white},
                                     {"white on dark", Qt::white, QColor(35, 40, 60)}};
    const std::vector<QString> sentences = {QString::fromUtf8("今天天气很好，适合出门。"),
                                            QString::fromUtf8("订单号A2024共计368元")};
    for (const int pt : {16, 48, 80, 120}) {
        for (const Look& look : looks) {
            for (const QString& sentence : sentences) {
                SCOPED_TRACE(std::to_string(pt) + " pt, " + look.name);
                const QString read = Read(standin::RenderTextLine(
                    sentence, "WenQuanYi Micro Hei", pt * 4 / 3, look.ink, look.ground));
                EXPECT_GE(ReadRight(sentence, read), 0.95) << read.toStdString();
            }
        }
    }
}

TEST(StandinSizes, LargeTextIsNotAnsweredEmpty) {
    // Once answered with no line at all: the engine's layout took the line for a picture.
    const QString sentence = QString::fromUtf8("人工智能识别文字");
    const QString read = Read(
        standin::RenderTextLine(sentence, "WenQuanYi Micro Hei", 80 * 4 / 3, Qt::black, Qt::white));
    EXPECT_GE(ReadRight(sentence, read), 0.95) << read.toStdString();
}

TEST(StandinSizes, RowsReadInPiecesOrAsLatinAreReadAgainAsOneLine) {
    // Each was read in pieces among Latin letters ("前 是交 BS CHR te"), or lost the
    // full-width colon, before its row was read again as one line.
    struct Case {
        int pt;
        QColor ink, ground;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {36, Qt::white, QColor(20, 30, 70), "请在2025年3月15日前提交报告"},
        {80, Qt::black, Qt::white, "请在2025年3月15日前提交报告"},
        {32, Qt::white, QColor(200, 30, 30), "请在2025年3月15日前提交报告"},
        {40, Qt::black, Qt::white, "人工智能识别文字"},
        {24, Qt::black, Qt::white, "会议纪要：第三季度销售增长"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pt) + " pt " + c.sentence);
        const QString sentence = QString::fromUtf8(c.sentence);
        const QString read = Read(standin::RenderTextLine(sentence, "WenQuanYi Micro Hei",
                                                          c.pt * 4 / 3, c.ink, c.ground));
        EXPECT_GE(ReadRight(sentence, read), 0.95) << read.toStdString();
    }
}

TEST(StandinSizes, TurnedBankCardGivesItsNumber) {
    Harness h;
    const std::string token = h.NewToken();
    for (const double angle : {-8.0, 6.0}) {
        SCOPED_TRACE(angle);
        const QByteArray jpeg = standin::JpegBytes(
            standin::Photograph(standin::RenderBankCard(), {angle, 0.5, 1.0, 5, {}, 8}), 72);
        const auto res = h.Recognize("bankcard", "image=" + ImageParam(jpeg.toStdString()), token);
        ASSERT_TRUE(res);
        EXPECT_EQ(JsonOf(res->body).value("result").toObject().value("bank_card_number").toString(),
                  QString::fromUtf8(standin::sample::kCardNumber.data(),
                                    static_cast<qsizetype>(standin::sample::kCardNumber.size())))
            << res->body;
    }
}

}  // namespace
}  // namespace standintest
