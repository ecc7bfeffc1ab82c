// The Base64 unit: RFC 4648 output in both forms, and the block loop of the stream form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "image/Base64.h"
#include "support/RandomBytes.h"

namespace {

using pvtest::RandomBytes;

// A byte stream over a string. Reads can be limited to a few bytes at a time, the stream can
// claim more bytes than it holds (a file shortened while read), or fail after some bytes.
class MemoryStream : public b64::ByteStream {
public:
    explicit MemoryStream(std::string bytes = {}) : bytes_(std::move(bytes)) {}

    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()) + missing; }
    std::int64_t Position() override { return pos_; }
    void SetPosition(std::int64_t pos) override { pos_ = pos; }
    std::int32_t Read(void* buffer, std::int32_t count) override {
        if (failAt >= 0 && pos_ + count > failAt) {
            throw std::runtime_error("read failed");
        }
        const auto left =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(bytes_.size()) - pos_);
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>({count, left, chunk}));
        bytes_.copy(static_cast<char*>(buffer), static_cast<std::size_t>(n),
                    static_cast<std::size_t>(pos_));
        pos_ += n;
        return n;
    }
    void Write(const void* buffer, std::int32_t count) override {
        const auto at = static_cast<std::size_t>(pos_);
        if (bytes_.size() < at + static_cast<std::size_t>(count)) {
            bytes_.resize(at + static_cast<std::size_t>(count));
        }
        bytes_.replace(at, static_cast<std::size_t>(count), static_cast<const char*>(buffer),
                       static_cast<std::size_t>(count));
        pos_ += count;
    }
    const std::string& bytes() const { return bytes_; }

    std::int64_t chunk = INT32_MAX;  // most bytes one read gives
    std::int64_t missing = 0;        // bytes that Size() claims beyond the content
    std::int64_t failAt = -1;        // a read reaching this position throws

private:
    std::string bytes_;
    std::int64_t pos_ = 0;
};

std::string EncodeBuffer(std::string_view in) {
    std::string out(in.size() / 3 * 4 + 8, '#');
    const std::int32_t n =
        b64::Base64Encode(in.data(), static_cast<std::int32_t>(in.size()), out.data());
    EXPECT_EQ(out.substr(static_cast<std::size_t>(n)), std::string(out.size() - n, '#'))
        << "wrote past the text";
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string EncodeStream(const std::string& in, std::int64_t start = 0, std::int64_t size = 0) {
    MemoryStream source(in);
    MemoryStream dest;
    b64::Base64Encode(source, dest, start, size);
    return dest.bytes();
}

// Straightforward bit by bit, as an independent reference.
std::string Reference(std::string_view in) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : in) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0) {
        out += kAlphabet[(bits << (6 - count)) & 0x3F];
    }
    while (out.size() % 4 != 0) {
        out += '=';
    }
    return out;
}

TEST(Base64, Rfc4648VectorsInBothForms) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : vectors) {
        EXPECT_EQ(EncodeBuffer(in), out) << in;
        EXPECT_EQ(EncodeStream(in), out) << in;
    }
}

TEST(Base64, AgreesWithReferenceAtEverySizeAndAroundBlocks) {
    // Small sizes cover the fast loop's eight-byte reads and each tail; the rest the blocks.
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 40; ++n) {
        sizes.push_back(n);
    }
    for (const std::size_t n : {6143, 6144, 6145, 6146, 12288, 12290, 100000}) {
        sizes.push_back(n);
    }
    for (const std::size_t n : sizes) {
        for (const std::string& in : {RandomBytes(n, static_cast<unsigned>(n)),
                                      std::string(n, '\xFF'), std::string(n, '\0')}) {
            const std::string expected = Reference(in);
            EXPECT_EQ(EncodeBuffer(in), expected) << n;
            EXPECT_EQ(EncodeStream(in), expected) << n;
        }
    }
    // One full block fills the write buffer exactly, without pad characters.
    const std::string block = EncodeStream(RandomBytes(6144, 1));
    EXPECT_EQ(block.size(), 8192u);
    EXPECT_EQ(block.find('='), std::string::npos);
    const std::string more = EncodeStream(RandomBytes(6145, 1));
    EXPECT_EQ(more.size(), 8196u);
    EXPECT_EQ(more.substr(8194), "==");
}

