/*
 * Checks the JSON display writer, the tree reader and the errors they report. Each row of the two
 * tables becomes a test of its own. An accepted input goes through FormatText and ParseTree, and
 * its display text is then formatted a second time. A rejected input must raise ParseError with
 * the row, the column and the faulty line. The single tests take what a table holds badly: the
 * nesting bound, the cutting of long lines, thousands of generated numbers compared with a
 * reference conversion, and lookups in a tree. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.h"

namespace {

// Expected display texts are written with "\n"; the writer ends lines with CR LF.
std::string Crlf(std::string_view s) {
    std::string out;
    for (char c : s) {
        // A CR goes in front of every "\n", even one that already has it, so the expected texts
        // must hold none: "{\n\n}" grows from 4 characters to 6.
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// One accepted input. The name becomes part of the test's name, so GoogleTest needs it unique in
// the table and made of ASCII letters, digits and underscores.
struct DisplayCase {
    const char* name;
    std::string input;
    std::string display;  // with "\n" for CR LF
};

// Scalars in an array stay on the line, while a container starts a line of its own: in
// [1,{"a":1},2,[3]] the 2 follows the closing brace directly and [3] moves down. An empty object
// is spread over three lines, an empty array is not. Integers keep their digits whatever their
// length; a number with a point or an exponent passes through a double and shows 15 significant
// digits, so 0.30000000000000004 becomes 0.3 and 1e-400 becomes 0. Half a surrogate pair becomes
// U+FFFD.
const DisplayCase kDisplayCases[] = {
    {"object", R"({"a":1,"b":"x"})", "{\n  \"a\":1,\n  \"b\":\"x\"\n}"},
    {"empty_object_root", "{}", "{\n\n}"},
    {"empty_containers_nested", R"({"a":{},"b":[]})", "{\n  \"a\":{\n\n  },\n  \"b\":[]\n}"},
    {"empty_array_root", "[]", "[]"},
    {"array_of_scalars", R"([1,"a",true,null,-2.5])", R"([1,"a",true,null,-2.5])"},
    {"containers_inside_array", R"([1,{"a":1},2,[3]])", "[1,\n  {\n    \"a\":1\n  },2,\n  [3]\n]"},
    {"arrays_of_containers", R"([[1,2],[],{}])", "[\n  [1,2],\n  [],\n  {\n\n  }\n]"},
    {"nested_arrays", "[[[1]]]", "[\n  [\n    [1]\n  ]\n]"},
    {"recognition_answer",
     R"({"log_id":1234567890123456789,"words_result":[{"words":"中文","location":{"top":1,"left":2}}],"words_result_num":1})",
     "{\n  \"log_id\":1234567890123456789,\n  \"words_result\":[\n    {\n"
     "      \"words\":\"中文\",\n      \"location\":{\n        \"top\":1,\n"
     "        \"left\":2\n      }\n    }\n  ],\n  \"words_result_num\":1\n}"},
    {"duplicate_names_kept_in_order", R"({"b":1,"a":2,"b":3})",
     "{\n  \"b\":1,\n  \"a\":2,\n  \"b\":3\n}"},
    {"integers_as_they_arrived", "[12345678901234567890123,-0,0,-42,9223372036854775808]",
     "[12345678901234567890123,-0,0,-42,9223372036854775808]"},
    {"doubles",
     "[1.0,0.5,1e3,1.5e-6,123456789.123456789,1e20,-2.50,0.1,1e-400,1234567890123456.7,"
     "0.00001,0.0001,1E2,-0.0,123456789012345.0,2.5E+3,0.30000000000000004,4e-320]",
     "[1,0.5,1000,1.5e-06,123456789.123457,1e+20,-2.5,0.1,0,1.23456789012346e+15,"
     "1e-05,0.0001,100,0,123456789012345,2500,0.3,3.99995546873073e-320]"},
    {"literals_any_case", "[TRUE,False,tRuE,null]", "[true,false,true,null]"},
    {"comments", "// head\n{/* a */\"a\" /*b*/: // c\n 1 /* d */}", "{\n  \"a\":1\n}"},
    {"single_quotes", R"({'a':'say "hi"','b':"it's"})",
     "{\n  \"a\":\"say \\\"hi\\\"\",\n  \"b\":\"it's\"\n}"},
    {"escapes", R"(["\u4e2d\/\b\t\n\f\r\u0007\u000B\u0001\u001F\"\\\a\v\'"])",
     R"(["中/\b\t\n\f\r\a\v\u0001\u001f\"\\\a\v'"])"},
    {"surrogates", R"(["\ud83d\ude00","\ud83dx","\ude00","\ud83d\ud83d"])",
     "[\"\xF0\x9F\x98\x80\",\"\xEF\xBF\xBDx\",\"\xEF\xBF\xBD\",\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
    {"raw_control_characters", "[\"a\tb\x01\"]", "[\"a\\tb\\u0001\"]"},
    {"bytes_not_utf8_pass_through", "[\"\xFF\xFE\xC3\"]", "[\"\xFF\xFE\xC3\"]"},
    {"non_ascii_names", R"({"名称":"值"})", "{\n  \"名称\":\"值\"\n}"},
    {"text_after_root_ignored", "{\"a\":1} trailing <html> ]] \xFF", "{\n  \"a\":1\n}"},
    {"blanks_and_crlf_input", "\r\n {\r\n\t\"a\" : [ 1 , 2 ]\r\n}\r\n", "{\n  \"a\":[1,2]\n}"},
};

