// Recognition over HTTPS with the real engine: the words of a rendered picture per kind,
// the fields that each option adds, and pictures turned or given by URL.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <algorithm>
#include <functional>
#include <regex>
#include <set>

#include "StandinHarness.h"

namespace standintest {
namespace {

// Sends rendered pictures to the recognition service through a Harness and checks the JSON that
// comes back. Each test makes one harness and one token, then walks a table of cases, building a
// form body from an image or url parameter plus options. Where the order of fields matters the raw
// text is matched, since a QJsonObject does not keep that order; values are read from the parsed
// object. The two lines here are the ones the demo picture is expected to yield.
const std::string kChinese = "欢迎使用文字识别";
const std::string kEnglish = "Hello Pellavine OCR";

// The empty check comes first because all_of is true for no characters, and an empty line must not
// pass as digits.
bool IsDigitsAndBlanks(const QString& s) {
    return !s.isEmpty() &&
           std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit() || c == ' '; });
}

// isDouble is asked before any value is read, because toInt gives 0 for a missing member and would
// hide an absent left or top. A value that is no object becomes an empty one and fails here too.
// Only the size must be positive: 0 is a valid position at the picture's edge.
void ExpectBox(const QJsonValue& value) {
    const QJsonObject box = value.toObject();
    for (const char* key : {"left", "top", "width", "height"}) {
        EXPECT_TRUE(box.value(key).isDouble()) << key;
    }
    EXPECT_GT(box.value("width").toInt(), 0);
    EXPECT_GT(box.value("height").toInt(), 0);
}

TEST(StandinRecognition, ReturnsTheWordsOfTheRenderedPicturePerKind) {
    struct Case {
        std::string kind;
        std::string body;  // after the image
        bool placed;
        bool digitsOnly;
    };
    // placed tells whether each line must carry a location, digitsOnly whether every line may hold
    // nothing but digits and blanks. The general kinds have to return both the Chinese and the
    // English line of the same picture.
    const std::vector<Case> cases = {
        {"general_basic", "", false, false},
        {"general", "&language_type=CHN_ENG", true, false},
        {"accurate", "", true, false},
        {"numbers", "", true, true},
        {"handwriting", "&words_type=number", true, true},
        {"passport", "", true, false},
        {"webimage", "", false, false},
    };
    Harness h;
    const std::string token = h.NewToken();
    const std::string image = "image=" + ImageParam(DemoPng());
    std::set<std::string> logIds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto res = h.Recognize(c.kind, image + c.body, token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json;charset=utf-8");
        EXPECT_FALSE(res->get_header_value("Date").empty());
        std::smatch m;
        // Matched on the raw text, because log_id must be the first member and a bare number of
        // exactly 19 digits. Read as a double, a number that long would lose its last digits.
        ASSERT_TRUE(std::regex_search(res->body, m, std::regex(R"(^\{"log_id":(\d{19}),)")))
            << res->body;
        // The match points into res->body, so the id is copied into the set while the response is
        // still alive.
        logIds.insert(m[1]);

        const QJsonObject answer = JsonOf(res->body);
        const QStringList words = WordsOf(answer);
        // The stated count must agree with the array, so a line dropped from only one of them
        // shows up here.
        EXPECT_EQ(answer.value("words_result_num").toInt(), words.size());
        if (c.digitsOnly) {
            EXPECT_TRUE(words.contains("2024 0815 360")) << AllWords(answer);
            for (const QString& line : words) {
                EXPECT_TRUE(IsDigitsAndBlanks(line)) << line.toStdString();
            }
        } else {
            EXPECT_TRUE(words.contains(QString::fromStdString(kChinese))) << AllWords(answer);
            EXPECT_TRUE(words.contains(QString::fromStdString(kEnglish))) << AllWords(answer);
        }
        for (const QJsonValue& line : answer.value("words_result").toArray()) {
            // An equality, so that a location on a kind that should give none fails just as a
            // missing one does.
            EXPECT_EQ(line.toObject().contains("location"), c.placed);
            if (c.placed) {
                ExpectBox(line.toObject().value("location"));
            }
        }
    }
    // Equal ids collapse in the set: seven cases must leave seven entries, and a repeated id
    // leaves fewer.
    EXPECT_EQ(logIds.size(), cases.size());
}

