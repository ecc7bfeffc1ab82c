#include "platform/Json.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "platform/JsonDetail.h"

// The display form: the reader's tokens streamed straight from input to output.

namespace json {
namespace detail {
namespace {

// Collects output in a small buffer and moves it to the result in large pieces: cheaper
// than growing a std::string one token at a time.
class Sink {
public:
    explicit Sink(std::string& out)
        : out_(out),
          buf_(std::make_unique_for_overwrite<char[]>(kSize)),
          p_(buf_.get()),
          end_(buf_.get() + kSize) {}

    // Room for n bytes (n <= kSize) at the returned pointer; Commit what was written.
    char* Room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) {
            Flush();
        }
        return p_;
    }
    void Commit(char* to) { p_ = to; }

    void Put(char c) {
        if (p_ == end_) {
            Flush();
        }
        *p_++ = c;
    }
    void Put(std::string_view s) {
        if (static_cast<std::size_t>(end_ - p_) < s.size()) {
            Flush();
            if (s.size() > kSize / 2) {
                out_.append(s);
                return;
            }
        }
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }
    void Flush() {
        out_.append(buf_.get(), static_cast<std::size_t>(p_ - buf_.get()));
        p_ = buf_.get();
    }

    static constexpr std::size_t kSize = 64 * 1024;

private:
    std::string& out_;
    std::unique_ptr<char[]> buf_;
    char* p_;
    char* end_;
};

// CR LF and the indentation of up to kMaxDepth levels.
struct LineStarts {
    std::array<char, 2 + 2 * kMaxDepth> chars{};
    LineStarts() {
        chars.fill(' ');
        chars[0] = '\r';
        chars[1] = '\n';
    }
    std::string_view At(int level) const {
        return std::string_view(chars.data(), 2 + 2 * static_cast<std::size_t>(level));
    }
};
const LineStarts kLineStarts;

// What a character becomes inside a written string; empty when it stays as it is.
constexpr std::array<std::string_view, 256> MakeEscapes() {
    std::array<std::string_view, 256> t{};
    constexpr std::string_view kControl[32] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\a",
        "\\b",     "\\t",     "\\n",     "\\v",     "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
    for (int c = 0; c < 32; ++c) {
        t[c] = kControl[c];
    }
    t['"'] = "\\\"";
    t['\\'] = "\\\\";
    return t;
}
constexpr auto kEscape = MakeEscapes();

// The display form (see Format's description in the header and the rules below).
class Writer {
public:
    explicit Writer(std::string& out) : sink_(out) {}
    void Finish() { sink_.Flush(); }

    void BeginObject() { Open(false, '{'); }
    void BeginArray() { Open(true, '['); }

    // An empty object is "{", an empty line and "}".
    void EndObject() {
        const Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
        if (!f.any) {
            sink_.Put(kLineStarts.At(0));
        }
        sink_.Put(kLineStarts.At(depth_ - 1));
        sink_.Put('}');
        --depth_;
    }
    // "]" follows the last element unless an element started on a line of its own.
    void EndArray() {
        const Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
        if (f.multiline) {
            sink_.Put(kLineStarts.At(depth_ - 1));
        }
        sink_.Put(']');
        --depth_;
    }

    // Every member on its own line, one level deeper; no blank after the colon.
    void Name(const StringToken& name) {
        Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
        if (f.any) {
            sink_.Put(',');
        }
        f.any = true;
        sink_.Put(kLineStarts.At(depth_));
        PutString(name);
        sink_.Put(':');
    }

    void String(const StringToken& s) {
        BeforeScalar();
        PutString(s);
    }
    void Integer(std::string_view raw) {
        BeforeScalar();
        sink_.Put(raw);
    }
    void Number(const NumberToken& n) {
        BeforeScalar();
        char* p = sink_.Room(32);
        sink_.Commit(p + FormatNumber(n, p));
    }
    void Bool(bool b) {
        BeforeScalar();
        sink_.Put(b ? std::string_view("true") : std::string_view("false"));
    }
    void Null() {
        BeforeScalar();
        sink_.Put("null");
    }

private:
    struct Frame {
        bool array = false;
        bool any = false;        // an element or member has been written
        bool multiline = false;  // an element started on a line of its own
    };

    bool InArray() const {
        return depth_ > 0 && frames_[static_cast<std::size_t>(depth_ - 1)].array;
    }

    // Scalars of an array stay on the array's line, separated by commas without blanks.
    void BeforeScalar() {
        if (InArray()) {
            Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
            if (f.any) {
                sink_.Put(',');
            }
            f.any = true;
        }
    }

    // An object or array inside an array starts on a new line one level deeper.
    void Open(bool array, char bracket) {
        if (InArray()) {
            Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
            if (f.any) {
                sink_.Put(',');
            }
            f.any = true;
            f.multiline = true;
            sink_.Put(kLineStarts.At(depth_));
        }
        sink_.Put(bracket);
        frames_[static_cast<std::size_t>(depth_++)] = Frame{array, false, false};
    }

    void PutString(const StringToken& s) {
        sink_.Put('"');
        if (s.plain) {
            sink_.Put(s.raw);
        } else if (s.escaped) {
            decoded_.clear();
            AppendDecoded(decoded_, s.raw);
            PutEscaped(decoded_);
        } else {
            PutEscaped(s.raw);
        }
        sink_.Put('"');
    }

    void PutEscaped(std::string_view s) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const std::string_view e = kEscape[static_cast<unsigned char>(s[i])];
            if (!e.empty()) {
                sink_.Put(s.substr(from, i - from));
                sink_.Put(e);
                from = i + 1;
            }
        }
        sink_.Put(s.substr(from));
    }

    Sink sink_;
    int depth_ = 0;
    std::array<Frame, kMaxDepth> frames_{};
    std::string decoded_;
};

}  // namespace
}  // namespace detail

std::string FormatText(std::string_view text) {
    std::string out;
    // The display form of a compact answer is about two to three times its size; the
    // reservation is address space only until it is written.
    out.reserve(text.size() * 3 + 4096);
    auto writer = std::make_unique<detail::Writer>(out);
    detail::Reader<detail::Writer>(text, *writer).Run();
    writer->Finish();
    return out;
}

}  // namespace json
