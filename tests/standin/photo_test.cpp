// Photos as phones take them, over HTTPS with the real engine: the page and the cards made
// into photos by code (turned a few degrees, light falling off toward a corner, slightly
// blurred, noisy, JPEG declaring 72 or 96 dpi) read as their clean renderings are.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTransform>
#include <algorithm>
#include <vector>

#include "StandinHarness.h"
#include "standin/pictures/PhotoPictures.h"
#include "standin/pictures/SamplePictures.h"

namespace standintest {
namespace {

namespace sample = standin::sample;
using standin::Camera;
using standin::Utf8;

QString WithoutBlanks(QString s) {
    return s.remove(' ');
}

// Characters to change, insert or drop to make a into b.
qsizetype EditDistance(const QString& a, const QString& b) {
    std::vector<qsizetype> row(static_cast<std::size_t>(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j) {
        row[static_cast<std::size_t>(j)] = j;
    }
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const auto at = static_cast<std::size_t>(j);
            const qsizetype up = row[at];
            row[at] = std::min({up + 1, row[at - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row.back();
}

std::string Jpeg(const QImage& subject, const Camera& camera, int dpi) {
    return standin::JpegBytes(standin::Photograph(subject, camera), dpi).toStdString();
}

class StandinPhotos : public ::testing::Test {
protected:
    QJsonObject Ask(std::string_view kind, const std::string& jpeg,
                    const std::string& options = "") {
        const auto res = h_.Recognize(kind, "image=" + ImageParam(jpeg) + options, token_);
        EXPECT_TRUE(res);
        return res ? JsonOf(res->body) : QJsonObject{};
    }
    static QString Field(const QJsonObject& answer, const char* name) {
        return answer.value("words_result")
            .toObject()
            .value(name)
            .toObject()
            .value("words")
            .toString();
    }

    Harness h_;
    std::string token_ = h_.NewToken();
};

TEST_F(StandinPhotos, PagesReadWhateverResolutionTheyDeclare) {
    const QByteArray phone = standin::PagePhotoJpeg(standin::PagePhoto::Phone);
    QImage turned;
    turned.loadFromData(phone);
    struct Case {
        const char* name;
        std::string jpeg;
        std::string options;
        int direction;  // -9: not asked for
    };
    const std::vector<Case> cases = {
        {"phone, 72 dpi", phone.toStdString(), "", -9},
        {"shrunk, 96 dpi", standin::PagePhotoJpeg(standin::PagePhoto::Shrunk).toStdString(), "",
         -9},
        {"phone, turned a quarter",
         standin::JpegBytes(turned.transformed(QTransform().rotate(90)), 72).toStdString(),
         "&detect_direction=true", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject a = Ask("general", c.jpeg, c.options);
        EXPECT_EQ(a.value("direction").toInt(-9), c.direction);
        QStringList read;
        for (const QString& line : WordsOf(a)) {
            read << WithoutBlanks(line);
        }
        // Every printed line is read as a line of its own, with one character at most
        // taken for another (a Chinese character printed 25 pixels high and blurred is
        // sometimes read as one like it) and blanks aside (the engine sometimes leaves one
        // out). The benchmark measures how many characters are read right.
        for (const std::string_view line : standin::kPageLines) {
            const QString printed = WithoutBlanks(Utf8(line));
            EXPECT_TRUE(
                std::any_of(read.begin(), read.end(),
                            [&](const QString& r) { return EditDistance(printed, r) <= 1; }))
                << line << "\n"
                << AllWords(a);
        }
    }
}

TEST_F(StandinPhotos, CardsAndPlatesReadTheirFields) {
    const QJsonObject front =
        Ask("idcard", Jpeg(standin::RenderIdCardFront(), {-3, 0.5, 1.0, 5, {}, 4}, 72),
            "&id_card_side=front");
    EXPECT_EQ(front.value("image_status").toString(), "normal");
    EXPECT_EQ(Field(front, "姓名"), Utf8(sample::kName));
    EXPECT_EQ(Field(front, "住址"), Utf8(sample::kAddress));
    EXPECT_EQ(Field(front, "公民身份号码"), Utf8(sample::kIdNumber));
    EXPECT_EQ(front.value("idcard_number_type").toInt(-1), 1);

    const QJsonObject back =
        Ask("idcard", Jpeg(standin::RenderIdCardBack(), {3, 0.5, 1.0, 5, {}, 5}, 96),
            "&id_card_side=back");
    EXPECT_EQ(back.value("image_status").toString(), "normal");
    EXPECT_EQ(Field(back, "签发机关"), Utf8(sample::kAuthority));
    EXPECT_EQ(Field(back, "签发日期"), Utf8(sample::kIssued));
    EXPECT_EQ(Field(back, "失效日期"), Utf8(sample::kExpires));

    const QJsonObject card =
        Ask("bankcard", Jpeg(standin::RenderBankCard(), {2, 0.5, 1.0, 5, {}, 6}, 72))
            .value("result")
            .toObject();
    EXPECT_EQ(card.value("bank_card_number").toString(), Utf8(sample::kCardNumber));
    EXPECT_EQ(card.value("valid_date").toString(), Utf8(sample::kValidDate));
    EXPECT_EQ(card.value("bank_name").toString(), Utf8(sample::kBankName));
    EXPECT_EQ(card.value("bank_card_type").toInt(-1), 1);  // 储蓄卡, printed small

    // New-energy plates: eight characters, white turning green or flat light green.
    for (const auto color : {standin::PlateColor::Green, standin::PlateColor::LightGreen}) {
        SCOPED_TRACE(static_cast<int>(color));
        const QJsonObject plate =
            Ask("license_plate",
                Jpeg(standin::RenderPlate("粤B·D12345", color), {-3, 0.5, 1.0, 5, {}, 7}, 72))
                .value("words_result")
                .toObject();
        EXPECT_EQ(plate.value("number").toString(), "粤BD12345");
        EXPECT_EQ(plate.value("color").toString(), "green");
    }
}

}  // namespace
}  // namespace standintest
