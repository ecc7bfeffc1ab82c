// Request bodies and input checks for every entry of the request list.

#include <gtest/gtest.h>

#include <string>

#include "recognition/RequestBody.h"

namespace {

// Every input given: a picture, a URL with characters that need encoding, every list
// chosen and every check box ticked.
pv::RunInputs Everything() {
    pv::RunInputs in;
    in.imagePath = "/pictures/a.png";
    in.imageParam = "PIC%2B%3D";
    in.url = "  http://x.test/a b&c=d+é  ";
    in.languageType = "ENG";
    in.idCardSide = "反面";
    in.vehicleLicenseSide = "副页";
    in.detectDirection = in.detectLanguage = in.probability = in.accuracy = true;
    in.recognizeGranularity = in.vertexesLocation = in.detectRisk = in.wordsType = true;
    in.unifiedValidPeriod = in.multiDetect = in.rkvBusiness = in.location = true;
    return in;
}

const std::string P = "PIC%2B%3D";
const std::string U = "http%3A%2F%2Fx.test%2Fa+b%26c%3Dd%2B%C3%A9";

TEST(RequestBody, EveryEntryWithEveryInputGiven) {
    const std::string imageOnly = "image=" + P;
    const std::string receipt = "image=" + P +
                                "&recognize_granularity=small&probability=true&accuracy=normal"
                                "&detect_direction=true";
    const std::string expected[34] = {
        "image=" + P + "&url=" + U +
            "&language_type=ENG&detect_direction=true&detect_language=true&probability=true",
        "image=" + P + "&detect_direction=true&probability=true",
        "image=" + P + "&url=" + U +
            "&recognize_granularity=small&language_type=ENG&detect_direction=true"
            "&detect_language=true&vertexes_location=true&probability=true",
        "image=" + P +
            "&recognize_granularity=small&detect_direction=true&vertexes_location=true"
            "&probability=true",
        "image=" + P + "&recognize_granularity=small&words_type=number",
        "image=" + P + "&id_card_side=back&detect_direction=true&detect_risk=true",
        imageOnly,
        "image=" + P + "&detect_direction=true&accuracy=high",
        imageOnly,
        imageOnly,
        imageOnly,
        imageOnly,
        imageOnly,
        imageOnly,
        receipt,
        imageOnly,
        receipt,
        "image=" + P + "&accuracy=high",
        imageOnly,
        imageOnly,
        imageOnly,
        "image=" + P + "&detect_direction=true&unified_valid_period=true",
        "image=" + P + "&detect_direction=true&accuracy=normal&vehicle_license_side=back",
        "image=" + P + "&multi_detect=true",
        imageOnly,
        imageOnly,
        imageOnly,
        imageOnly,
        "image=" + P + "&recognize_granularity=small&detect_direction=true",
        "image=" + P + "&url=" + U + "&detect_direction=true&detect_language=true",
        "image=" + P + "&recognize_granularity=small",
        "image=" + P + "&rkv_business=true",
        "image=" + P + "&location=true",
        "&image=" + P,
    };
    const auto kinds = pv::RequestKinds();
    ASSERT_EQ(kinds.size(), 34u);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(pv::BuildBody(kinds[i], Everything()), expected[i])
            << i << " " << kinds[i].displayName;
        EXPECT_EQ(pv::CheckInputs(kinds[i], Everything()), pv::InputCheck::Ok) << i;
    }
}

const pv::RequestKind& Kind(std::string_view name) {
    const pv::RequestKind* kind = pv::FindRequestKind(name);
    EXPECT_NE(kind, nullptr) << name;
    return *kind;
}

TEST(RequestBody, ExamplesAndConditionalPieces) {
    pv::RunInputs in;
    in.imagePath = "a.png";
    in.imageParam = "P";
    in.languageType = "CHN_ENG";
    in.probability = true;
    EXPECT_EQ(pv::BuildBody(Kind("通用文字识别"), in),
              "image=P&language_type=CHN_ENG&probability=true");

    pv::RunInputs urlOnly;
    urlOnly.url = "http://x.test/p.jpg";
    EXPECT_EQ(pv::BuildBody(Kind("通用文字识别"), urlOnly), "url=http%3A%2F%2Fx.test%2Fp.jpg");

    pv::RunInputs card;
    card.imagePath = "a.png";
    card.imageParam = "P";
    card.idCardSide = "反面";
    card.detectRisk = true;
    EXPECT_EQ(pv::BuildBody(Kind("身份证识别"), card),
              "image=P&id_card_side=back&detect_risk=true");
    card.idCardSide = " 正面 ";
    card.detectRisk = false;
    EXPECT_EQ(pv::BuildBody(Kind("身份证识别"), card), "image=P&id_card_side=front");

    EXPECT_EQ(pv::BuildBody(Kind("银行卡识别"), card), "image=P");
    EXPECT_EQ(pv::BuildBody(Kind("行程单识别"), card), "&image=P");

    // No vehicle side chosen: no pair; a hidden-but-ticked box is not in this kind's row.
    pv::RunInputs vehicle;
    vehicle.imagePath = "a.png";
    vehicle.imageParam = "P";
    vehicle.location = true;
    EXPECT_EQ(pv::BuildBody(Kind("行驶证识别"), vehicle), "image=P");
    vehicle.vehicleLicenseSide = "正页";
    EXPECT_EQ(pv::BuildBody(Kind("行驶证识别"), vehicle), "image=P&vehicle_license_side=front");

    // A picture whose parameter is empty (an empty file) still sends "image=".
    pv::RunInputs empty;
    empty.imagePath = "empty.png";
    EXPECT_EQ(pv::BuildBody(Kind("通用文字识别（高精度版）"), empty), "image=");
}

TEST(RequestBody, InputChecksInOrder) {
    struct Case {
        std::string_view kind;
        std::string imagePath, url, side;
        pv::InputCheck result;
    };
    const Case cases[] = {
        {"通用文字识别", "", "", "", pv::InputCheck::NoPictureOrUrl},
        {"通用文字识别", " \t", " ", "", pv::InputCheck::NoPictureOrUrl},
        {"通用文字识别", "", "http://x", "", pv::InputCheck::Ok},
        {"网络图片文字识别", "", "u", "", pv::InputCheck::Ok},
        {"通用文字识别（高精度版）", "", "http://x", "", pv::InputCheck::NoPicture},
        {"身份证识别", "", "", "", pv::InputCheck::NoPicture},
        {"身份证识别", "a.png", "", "", pv::InputCheck::NoIdCardSide},
        {"身份证识别", "a.png", "", "正面", pv::InputCheck::Ok},
        {"行程单识别", "", "", "", pv::InputCheck::NoPicture},
    };
    for (const Case& c : cases) {
        pv::RunInputs in;
        in.imagePath = c.imagePath;
        in.url = c.url;
        in.idCardSide = c.side;
        EXPECT_EQ(pv::CheckInputs(Kind(c.kind), in), c.result) << c.kind << " " << c.imagePath;
    }
}

}  // namespace