class Display : public testing::TestWithParam<DisplayCase> {};

TEST_P(Display, FormatsAsShown) {
    const DisplayCase& c = GetParam();
    // Kept because it is used twice, as the result and as the next input. The second pass must
    // change nothing even where the first shortened a number: 1e3 becomes 1000, which is then kept
    // as a plain integer.
    const std::string display = json::FormatText(c.input);
    EXPECT_EQ(display, Crlf(c.display));
    // The tree reader accepts what the display writer accepts.
    EXPECT_NO_THROW(json::ParseTree(c.input));
    // A display text read again gives itself.
    EXPECT_EQ(json::FormatText(display), display);
}

// The lambda names the rows, as in Json/Display.FormatsAsShown/object; without it GoogleTest would
// only number them.
INSTANTIATE_TEST_SUITE_P(Json, Display, testing::ValuesIn(kDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One rejected input. Row and column count from 1, and the column counts characters, not bytes.
struct BadCase {
    const char* name;
    std::string input;
    int row;
    int column;
    std::string line;  // as shown in the message
};

// A bad number, literal or unclosed string is reported at its first character, so [1.] fails at
// column 2, but a bad escape at its backslash. A missing separator is reported at what stands in
// its place, and an early end one past the last character: {"a": has 5 characters and fails at
// column 6. In "[1,\r\n2,\r3" the CR LF ends one row and the lone CR another, so the end lies at
// row 3, column 2.
const BadCase kBadCases[] = {
    {"html", "<html><body>", 1, 1, "<html><body>"},
    {"empty", "", 1, 1, ""},
    {"number_root", "123", 1, 1, "123"},
    {"string_root", "\"str\"", 1, 1, "\"str\""},
    {"chinese_root", "中文", 1, 1, "中文"},
    {"root_on_second_row", "  \r\n  hello", 2, 3, "  hello"},
    {"column_counts_characters", "{\"a\":1,\r\n \"中文\":x}", 2, 7, " \"中文\":x}"},
    {"missing_comma", "{\"a\":1\n\"b\":2}", 2, 1, "\"b\":2}"},
    {"missing_colon", "{\"a\" 1}", 1, 6, "{\"a\" 1}"},
    {"trailing_comma_object", "{\"a\":1,}", 1, 8, "{\"a\":1,}"},
    {"trailing_comma_array", "[1,]", 1, 4, "[1,]"},
    {"missing_comma_array", "[1 2]", 1, 4, "[1 2]"},
    {"unquoted_name", "{a:1}", 1, 2, "{a:1}"},
    {"leading_zero", "{\"a\":01}", 1, 6, "{\"a\":01}"},
    {"no_fraction_digits", "[1.]", 1, 2, "[1.]"},
    {"lone_minus", "[-]", 1, 2, "[-]"},
    {"no_exponent_digits", "[1e]", 1, 2, "[1e]"},
    {"leading_point", "[.5]", 1, 2, "[.5]"},
    {"leading_plus", "[+1]", 1, 2, "[+1]"},
    {"number_overflow", "[0,1e400]", 1, 4, "[0,1e400]"},
    {"unterminated_string", "[\"abc]", 1, 2, "[\"abc]"},
    {"unknown_escape", "[\"a\\qb\"]", 1, 4, "[\"a\\qb\"]"},
    {"bad_unicode_escape", "[\"\\u12G4\"]", 1, 3, "[\"\\u12G4\"]"},
    {"short_unicode_escape", "[\"\\u12", 1, 3, "[\"\\u12"},
    {"unterminated_comment", "[/* open", 1, 2, "[/* open"},
    {"lone_slash", "[1 / 2]", 1, 4, "[1 / 2]"},
    {"null_is_lower_case_only", "{\"a\":Null}", 1, 6, "{\"a\":Null}"},
    {"short_literal", "{\"a\":nul}", 1, 6, "{\"a\":nul}"},
    {"unexpected_end", "{\"a\":", 1, 6, "{\"a\":"},
    {"unexpected_end_after_value", "{\"a\":1", 1, 7, "{\"a\":1"},
    {"lone_cr_ends_a_row", "[1,\r\n2,\r3", 3, 2, "3"},
    {"bytes_not_utf8_in_line", "[\"\xFF\",x]", 1, 6, "[\"\xEF\xBF\xBD\",x]"},
    {"too_deep", std::string(1001, '['), 1, 1001, std::string(1001, '[')},
};

class BadInput : public testing::TestWithParam<BadCase> {};

// Compares only the two ends of the message, so the wording of the reason between them can change
// without touching the table. Only ParseError is caught; an exception of another type escapes and
// GoogleTest counts it as a failure.
TEST_P(BadInput, ReportsRowColumnAndLine) {
    const BadCase& c = GetParam();
    try {
        json::FormatText(c.input);
        FAIL() << "no error";
    } catch (const json::ParseError& e) {
        EXPECT_EQ(e.Row(), c.row);
        EXPECT_EQ(e.Column(), c.column);
        const std::string message = e.what();
        const std::string head =
            "第" + std::to_string(c.row) + "行第" + std::to_string(c.column) + "列:";
        const std::string tail = " \r\n行:" + c.line;
        // Stops the test on a message too short to hold both ends and at least one byte of reason.
        // Without this the subtraction below could wrap round and substr would throw instead of
        // showing the message.
        ASSERT_GT(message.size(), head.size() + tail.size()) << "no reason in " << message;
        EXPECT_EQ(message.substr(0, head.size()), head);
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    }
    // The tree reader fails the same way.
    EXPECT_THROW(json::ParseTree(c.input), json::ParseError);
}

INSTANTIATE_TEST_SUITE_P(Json, BadInput, testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// For a root that is neither object nor array the reason is part of the contract, so the whole
// message is compared. The line shown ends before the CR LF, hence <html> without the second row.
TEST(Json, RootThatIsNotJsonGivesTheFixedReason) {
    try {
        json::FormatText("<html>\r\n<body>oops</body>");
        FAIL() << "no error";
    } catch (const json::ParseError& e) {
        EXPECT_STREQ(e.what(), "第1行第1列:当前内容不是有效的JSON字符串。 \r\n行:<html>");
    }
}

TEST(Json, NestingIsBoundedWithoutExhaustingTheStack) {
    // The bound is inclusive: kMaxDepth levels must pass. As the too_deep row fails at bracket
    // 1001, the constant cannot exceed 1000 while both tests hold.
    const std::string deepest =
        std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
    EXPECT_NO_THROW(json::FormatText(deepest));
    // A reader that recursed for each bracket without a bound would exhaust the stack here and
    // crash the test program instead of throwing.
    EXPECT_THROW(json::FormatText(std::string(10'000'000, '[')), json::ParseError);
    EXPECT_THROW(json::FormatText(std::string(10'000'000, '{')), json::ParseError);
}

TEST(Json, LongLineIsShownAroundTheFault) {
    std::string input = "[";
    for (int i = 0; i < 50'000; ++i) {
        input += "1,";
    }
    // The bracket and 50,000 pairs of two bytes come first, so the x has index 100,001 and column
    // 100,002. All is ASCII, so bytes and characters count alike.
    input += "x";
    for (int i = 0; i < 50'000; ++i) {
        input += ",1";
    }
    input += "]";
    try {
        json::FormatText(input);
        FAIL() << "no error";
    } catch (const json::ParseError& e) {
        EXPECT_EQ(e.Row(), 1);
        EXPECT_EQ(e.Column(), 100'002);
        // 512 bytes on either side of the fault, each cut marked.
        const std::string shown = "…" + input.substr(100'001 - 512, 1024) + "…";
        const std::string message = e.what();
        // Compared from the end, since the reason before it is left open. The window starts at
        // index 99,489 and holds the 512 bytes before the x, then the x and the 511 after it.
        EXPECT_EQ(message.substr(message.size() - shown.size()), shown);
        const std::string lead = " \r\n行:";
        EXPECT_EQ(message.substr(message.size() - shown.size() - lead.size(), lead.size()), lead);
    }
}

// Non-integer numbers: the display must equal the 15-digit general form of the double that
// the text reads into, and a plain integer when that double is integral and below 1e15.
std::string ReferenceNumber(const std::string& literal) {
    double d = 0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
    // A literal too small for a double, such as 1e-400, counts as zero and takes the integer
    // branch below, giving "0".
    if (ec == std::errc::result_out_of_range) {
        d = 0;  // only underflow reaches here in the generated set
    }
    char buf[64];
    // The limit keeps the cast within long long and picks the form: 1e14 gives 100000000000000,
    // while 1e15 goes on to the general form and gives 1e+15. Negative zero passes too, and the
    // cast drops its sign.
    if (d == std::trunc(d) && std::fabs(d) < 1e15) {
        return std::string(buf, std::to_chars(buf, buf + 64, static_cast<long long>(d)).ptr);
    }
    return std::string(buf, std::to_chars(buf, buf + 64, d, std::chars_format::general, 15).ptr);
}

TEST(Json, NumbersMatchTheGeneralFormOfTheirDouble) {
    std::vector<std::string> literals = {"0.999999999999999",
                                         "99999999999999.9",
                                         "999999999999999.0",
                                         "1e15",
                                         "1e14",
                                         "0.0001",
                                         "0.00001",
                                         "1e-300",
                                         "1e-301",
                                         "1e300",
                                         "1e301",
                                         "1.7976931348623157e308",
                                         "123.456e-2",
                                         "0.000123456789012345678",
                                         "100000000000000000000.5",
                                         "5e-324",
                                         "-0.5",
                                         "1000.000"};
    // With a fixed seed, and remainders instead of library distributions, each run draws the same
    // literals, so a failure can be repeated.
    std::mt19937 rng(20240601);
    for (int i = 0; i < 20'000; ++i) {
        std::string digits;
        const int count = 1 + static_cast<int>(rng() % 18);
        for (int k = 0; k < count; ++k) {
            digits += static_cast<char>('0' + rng() % 10);
        }
        // The point may fall before the first digit or after the last, so either part can be
        // empty. Digits 00712 with the point at 3 give 007 and 12, and in the end 7.12.
        const int point = static_cast<int>(rng() % static_cast<unsigned>(count + 1));
        std::string intPart = digits.substr(0, static_cast<std::size_t>(point));
        std::string frac = digits.substr(static_cast<std::size_t>(point));
        // JSON allows no leading zeros. When there is no other digit the search gives npos,
        // everything is erased, and the single zero is put back below.
        intPart.erase(0, intPart.find_first_not_of('0'));
        if (intPart.empty()) {
            intPart = "0";
        }
        std::string literal = (rng() % 2 ? "-" : "") + intPart;
        if (!frac.empty()) {
            literal += "." + frac;
        }
        const int exponent = static_cast<int>(rng() % 700) - 350;
        // A literal without a fraction must get an exponent; otherwise it would be a plain
        // integer, which the display keeps as it arrived instead of converting.
        if (rng() % 3 != 0 || frac.empty()) {
            // The remainder keeps the sign, so -330 becomes -5 with 25. About half the exponents
            // thus stay within 24 of zero, near the change between the two forms, and the others
            // reach underflow and overflow.
            literal += "e" + std::to_string(exponent % (rng() % 2 ? 25 : 350));
        }
        literals.push_back(literal);
    }
    for (const std::string& literal : literals) {
        double d = 0;
        const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), d);
        // from_chars gives the same error for too large and too small, and the exponent's sign
        // tells them apart: with at most 18 digits, only a negative exponent can make a literal
        // here too small.
        if (r.ec == std::errc::result_out_of_range && literal.find("e-") == std::string::npos) {
            continue;  // overflow is an error, tested elsewhere
        }
        // The brackets are needed because a bare number is no valid root. ASSERT ends the test at
        // the first mismatch instead of printing thousands.
        ASSERT_EQ(json::FormatText("[" + literal + "]"), "[" + ReferenceNumber(literal) + "]")
            << literal;
    }
}

// Values as the tree gives them: the text of a scalar, members in order, the first of a
// repeated name found.
TEST(Json, TreeValues) {
    const json::Value doc = json::ParseTree(
        R"({"n":null,"d":2.50,"whole":3.0,"big":12345678901234567890,"t":True,)"
        R"("o":{"access_token":"inner","x":[1]},"a":[1,{"b":2}],"dup":"first","dup":"second",)"
        R"("esc\u0061ped":"yes","s":"line\nbreak\u4e2d"})");
    using Kind = json::Value::Kind;
    struct {
        const char* name;
        Kind kind;
        std::string text;
    } const cases[] = {
        {"n", Kind::Null, ""},
        {"d", Kind::Number, "2.5"},
        {"whole", Kind::Number, "3"},
        {"big", Kind::Number, "12345678901234567890"},
        {"t", Kind::Bool, "true"},
        {"o", Kind::Object, ""},
        {"a", Kind::Array, ""},
        {"dup", Kind::String, "first"},
        {"escaped", Kind::String, "yes"},
        {"s", Kind::String, "line\nbreak中"},
    };
    for (const auto& c : cases) {
        const json::Value* v = doc.Find(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(v->kind, c.kind) << c.name;
        EXPECT_EQ(v->text, c.text) << c.name;
    }
    EXPECT_EQ(doc.Find("DUP"), nullptr);
    EXPECT_EQ(doc.Find("access_token"), nullptr);  // only a nested member has that name
    EXPECT_EQ(doc.Find("o")->Find("access_token")->text, "inner");
    EXPECT_EQ(doc.Find("a")->elements.at(1).Find("b")->text, "2");
    const json::Value array = json::ParseTree(R"([{"access_token":"x"}])");
    // Find on an array does not look for the name in its elements.
    EXPECT_EQ(array.Find("access_token"), nullptr);
}

}  // namespace