TEST(StandinRecognition, EachOptionAddsItsFields) {
    using Check = std::function<void(const std::string& raw, const QJsonObject& answer)>;
    // Some checks below hold a reference to this lambda, so it must stay alive as long as the
    // cases do.
    const auto lines = [](const QJsonObject& answer) {
        return answer.value("words_result").toArray();
    };
    struct Case {
        std::string options;
        Check check;
    };
    const std::vector<Case> cases = {
        {"&detect_direction=true",
         [](const std::string& raw, const QJsonObject&) {
             // Anchored at the start, so direction has to stand directly between log_id and
             // words_result_num, and language cannot slip in beside it.
             EXPECT_TRUE(std::regex_search(
                 raw, std::regex(R"(^\{"log_id":\d+,"direction":0,"words_result_num")")));
         }},
        {"&detect_language=true",
         [](const std::string& raw, const QJsonObject&) {
             EXPECT_TRUE(std::regex_search(
                 raw, std::regex(R"(^\{"log_id":\d+,"language":3,"words_result_num")")));
         }},
        {"&detect_language=true&detect_direction=true&language_type=ENG",
         [](const std::string& raw, const QJsonObject&) {
             // direction comes before language in the answer, although the request names them the
             // other way round. Any single digit is accepted for the language here.
             EXPECT_TRUE(std::regex_search(
                 raw,
                 std::regex(R"(^\{"log_id":\d+,"direction":0,"language":\d,"words_result_num")")));
         }},
        {"&detect_direction=false&detect_language=false&probability=false&vertexes_location=false&"
         "recognize_granularity=big",
         [&](const std::string& raw, const QJsonObject& answer) {
             // An option sent as false must leave no trace in the answer, so the whole raw body is
             // searched and not just the top level.
             EXPECT_EQ(raw.find("direction"), std::string::npos);
             EXPECT_EQ(raw.find("language"), std::string::npos);
             for (const QJsonValue& line : lines(answer)) {
                 // keys() returns the names sorted, so the expected list is alphabetical. An extra
                 // member such as chars or probability makes the lists differ.
                 EXPECT_EQ(line.toObject().keys(), QStringList({"location", "words"}));
             }
         }},
        {"&probability=true",
         [&](const std::string&, const QJsonObject& answer) {
             for (const QJsonValue& line : lines(answer)) {
                 const QJsonObject p = line.toObject().value("probability").toObject();
                 const double average = p.value("average").toDouble(-1);
                 const double min = p.value("min").toDouble(-1);
                 // A missing number reads as -1 and breaks the first comparison, so this line
                 // checks presence as well as order and range.
                 EXPECT_TRUE(0 <= min && min <= average && average <= 1) << min << " " << average;
                 EXPECT_GE(p.value("variance").toDouble(-1), 0);
             }
         }},
        {"&recognize_granularity=small",
         [&](const std::string&, const QJsonObject& answer) {
             // Without this, an answer with no lines would pass, as the loop would check nothing.
             // Inside a lambda ASSERT leaves only the lambda; the test goes on with the next case.
             ASSERT_FALSE(lines(answer).isEmpty());
             for (const QJsonValue& line : lines(answer)) {
                 QString joined;
                 for (const QJsonValue& ch : line.toObject().value("chars").toArray()) {
                     joined += ch.toObject().value("char").toString();
                     ExpectBox(ch.toObject().value("location"));
                 }
                 // The single characters come without blanks, so the line's blanks are taken out
                 // first: "Hello Pellavine OCR" must be spelled by its chars as
                 // "HelloPellavineOCR".
                 EXPECT_EQ(joined, line.toObject().value("words").toString().remove(' '));
             }
         }},
        {"&vertexes_location=true",
         [&](const std::string&, const QJsonObject& answer) {
             for (const QJsonValue& line : lines(answer)) {
                 const QJsonObject box = line.toObject().value("location").toObject();
                 const int l = box.value("left").toInt(), t = box.value("top").toInt();
                 const int r = l + box.value("width").toInt(), b = t + box.value("height").toInt();
                 QList<QPair<int, int>> corners;
                 for (const QJsonValue& v : line.toObject().value("vertexes_location").toArray()) {
                     corners << qMakePair(v.toObject().value("x").toInt(),
                                          v.toObject().value("y").toInt());
                 }
                 // Clockwise from the top left. A box with left 10, top 20, width 100 and height
                 // 30 must give (10,20), (110,20), (110,50), (10,50).
                 const QList<QPair<int, int>> expected = {{l, t}, {r, t}, {r, b}, {l, b}};
                 EXPECT_EQ(corners, expected);
             }
         }},
        {"&language_type=ENG",
         [](const std::string&, const QJsonObject& answer) {
             EXPECT_TRUE(WordsOf(answer).contains(QString::fromStdString(kEnglish)));
         }},
    };
    Harness h;
    const std::string token = h.NewToken();
    const std::string image = "image=" + ImageParam(DemoPng());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const auto res = h.Recognize("general", image + c.options, token);
        ASSERT_TRUE(res);
        const QJsonObject answer = JsonOf(res->body);
        ASSERT_FALSE(answer.contains("error_code")) << res->body;
        c.check(res->body, answer);
    }
}

