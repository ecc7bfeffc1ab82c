// The recognised text taken out of answers of every shape.

#include <gtest/gtest.h>

#include <string>

#include "recognition/RecognisedText.h"

namespace {

TEST(RecognisedText, OfEveryShapeOfAnswer) {
    // A bare object member without braces around it, to be set between commas inside the answers
    // below. It shows that a position beside the words never reaches the text.
    const std::string loc = R"("location":{"left":1,"top":2,"width":3,"height":4})";
    // The answers are std::string because some are put together at run time around loc.
    struct Case {
        const char* what;
        std::string answer;
        std::string text;
    };
    // Entries are parted by a line break with none after the last. Named fields are written as
    // name, full-width colon and value, in the order of the answer and with repeated names kept,
    // so a parser that sorts or merges keys would fail here. An empty value is kept for a named
    // field such as 住址, but dropped from plain lines and from the bank card. Numbers count as
    // text, as in 12.5, while true, lists and objects without words do not.
    const Case cases[] = {
        {"lines, escapes decoded, extras ignored",
         R"({"log_id":8416385800509612722,"direction":0,"words_result_num":2,"words_result":[)"
         R"({"words":"TSINGTAO",)" +
             loc +
             R"(,"probability":{"average":0.9,"min":0.8}},)"
             R"({"words":"\u9752\u5cf6\u5564\u9152"}]})",
         "TSINGTAO\n青島啤酒"},
        {"lines in the display form that the box holds",
         "{\r\n  \"log_id\":1,\r\n  \"words_result\":[\r\n    {\r\n      \"words\":\"a b\"\r\n"
         "    },\r\n    {\r\n      \"words\":\"c\"\r\n    }]\r\n}",
         "a b\nc"},
        {"lines without words, or empty, give no line",
         R"({"words_result":[{"words":""},{"chars":[]},{"words":"x"},7,{"words":"y"}]})", "x\ny"},
        {"no lines", R"({"log_id":1,"words_result_num":0,"words_result":[]})", ""},
        {"identity card: fields in answer order, an empty one kept",
         R"({"log_id":1,"words_result_num":4,"image_status":"normal","words_result":{)"
         R"("姓名":{)" +
             loc +
             R"(,"words":"张伟明"},"性别":{"words":"男"},)"
             R"("住址":{"words":""},"公民身份号码":{"words":"110101199003071234"}}})",
         "姓名：张伟明\n性别：男\n住址：\n公民身份号码：110101199003071234"},
        {"repeated field names all kept, in order",
         R"({"words_result":{"签发日期":{"words":"20200101"},"失效日期":{"words":"长期"},)"
         R"("签发日期":{"words":"20210101"}}})",
         "签发日期：20200101\n失效日期：长期\n签发日期：20210101"},
        {"fields that are plain text count; lists and objects without words do not",
         R"({"words_result":{"InvoiceNum":"0123","Amount":12.5,"Items":[{"word":"a"}],)"
         R"("Seller":{"name":"x"},"Paid":true}})",
         "InvoiceNum：0123\nAmount：12.5"},
        {"licence plate: the number alone",
         R"({"log_id":1,"words_result":{"color":"blue","number":"京A12345",)"
         R"("probability":[0.99,0.98],"vertexes_location":[{"x":1,"y":2}]}})",
         "京A12345"},
        {"several licence plates: each number",
         R"({"words_result":[{"color":"blue","number":"京A12345"},)"
         R"({"color":"yellow","number":"沪B54321"}]})",
         "京A12345\n沪B54321"},
        {"bank card",
         R"({"log_id":1,"result":{"bank_card_number":"6222 0212 3456 7890 128",)"
         R"("valid_date":"09/29","bank_card_type":1,"bank_name":"中国工商银行","holder_name":""}})",
         "6222 0212 3456 7890 128\n09/29\n中国工商银行"},
        {"bank card without date and bank",
         R"({"result":{"bank_card_number":"6222021234567890128","valid_date":"",)"
         R"("bank_card_type":0,"bank_name":""}})",
         "6222021234567890128"},
        {"codes: each text entry",
         R"({"log_id":1,"codes_result_num":2,"codes_result":[{"type":"QR_CODE",)"
         R"("text":["https://example.org/a?b=1","第二行"]},{"type":"EAN_13","text":["6901234567892"]}]})",
         "https://example.org/a?b=1\n第二行\n6901234567892"},
        {"table: header, rows of cells, a merged cell's text in its first position, footer",
         R"({"forms_result_num":1,"forms_result":[{"header":[{"words":"销售表"}],)"
         R"("footer":[{"words":"合计 3"}],"body":[)"
         R"({"row":[0],"column":[0,1],"words":"地区"},{"row":1,"column":0,"words":"华北"},)"
         R"({"row":1,"column":1,"words":"3"}]}]})",
         "销售表\n地区\t\n华北\t3\n合计 3"},
        {"error answer", R"({"log_id":1,"error_code":216201,"error_msg":"image format error"})",
         ""},
        {"error answer beside lines", R"({"error_code":18,"words_result":[{"words":"x"}]})", ""},
        {"token error", R"({"error":"invalid_client","error_description":"x"})", ""},
        {"not JSON", "<html><body>502 Bad Gateway</body></html>", ""},
        {"cut short", R"({"words_result":[{"words":"x"})", ""},
        {"array root", R"([{"words":"x"}])", ""},
        {"empty", "", ""},
        {"blank", " \r\n ", ""},
    };
    // In the table case the cell with columns 0 and 1 puts 地区 in the first and leaves the second
    // empty, hence the tab at the end of that row. An error code wins over lines that stand beside
    // it. JSON that is cut short gives nothing at all, not the lines read before the cut, and the
    // same empty text comes back for a root that is no object and for blank input.
    for (const Case& c : cases) {
        // The label is printed on a failure, and EXPECT lets the remaining cases run, so one pass
        // shows every shape that broke.
        EXPECT_EQ(pv::RecognisedText(c.answer), c.text) << c.what;
    }
}

}  // namespace
