// The structured kinds over HTTPS with the real engine, on pictures rendered like the
// cards, plates and codes people photograph: clean, a little turned, in another font.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTransform>

#include "StandinHarness.h"
#include "standin/pictures/DemoPicture.h"
#include "standin/pictures/SamplePictures.h"

namespace standintest {
namespace {

using standin::Look;
using standin::Utf8;
namespace sample = standin::sample;

// Draws cards, plates and codes, sends them to the structured kinds and compares the fields of the
// answer with the sample constants. The looks defined here vary the same drawing, so one expected
// value serves for clean, turned and differently printed pictures. The fixture holds a harness and
// a token; Ask posts a picture and parses the answer, and Field digs one text out of it. Several
// tests end with a picture that lacks what the kind looks for.
const Look kClean{};
const Look kTilted{3};
const Look kOtherFont{-2, "WenQuanYi Micro Hei Mono", true};

struct Looked {
    const char* name;
    Look look;
};
// Tests pick entries by index (0 clean, 1 tilted, 2 other font), so the order matters. The looks
// are copied when the file's globals are set up in order, so they must be defined above.
const std::vector<Looked> kLooks = {
    {"clean", kClean}, {"tilted", kTilted}, {"other font", kOtherFont}};

class StandinStructured : public ::testing::Test {
protected:
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    // After a failed request the caller gets an empty object, and its own checks fail without a
    // crash.
    QJsonObject Ask(std::string_view kind, const QImage& picture, const std::string& options = "") {
        const auto res =
            h_.Recognize(kind, "image=" + ImageParam(PngOf(picture)) + options, token_);
        EXPECT_TRUE(res);
        return res ? JsonOf(res->body) : QJsonObject{};
    }
    // A missing member at any step turns into an empty value, so an absent field comes back as ""
    // like an empty one.
    static QString Field(const QJsonObject& answer, const char* name) {
        return answer.value("words_result")
            .toObject()
            .value(name)
            .toObject()
            .value("words")
            .toString();
    }