TEST(Base64, BlocksOneAfterAnotherMakeTheWhole) {
    const std::string in = RandomBytes(6144 * 3 + 100, 7);
    MemoryStream source(in);
    MemoryStream dest;
    for (std::int64_t start = 0; start < static_cast<std::int64_t>(in.size()); start += 6144) {
        b64::Base64Encode(source, dest, start, 6144);
    }
    EXPECT_EQ(dest.bytes(), EncodeBuffer(in));
    EXPECT_EQ(dest.bytes().find_first_of("\r\n"), std::string::npos);
}

TEST(Base64, StreamRange) {
    const std::string in = "foobar";
    struct Case {
        std::int64_t start;
        std::int64_t size;
        std::string out;
    };
    const Case cases[] = {
        {0, 0, "Zm9vYmFy"},                                     // Size 0: up to the end
        {0, -5, "Zm9vYmFy"},                                    // negative Size: the same
        {3, 0, "YmFy"},      {1, 2, "b28="}, {3, 100, "YmFy"},  // more than remains: up to the end
        {6, 0, ""},  // StartPos at the end: nothing, not even pad characters
        {7, 0, ""},          {-1, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeStream(in, c.start, c.size), c.out) << c.start << "," << c.size;
    }
}

TEST(Base64, StreamWritesAtDestPosition) {
    MemoryStream source("foo");
    MemoryStream dest("image=");
    dest.SetPosition(6);
    b64::Base64Encode(source, dest, 0, 0);
    EXPECT_EQ(dest.bytes(), "image=Zm9v");
}

TEST(Base64, ShortReadsStillFillWholeBlocks) {
    // A source that gives a few bytes per read must not get pad characters mid-text.
    const std::string in = RandomBytes(20000, 3);
    MemoryStream source(in);
    source.chunk = 1000;
    MemoryStream dest;
    b64::Base64Encode(source, dest, 0, 0);
    EXPECT_EQ(dest.bytes(), Reference(in));
}

TEST(Base64, SourceShortenedWhileReadFails) {
    // The source promises more than it gives. Sending the cut-off text as if whole would be
    // wrong, so the loop fails; Dest keeps the text of the blocks read in full.
    const std::string in = RandomBytes(10000, 5);
    MemoryStream source(in);
    source.missing = 5000;
    MemoryStream dest;
    EXPECT_THROW(b64::Base64Encode(source, dest, 0, 0), b64::SourceEndedEarly);
    EXPECT_EQ(dest.bytes(), Reference(in.substr(0, 6144)));
}

TEST(Base64, ReadBlockThatIsNotAMultipleOfThreeIsRefused) {
    // A 4-byte block would give "Zm9vYg==YXI=" for "foobar": pad characters mid-text.
    for (const std::int32_t block : {1, 2, 4, 5, 6143}) {
        SCOPED_TRACE(block);
        MemoryStream source("foobar");
        MemoryStream dest;
        EXPECT_THROW(b64::Base64Stream(source, dest, &b64::Base64Encode, 0, 0, block, 8192),
                     std::invalid_argument);
        EXPECT_EQ(dest.bytes(), "");
    }
    MemoryStream source("foobar");
    MemoryStream dest;
    b64::Base64Stream(source, dest, &b64::Base64Encode, 0, 0, 3, 4);
    EXPECT_EQ(dest.bytes(), "Zm9vYmFy");
}

TEST(Base64, ReadFailurePassesThrough) {
    const std::string in = RandomBytes(10000, 6);
    MemoryStream source(in);
    source.failAt = 8000;
    MemoryStream dest;
    EXPECT_THROW(b64::Base64Encode(source, dest, 0, 0), std::runtime_error);
    EXPECT_EQ(dest.bytes(), Reference(in.substr(0, 6144)));
}

}  // namespace
