/*
 * Builds the JSON answers of the recognition service, one for an error and one for recognised
 * lines. Both write through a JsonWriter from front to back, so the order of the calls is the
 * order of the members in the answer. The request's flags decide which optional members appear,
 * and the helpers write only a value, for which the caller has just written the key or opened the
 * array.
 */
#include "standin/Answer.h"

#include <algorithm>

#include "standin/JsonWriter.h"

namespace standin {
namespace {

void WriteBox(JsonWriter& w, const Box& b) {
    w.BeginObject();
    w.Key("left").Int(b.left);
    w.Key("top").Int(b.top);
    w.Key("width").Int(b.width);
    w.Key("height").Int(b.height);
    w.EndObject();
}

// The corners run from the top left over the top right and bottom right to the bottom left: left
// 10, top 20, width 30, height 5 give (10,20), (40,20), (40,25), (10,25).
void WriteVertexes(JsonWriter& w, const Box& b) {
    const int right = b.left + b.width;
    const int bottom = b.top + b.height;
    const int xs[4] = {b.left, right, right, b.left};
    const int ys[4] = {b.top, b.top, bottom, bottom};
    w.BeginArray();
    for (int i = 0; i < 4; ++i) {
        w.BeginObject().Key("x").Int(xs[i]).Key("y").Int(ys[i]).EndObject();
    }
    w.EndArray();
}

void WriteProbability(JsonWriter& w, const std::vector<Glyph>& glyphs) {
    double sum = 0;
    double min = 1;
    for (const Glyph& g : glyphs) {
        sum += g.confidence;
        min = std::min<double>(min, g.confidence);
    }
    const double average = sum / static_cast<double>(glyphs.size());
    // The variance needs the finished average, hence a second pass. It divides by the number of
    // glyphs, not one less: 0.9 and 0.7 give average 0.8, min 0.7 and variance 0.01.
    double variance = 0;
    for (const Glyph& g : glyphs) {
        variance += (g.confidence - average) * (g.confidence - average);
    }
    variance /= static_cast<double>(glyphs.size());
    w.BeginObject();
    w.Key("average").Number(average);
    w.Key("min").Number(min);
    w.Key("variance").Number(variance);
    w.EndObject();
}

}  // namespace

std::string ErrorAnswer(std::uint64_t logId, ErrorCode code) {
    JsonWriter w;
    w.BeginObject();
    w.Key("log_id").UInt(logId);
    w.Key("error_code").Int(static_cast<int>(code));
    // The message is looked up from the code, so the two members agree.
    w.Key("error_msg").String(ErrorMessage(code));
    w.EndObject();
    return w.Take();
}

std::string TextAnswer(std::uint64_t logId, const RecognitionRequest& req,
                       const std::vector<Line>& lines, int direction) {
    // This governs only the line's own "location"; character boxes and vertexes follow their own
    // flags, whatever the shape.
    const bool placed = req.kind->shape == Shape::LinesWithPlace;
    JsonWriter w;
    w.BeginObject();
    w.Key("log_id").UInt(logId);
    if (req.detectDirection) {
        w.Key("direction").Int(direction);
    }
    if (req.detectLanguage) {
        w.Key("language").Int(DetectLanguage(lines));
    }
    // Without lines the count is 0 and the array below is still written, empty.
    w.Key("words_result_num").Int(static_cast<std::int64_t>(lines.size()));
    w.Key("words_result").BeginArray();
    for (const Line& line : lines) {
        w.BeginObject();
        if (placed) {
            w.Key("location");
            WriteBox(w, line.box);
        }
        w.Key("words").String(line.words);
        if (req.smallGranularity) {
            w.Key("chars").BeginArray();
            for (const Glyph& g : line.glyphs) {
                w.BeginObject().Key("char").String(g.text).Key("location");
                WriteBox(w, g.box);
                w.EndObject();
            }
            w.EndArray();
        }
        if (req.vertexes) {
            w.Key("vertexes_location");
            WriteVertexes(w, line.box);
        }
        if (req.probability) {
            w.Key("probability");
            WriteProbability(w, line.glyphs);
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Take();
}

}  // namespace standin
