// The readings of the structured kinds over recognised lines, without the engine: check
// characters, and which fields come out of which lines.

#include <gtest/gtest.h>

#include "standin/readings/BankCard.h"
#include "standin/readings/IdCard.h"
#include "standin/readings/LicensePlate.h"
#include "standin/readings/Lines.h"
#include "standin/readings/Vin.h"

namespace standin {
namespace {

// A recognised line: one glyph per character at left + 30 px per character, a blank
// starting a word; wider gaps with "  ".
Line L(std::string_view text, int top, int left = 0) {
    Line line;
    bool wordStart = true;
    // x moves on by 30 for a blank as well, which is how a double blank becomes a wider gap
    // between glyphs.
    int x = left;
    for (const char32_t c : CodePoints(text)) {
        if (c == ' ') {
            wordStart = true;
            x += 30;
            continue;
        }
        std::string s;
        if (c < 0x80) {
            s = static_cast<char>(c);
        } else if (c < 0x800) {
            s = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            // Three UTF-8 bytes reach up to U+FFFF, so texts passed to L must stay within that
            // range. For 京, U+4EAC, the bytes are E4 BA AC: the top 4 bits, the middle 6 and the
            // low 6.
            s = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
        }
        // A width of 24 in a step of 30 leaves 6 px between neighbours within a word, and 36 px
        // across one blank.
        line.glyphs.push_back(Glyph{s, Box{x, top, 24, 30}, 0.9f, wordStart});
        line.words += s;
        wordStart = false;
        x += 30;
    }
    // The words hold the blanks of the text, while the glyphs carry them as word starts and gaps.
    line.words = std::string(text);
    // The width counts the full step of the last character, so the box ends 6 px beyond the last
    // glyph.
    line.box = Box{left, top, x - left, 30};
    return line;
}

TEST(StandinReadings, CheckCharacters) {
    struct Case {
        std::string text;
        bool id, luhn, vin;
    };
    // The last character decides most pairs. The weighted sum of 44030619851112402 is 249, and 249
    // mod 11 = 7 calls for check digit 5, so the same number ending in X fails. The Luhn sum of
    // 6222021234567890128 is 80, a multiple of 10; ending in 7 it is 79 and fails. The last VIN is
    // one character short.
    const std::vector<Case> cases = {
        {"110101199003071233", true, false, false},  {"110101199003071234", false, false, false},
        {"44030619851112402X", false, false, false}, {"440306198511124025", true, false, false},
        {"6222021234567890128", false, true, false}, {"6222021234567890127", false, false, false},
        {"1M8GDM9AXKP042788", false, false, true},   // North American: check digit X holds
        {"1M8GDM9A1KP042788", false, false, false},  // and a wrong one is refused
        {"LSVAU2180N2183294", false, false, true},   // elsewhere no check digit
        {"LSVAU2180N218329O", false, false, false},  // O is never in a VIN
        {"LSVAU2180N218329", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each text goes through the three checks, so a number good for one kind must also be
        // refused by the others.
        EXPECT_EQ(IdNumberValid(c.text), c.id);
        EXPECT_EQ(LuhnValid(c.text), c.luhn);
        EXPECT_EQ(VinValid(c.text), c.vin);
    }
}

std::string FieldOf(const IdCardReading& r, const std::string& name) {
    for (const auto& [key, value] : r.fields) {
        if (key == name) {
            return value.words;
        }
    }
    // A marker rather than an empty string, because a field that is present but was not read has
    // empty words, and cases below expect exactly that.
    return "<missing>";
}

TEST(StandinReadings, IdCardFieldsSameLineOrNext) {
    // Labels and values read as separate pieces of one row, values below their labels,
    // an address over two lines, and a number without its label.
    const std::vector<Line> front = MergeRows({
        L("姓 名", 0),
        L("张伟明", 2, 200),
        L("性 别", 50),
        L("女", 50, 200),
        L("民 族", 50, 330),
        L("回", 50, 470),
        L("出 生", 100),
        L("1985 年 11 月 12 日", 100, 200),
        L("住址：", 150),
        L("广东省深圳市南山区", 200),
        L("科技园1号", 250),
        L("440306198511124025", 350, 200),
    });
    // MergeRows has to put the name at top 2 into the row of its label at top 0. The row at 50
    // holds two labels, so the value 女 must end where 民族 begins, and the address must not run on
    // into the number at 350.
    const IdCardReading r = ReadIdCard(front, false);
    EXPECT_EQ(r.imageStatus, "normal");
    EXPECT_EQ(FieldOf(r, "姓名"), "张伟明");
    EXPECT_EQ(FieldOf(r, "性别"), "女");
    EXPECT_EQ(FieldOf(r, "民族"), "回");
    // The date comes out as eight digits, whatever blanks and characters stood between its parts.
    EXPECT_EQ(FieldOf(r, "出生"), "19851112");
    EXPECT_EQ(FieldOf(r, "住址"), "广东省深圳市南山区科技园1号");
    EXPECT_EQ(FieldOf(r, "公民身份号码"), "440306198511124025");
    EXPECT_TRUE(r.numberValid);

    struct Case {
        const char* name;
        std::vector<Line> lines;
        bool back;
        std::string status;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    // A card of the wrong side still lists the fields of the side asked for, with empty words. In
    // the last case the number fills the gaps: its digits 7 to 14 are 19851112, and its 17th
    // digit, 2, is even, which gives 女. A date that is not in the calendar, such as 30 February,
    // leaves the field empty.
    const std::vector<Case> cases = {
        {"back",
         {L("签发机关 北京市公安局", 0), L("有效期限 2015.03.05-长期", 50)},
         true,
         "normal",
         {{"签发机关", "北京市公安局"}, {"签发日期", "20150305"}, {"失效日期", "长期"}}},
        {"back with a date range",
         {L("签发机关", 0), L("上海市公安局", 40), L("有效期限 20200101-20400101", 90)},
         true,
         "normal",
         {{"签发日期", "20200101"}, {"失效日期", "20400101"}}},
        {"back sent for the front",
         {L("签发机关 北京市公安局", 0)},
         false,
         "reversed_side",
         {{"姓名", ""}}},
        {"front sent for the back", {L("姓名 张三", 0)}, true, "reversed_side", {{"签发机关", ""}}},
        {"no card", {L("Hello", 0)}, false, "non_idcard", {{"公民身份号码", ""}}},
        {"an impossible birth date", {L("出生 1990年2月30日", 0)}, false, "normal", {{"出生", ""}}},
        {"sex and birth from the number",
         {L("姓名 张三", 0), L("性别", 40), L("公民身份号码 440306198511124025", 80)},
         false,
         "normal",
         {{"性别", "女"}, {"出生", "19851112"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IdCardReading got = ReadIdCard(c.lines, c.back);
        EXPECT_EQ(got.imageStatus, c.status);
        // The field count depends on the side asked for and not on what was read, so it holds for
        // the failing statuses too.
        EXPECT_EQ(got.fields.size(), c.back ? 3u : 6u);
        for (const auto& [name, words] : c.fields) {
            EXPECT_EQ(FieldOf(got, name), words) << name;
        }
    }
}

TEST(StandinReadings, BankCardNumberDateAndBank) {
    struct Case {
        const char* name;
        std::vector<Line> lines;
        BankCardReading expected;
    };
    // A number keeps its printed blanks but has to pass the Luhn check, otherwise it is empty.
    // Dates are month/year: 13/30 has no such month, so 01/20 remains, and of 03/21 and 11/31 the
    // later one is taken. 储蓄卡 and 借记卡 give type 1, 信用卡 and 贷记卡 give 2; where a case leaves the
    // type out, the default of BankCardReading is expected.
    const std::vector<Case> cases = {
        {"groups as printed, a debit card",
         {L("中国工商银行 ICBC", 0), L("6222 0212 3456 7890 128", 100), L("VALID THRU 09/29", 150),
          L("储 蓄 卡", 200)},
         {"6222 0212 3456 7890 128", "09/29", "中国工商银行", 1}},
        {"a number that fails the check, dates and month 13",
         {L("6222 0212 3456 7890 127", 0), L("01/20 13/30", 50)},
         {"", "01/20", ""}},
        {"text beside the number, the later of two dates",
         {L("No 6217 0012 3456 7890 122 x", 0), L("03/21 11/31", 50), L("招商银行 信用卡", 80)},
         {"6217 0012 3456 7890 122", "11/31", "招商银行", 2}},
        {"借记卡", {L("借记卡", 0)}, {"", "", "", 1}},
        {"贷记卡", {L("贷记卡", 0)}, {"", "", "", 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BankCardReading r = ReadBankCard(c.lines);
        EXPECT_EQ(r.number, c.expected.number);
        EXPECT_EQ(r.validDate, c.expected.validDate);
        EXPECT_EQ(r.bankName, c.expected.bankName);
        EXPECT_EQ(r.type, c.expected.type);
    }
}

// The lower part of a card is read again only when a number but no kind was read: below the
// number, holding its bottom-left corner, where cards print 储蓄卡 small.
TEST(StandinReadings, CardKindLookedForBelowTheNumber) {
    // Only the glyphs are passed on, so the regions have to be worked out from glyph texts and
    // boxes; the words and box of a Line are lost here.
    const auto page = [](const std::vector<Line>& lines) {
        PageText p;
        for (const Line& l : lines) {
            p.lines.push_back(l.glyphs);
        }
        return p;
    };
    const Line number = L("6222 0212 3456 7890 128", 400, 100);
    const std::vector<Box> regions = CardTypeRegions(
        page({L("中国工商银行", 100, 100), number, L("VALID THRU 09/29", 480, 400)}));
    ASSERT_EQ(regions.size(), 1u);
    const Box& r = regions[0];
    // Where the small print would be: from (100, 530) to (190, 566). The region must therefore
    // start at 430 or lower, reach down to at least 566 and span 100 to 790; its exact margins are
    // left open.
    const Box kind{number.box.left, number.box.top + number.box.height + 100, 90, 36};
    EXPECT_GE(r.top, number.box.top + number.box.height);
    EXPECT_LE(r.left, kind.left);
    EXPECT_GE(r.left + r.width, number.box.left + number.box.width);
    EXPECT_GE(r.top + r.height, kind.top + kind.height);

    EXPECT_TRUE(CardTypeRegions(page({number, L("信用卡", 500, 100)})).empty());
    EXPECT_TRUE(CardTypeRegions(page({L("VALID THRU 09/29", 480, 400)})).empty());
}

TEST(StandinReadings, PlatesAndVins) {
    struct Case {
        std::vector<Line> lines;
        std::vector<std::string> plates;
        std::string vin;  // empty: none
    };
    // A plate needs its province character, then a letter, then enough characters: 京1, a bare
    // A12345 and 京A123 each miss one of these. The dot is dropped, and one line may hold two
    // plates. A VIN may be split by a blank, follow its label on the next line or be in lower
    // case; it is returned joined and in capitals.
    const std::vector<Case> cases = {
        {{L("京A·12345", 0)}, {"京A12345"}, ""},
        {{L("浙 A D1234O", 0)}, {"浙AD12340"}, ""},  // blanks dropped, O read as 0
        {{L("京1·12345", 0), L("A12345", 50), L("京A123", 90)}, {}, ""},
        {{L("粤B·6K789 沪C·12345", 0)}, {"粤B6K789", "沪C12345"}, ""},
        {{L("VIN 1M8GDM9AXKP042788", 0)}, {}, "1M8GDM9AXKP042788"},
        {{L("LSVAU2180 N2183294", 0)}, {}, "LSVAU2180N2183294"},  // words joined to 17
        {{L("1M8GDM9A1KP042788", 0)}, {}, ""},                    // its check digit fails
        {{L("VIN:", 0), L("lsvau2180n2183294", 50)}, {}, "LSVAU2180N2183294"},
    };
    for (const Case& c : cases) {
        // The trace reads the first line, so a case needs at least one.
        SCOPED_TRACE(c.lines[0].words);
        std::vector<std::string> plates;
        for (const Plate& p : FindPlates(c.lines)) {
            plates.push_back(p.number);
            // Counted in code points, since 京A12345 has 7 characters but 9 bytes. The glyphs must
            // match the cleaned number one to one, so the glyph of a dropped dot has to go as
            // well.
            EXPECT_EQ(CodePoints(p.number).size(), p.chars.glyphs.size());
        }
        EXPECT_EQ(plates, c.plates);
        const auto vin = FindVin(c.lines);
        EXPECT_EQ(vin ? vin->words : "", c.vin);
    }
}

TEST(StandinReadings, PlateColourAndOutlineFromThePixels) {
    // A 300 x 100 plate of colour at (50, 50) on grey, white characters 60 high in its
    // middle, at (70, 70) to (330, 130).
    const auto picture = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        Pixels px{400, 200, std::vector<std::uint8_t>(400 * 200 * 3, 128)};
        for (int y = 50; y < 150; ++y) {
            for (int x = 50; x < 350; ++x) {
                // Strokes are 4 px wide in every 20, first at x = 80 and last at 320. These 13
                // strokes cover 3120 of the 15600 px in the character area, so the plate's own
                // colour prevails even there.
                const bool stroke = y >= 70 && y < 130 && x >= 70 && x < 330 && x % 20 < 4;
                // Rows follow each other with three bytes per pixel: (50, 50) starts at (50 * 400
                // + 50) * 3 = 60150.
                std::uint8_t* p = &px.rgb[(static_cast<std::size_t>(y) * 400 + x) * 3];
                p[0] = stroke ? 255 : r;
                p[1] = stroke ? 255 : g;
                p[2] = stroke ? 255 : b;
            }
        }
        return px;
    };
    struct Case {
        std::uint8_t r, g, b;
        std::string color;
    };
    // The pale colours lie close together: 170, 225, 180 has a spread of 55 between its channels
    // and counts as green, while 235, 240, 236 has a spread of 5 and counts as white.
    const std::vector<Case> cases = {
        {16, 70, 180, "blue"},    {245, 190, 20, "yellow"}, {60, 190, 100, "green"},
        {170, 225, 180, "green"},  // a new-energy plate's flat light green
        {20, 20, 20, "black"},    {250, 250, 250, "white"}, {235, 240, 236, "white"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        Plate plate;
        plate.chars = L("京A12345", 70, 70);
        // L lays seven characters over 210 px at a height of 30, so the box is replaced by one
        // that matches the painted area of 260 x 60.
        plate.chars.box = Box{70, 70, 260, 60};
        const Pixels px = picture(c.r, c.g, c.b);
        MeasurePlate(px, plate);
        EXPECT_EQ(plate.color, c.color);
        // The outline is checked for blue and for the pale green alone; red 170 tells that green
        // from the darker one, which has the same name.
        if (c.color == "blue" || c.r == 170) {
            EXPECT_EQ(plate.outline.left, 50);
            EXPECT_EQ(plate.outline.top, 50);
            EXPECT_EQ(plate.outline.width, 300);
            EXPECT_EQ(plate.outline.height, 100);
            // This search gets the pixels without any characters, so its result may be off by 20
            // px at the left and 40 px in width, where the measured outline above must be exact.
            const std::vector<Box> regions = PlateRegions(px);
            ASSERT_EQ(regions.size(), 1u);
            EXPECT_NEAR(regions[0].left, 50, 20);
            EXPECT_NEAR(regions[0].width, 300, 40);
        }
    }
}

TEST(StandinReadings, LineWordsAreTheEnginesOwnText) {
    PageText page;
    page.lines.push_back(L("会议时间：2024年3月5日", 0).glyphs);
    page.lines.push_back(L("Tel 2024 0815", 50).glyphs);
    // Entries go with page.lines by index. The second has two blanks where its glyphs were made
    // from a text with one, so a double blank in the result can come from here alone.
    page.lineTexts = {"会议时间：2024年3月5日", "Tel 2024  0815"};
    const auto lines = BuildLines(page, false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].words, "会议时间：2024年3月5日");
    EXPECT_EQ(lines[1].words, "Tel 2024  0815");
    // Digits only still keeps just the digits, one blank between the engine's words.
    const auto digits = BuildLines(page, true);
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_EQ(digits[1].words, "2024 0815");
}

}  // namespace
}  // namespace standin
