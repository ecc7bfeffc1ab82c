#pragma once
// Writes the stand-in's answers: compact JSON, members in the order they are written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    // Non-ASCII text is written as UTF-8; bytes that are not UTF-8 become U+FFFD.
    JsonWriter& String(std::string_view text);
    JsonWriter& Int(std::int64_t value);
    JsonWriter& UInt(std::uint64_t value);
    JsonWriter& Number(double value);

    const std::string& Text() const { return out_; }
    std::string Take() { return std::move(out_); }

private:
    void BeforeValue();
    void Quoted(std::string_view text);

    std::string out_;
    std::vector<bool> hasMember_;  // per open container: a value already written
    bool afterKey_ = false;
};

}  // namespace standin