TEST(StandinRecognition, TurnedPicturesAreReportedAndReadUpright) {
    struct Case {
        int clockwiseQuarters;
        int direction;
    };
    // The turn of the picture and the reported direction add up to four quarters: 1 + 3, 2 + 2, 3
    // + 1. A picture turned once clockwise is therefore reported as 3, and an upright one as 0, as
    // in the options test.
    const std::vector<Case> cases = {{1, 3}, {2, 2}, {3, 1}};
    Harness h;
    const std::string token = h.NewToken();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clockwiseQuarters);
        const auto res = h.Recognize(
            "general_basic",
            "image=" + ImageParam(TurnedDemoPng(c.clockwiseQuarters)) + "&detect_direction=true",
            token);
        ASSERT_TRUE(res);
        const QJsonObject answer = JsonOf(res->body);
        // With -9 as the default, a missing direction is plain in the failure message; 0 would
        // look like an upright picture.
        EXPECT_EQ(answer.value("direction").toInt(-9), c.direction);
        EXPECT_TRUE(WordsOf(answer).contains(QString::fromStdString(kEnglish))) << res->body;
    }
}

TEST(StandinRecognition, ReadsPicturesGivenByUrlAndPrefersTheImage) {
    // Declared before the harness, so it is destroyed after it and can serve pictures for as long
    // as the service runs.
    PictureServer pictures;
    Harness h;
    const std::string token = h.NewToken();
    struct Case {
        const char* name;
        std::string body;
    };
    // In the second case the answer must come from the image, and the ftp address beside it must
    // not turn the request into an error. The third leaves "+" as it is, which form decoding turns
    // into a blank.
    const std::vector<Case> cases = {
        {"url alone", "url=" + pictures.Url("/demo.png")},
        {"image and a bad url", "image=" + ImageParam(DemoPng()) + "&url=ftp://nowhere/x.png"},
        // Clients that leave "+" unencoded send blanks inside the Base64 text.
        {"image with blanks for plus signs", "image=" + QByteArray::fromStdString(DemoPng())
                                                            .toBase64()
                                                            .replace('/', "%2F")
                                                            .replace('=', "%3D")
                                                            .toStdString()},
    };
    // The third case proves something only if the encoded picture really holds a plus sign.
    ASSERT_TRUE(QByteArray::fromStdString(DemoPng()).toBase64().contains('+'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = h.Recognize("general_basic", c.body, token);
        ASSERT_TRUE(res);
        EXPECT_TRUE(WordsOf(JsonOf(res->body)).contains(QString::fromStdString(kEnglish)))
            << res->body;
    }
}

}  // namespace
}  // namespace standintest