    Harness h_;
    // Must stay below h_: members are initialised in the order of their declaration, and the token
    // comes from the harness. The fixture is built anew for each test, so no test shares its token
    // with another.
    std::string token_ = h_.NewToken();
};

TEST_F(StandinStructured, IdCardFrontFieldsByTheirLabels) {
    for (const Looked& l : kLooks) {
        SCOPED_TRACE(l.name);
        const QJsonObject a = Ask("idcard", standin::RenderIdCardFront(l.look),
                                  "&id_card_side=front&detect_risk=true");
        EXPECT_EQ(a.value("image_status").toString(), "normal");
        EXPECT_EQ(a.value("risk_type").toString(), "normal");
        // The six fields are the ones compared below.
        EXPECT_EQ(a.value("words_result_num").toInt(), 6);
        EXPECT_EQ(Field(a, "姓名"), Utf8(sample::kName));
        EXPECT_EQ(Field(a, "性别"), Utf8(sample::kSex));
        EXPECT_EQ(Field(a, "民族"), Utf8(sample::kNation));
        EXPECT_EQ(Field(a, "出生"), Utf8(sample::kBirth));
        EXPECT_EQ(Field(a, "住址"), Utf8(sample::kAddress));
        EXPECT_EQ(Field(a, "公民身份号码"), Utf8(sample::kIdNumber));
        EXPECT_EQ(a.value("idcard_number_type").toInt(-1), 1);
        const QJsonObject box = a.value("words_result")
                                    .toObject()
                                    .value("姓名")
                                    .toObject()
                                    .value("location")
                                    .toObject();
        EXPECT_GT(box.value("width").toInt(), 0);
    }
}

TEST_F(StandinStructured, IdCardBackAndTheSideOrNoCardSent) {
    for (const Looked& l : {kLooks[0], kLooks[1]}) {
        SCOPED_TRACE(l.name);
        const QJsonObject a =
            Ask("idcard", standin::RenderIdCardBack(l.look), "&id_card_side=back");
        EXPECT_EQ(a.value("image_status").toString(), "normal");
        // risk_type belongs to the detect_risk option, which the front test sends and this one
        // does not.
        EXPECT_FALSE(a.contains("risk_type"));
        EXPECT_EQ(Field(a, "签发机关"), Utf8(sample::kAuthority));
        EXPECT_EQ(Field(a, "签发日期"), Utf8(sample::kIssued));
        EXPECT_EQ(Field(a, "失效日期"), Utf8(sample::kExpires));
    }
    // A back sent as a front is not an error answer: the status names the mistake and no name is
    // read.
    const QJsonObject reversed = Ask("idcard", standin::RenderIdCardBack(), "&id_card_side=front");
    EXPECT_EQ(reversed.value("image_status").toString(), "reversed_side");
    EXPECT_EQ(Field(reversed, "姓名"), "");
    // A picture without any card gets a status of its own, different from that of the wrong side.
    const QJsonObject none = Ask("idcard", standin::RenderDemoPicture(), "&id_card_side=back");
    EXPECT_EQ(none.value("image_status").toString(), "non_idcard");
}

TEST_F(StandinStructured, BankCardNumberAsPrintedWithDateBankAndKind) {
    struct Case {
        Looked looked;
        QString typeText;  // printed small at the card's bottom left
        int type;
    };
    // First the same card in all looks, then one case for each other text: the first and the third
    // wording both mean type 1, the second type 2, and a card with no such text gives 0.
    std::vector<Case> cases;
    for (const Looked& l : kLooks) {
        cases.push_back({l, "储蓄卡", 1});
    }
    cases.push_back({kLooks[1], "信用卡", 2});
    cases.push_back({kLooks[2], "借记卡", 1});
    cases.push_back({kLooks[0], "", 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.looked.name) + " " + c.typeText.toStdString());
        const QJsonObject r = Ask("bankcard", standin::RenderBankCard(c.looked.look, c.typeText))
                                  .value("result")
                                  .toObject();
        EXPECT_EQ(r.value("bank_card_number").toString(), Utf8(sample::kCardNumber));
        EXPECT_EQ(r.value("valid_date").toString(), Utf8(sample::kValidDate));
        EXPECT_EQ(r.value("bank_name").toString(), Utf8(sample::kBankName));
        // 0 is a real answer here, so a missing type has to read as -1 to be told apart.
        EXPECT_EQ(r.value("bank_card_type").toInt(-1), c.type);
        // The default "x" appears only if the member is missing, so holder_name must be present
        // and empty.
        EXPECT_EQ(r.value("holder_name").toString("x"), "");
    }
}

TEST_F(StandinStructured, LicensePlateNumberColourAndOutline) {
    struct Case {
        QString printed;
        standin::PlateColor color;
        Look look;
        QString number;
        QString colorName;
    };
    // The dot printed after the second character is left out of the number. The green plate has
    // one character more than the others, eight against seven.
    const std::vector<Case> cases = {
        {"京A·12345", standin::PlateColor::Blue, kClean, "京A12345", "blue"},
        {"粤B·6K789", standin::PlateColor::Yellow, kTilted, "粤B6K789", "yellow"},
        {"浙A·D12345", standin::PlateColor::Green, kOtherFont, "浙AD12345", "green"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number.toStdString());
        const QImage picture = standin::RenderPlate(c.printed, c.color, c.look);
        const QJsonObject w = Ask("license_plate", picture).value("words_result").toObject();
        EXPECT_EQ(w.value("number").toString(), c.number);
        EXPECT_EQ(w.value("color").toString(), c.colorName);
        // One probability for each character of the number. size() counts UTF-16 units, and each
        // character used here takes exactly one.
        EXPECT_EQ(w.value("probability").toArray().size(), c.number.size());
        const QJsonArray corners = w.value("vertexes_location").toArray();
        // The corners are indexed below, so a wrong count has to end the test. Corner 1 lies to
        // the right of corner 0, and corner 3 below it.
        ASSERT_EQ(corners.size(), 4);
        // The outline holds the plate (700 x 220 on the picture), not just its letters.
        const int width =
            corners[1].toObject().value("x").toInt() - corners[0].toObject().value("x").toInt();
        const int height =
            corners[3].toObject().value("y").toInt() - corners[0].toObject().value("y").toInt();
        // Well under the drawn 700 by 220, so a tilted or slightly narrow outline still passes.
        EXPECT_GT(width, 550);
        EXPECT_GT(height, 150);
    }
    const QJsonObject many =
        Ask("license_plate", standin::RenderPlate("京A·12345", standin::PlateColor::Blue),
            "&multi_detect=true");
    // With multi_detect the result is an array even for a single plate; without it, it is an
    // object, as read above.
    ASSERT_TRUE(many.value("words_result").isArray());
    EXPECT_EQ(many.value("words_result").toArray().size(), 1);
    const QJsonObject none = Ask("license_plate", standin::RenderDemoPicture());
    // A picture without a plate is answered with an error, unlike the kind for codes, which
    // answers with a count of 0.
    EXPECT_EQ(none.value("error_code").toInt(), 282102);
    EXPECT_EQ(none.value("error_msg").toString(), "target detect error");
}

TEST_F(StandinStructured, QrCodesAndBarcodesDecoded) {
    for (const Looked& l : {kLooks[0], kLooks[1]}) {
        SCOPED_TRACE(l.name);
        const QJsonObject a = Ask("qrcode", standin::RenderCodes(l.look));
        QStringList found;
        for (const QJsonValue& code : a.value("codes_result").toArray()) {
            const QJsonArray text = code.toObject().value("text").toArray();
            // A code without text becomes its type and a blank, which fails the comparison instead
            // of indexing an empty array.
            found << code.toObject().value("type").toString() + " " +
                         (text.isEmpty() ? "" : text[0].toString());
        }
        // The order of the codes in the answer is left open, so the found ones are sorted to match
        // the expected list, which is written in alphabetical order.
        found.sort();
        const QStringList expected = {"CODE_128 " + Utf8(sample::kCode128Text),
                                      "EAN_13 " + Utf8(sample::kEan13Text),
                                      "QR_CODE " + Utf8(sample::kQrText)};
        EXPECT_EQ(found, expected);
        EXPECT_EQ(a.value("codes_result_num").toInt(), 3);
    }
    const QJsonObject none = Ask("qrcode", standin::RenderDemoPicture());
    // The default of -1 tells a missing count from a real 0.
    EXPECT_EQ(none.value("codes_result_num").toInt(-1), 0);
    EXPECT_TRUE(none.value("codes_result").toArray().isEmpty());
}

TEST_F(StandinStructured, VinReadAsOneLineAndTextLinesAsTheEngineGivesThem) {
    const QImage vin = standin::RenderTextPicture({"车架号 VIN", "1M8GDM9AXKP042788"}, 44);
    // The same picture upright and turned by 2 degrees must give the same number.
    for (const QImage& picture :
         {vin, vin.transformed(QTransform().rotate(2), Qt::SmoothTransformation)}) {
        const QJsonObject a = Ask("vin_code", picture);
        // The whole list is compared, so the label line above the number must not appear in the
        // answer.
        EXPECT_EQ(WordsOf(a), QStringList{"1M8GDM9AXKP042788"});
        EXPECT_TRUE(a.value("words_result").toArray()[0].toObject().contains("location"));
    }
    const QJsonObject text =
        Ask("general_basic", standin::RenderTextPicture({"会议时间：2024年3月5日"}, 48));
    // The engine reads the full-width colon as ":" and puts a blank after it; it puts none
    // between digits and Chinese characters, and neither does the answer.
    ASSERT_EQ(WordsOf(text).size(), 1);
    // Only the end is compared, which leaves the colon and the blank after it open. A blank set
    // inside the date, as in "2024 年3月5日", fails.
    EXPECT_TRUE(WordsOf(text)[0].endsWith("2024年3月5日")) << AllWords(text);
}

}  // namespace
}  // namespace standintest
