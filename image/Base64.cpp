#include "image/Base64.h"

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "image/BigEndian.h"

namespace b64 {
namespace {

// RFC 4648, Table 1. Exactly 64 entries; no terminating zero.
constexpr std::array<char, 64> Base64_Chars = [] {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<char, 64> chars{};
    for (std::size_t i = 0; i < chars.size(); ++i) {
        chars[i] = kAlphabet[i];
    }
    return chars;
}();

constexpr char kPad = '=';

// The two characters of every 12-bit value, first character in the low byte, so that a
// group of three bytes costs two look-ups instead of four.
constexpr std::array<std::uint16_t, 4096> kPairs = [] {
    std::array<std::uint16_t, 4096> pairs{};
    for (std::size_t v = 0; v < pairs.size(); ++v) {
        const auto first = static_cast<unsigned char>(Base64_Chars[v >> 6]);
        const auto second = static_cast<unsigned char>(Base64_Chars[v & 0x3F]);
        pairs[v] = static_cast<std::uint16_t>(first | (second << 8));
    }
    return pairs;
}();

inline void PutPair(char* out, std::uint32_t twelveBits) {
    const std::uint16_t pair = kPairs[twelveBits];
    const char chars[2] = {static_cast<char>(pair & 0xFF), static_cast<char>(pair >> 8)};
    std::memcpy(out, chars, 2);
}

constexpr std::int32_t kReadBlock = 6144;
constexpr std::int32_t kWriteBlock = 8192;
static_assert(kReadBlock % 3 == 0 && kReadBlock / 3 * 4 == kWriteBlock,
              "a full read block must fill the write buffer exactly, without pad characters");

}  // namespace

std::int32_t Base64Encode(const void* Source, std::int32_t SourceSize, char* Base64Buf) {
    if (SourceSize <= 0) {
        return 0;
    }
    const auto* in = static_cast<const unsigned char*>(Source);
    char* out = Base64Buf;
    std::int32_t left = SourceSize;

    // Two groups per pass; the eight-byte load needs eight readable bytes.
    while (left >= 8) {
        const std::uint64_t v = pv::LoadBigEndian64(in);
        PutPair(out, static_cast<std::uint32_t>(v >> 52) & 0xFFF);
        PutPair(out + 2, static_cast<std::uint32_t>(v >> 40) & 0xFFF);
        PutPair(out + 4, static_cast<std::uint32_t>(v >> 28) & 0xFFF);
        PutPair(out + 6, static_cast<std::uint32_t>(v >> 16) & 0xFFF);
        in += 6;
        out += 8;
        left -= 6;
    }
    for (; left >= 3; left -= 3, in += 3, out += 4) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        PutPair(out, v >> 12);
        PutPair(out + 2, v & 0xFFF);
    }
    if (left == 1) {
        out[0] = Base64_Chars[in[0] >> 2];
        out[1] = Base64_Chars[(in[0] & 0x03) << 4];
        out[2] = kPad;
        out[3] = kPad;
        out += 4;
    } else if (left == 2) {
        out[0] = Base64_Chars[in[0] >> 2];
        out[1] = Base64_Chars[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        out[2] = Base64_Chars[(in[1] & 0x0F) << 2];
        out[3] = kPad;
        out += 4;
    }
    return static_cast<std::int32_t>(out - Base64Buf);
}

void Base64Encode(ByteStream& Source, ByteStream& Dest, std::int64_t StartPos, std::int64_t Size) {
    // The cast picks the buffer form out of the overload set.
    Base64Stream(Source, Dest, static_cast<Base64Proc>(&Base64Encode), StartPos, Size, kReadBlock,
                 kWriteBlock);
}

void Base64Stream(ByteStream& Source, ByteStream& Dest, Base64Proc Proc, std::int64_t StartPos,
                  std::int64_t Size, std::int32_t RBufSize, std::int32_t WBufSize) {
    if (StartPos < 0) {
        return;
    }
    const std::int64_t total = Source.Size();
    if (total <= StartPos) {
        return;
    }
    if (RBufSize <= 0 || WBufSize / 4 < (RBufSize + 2) / 3) {
        throw std::invalid_argument("Base64Stream: the write buffer cannot hold a block's text");
    }
    // Every block but the last is encoded whole: one that is not a multiple of 3 bytes would
    // end in pad characters in the middle of the text.
    if (RBufSize % 3 != 0) {
        throw std::invalid_argument("Base64Stream: the read block must be a multiple of 3 bytes");
    }
    Source.SetPosition(StartPos);
    std::int64_t pos = Source.Position();
    const std::int64_t end = (Size > 0 && Size <= total - pos) ? pos + Size : total;

    const auto RBuf = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(RBufSize));
    const auto WBuf = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(WBufSize));
    while (pos != end) {
        if (RBufSize > end - pos) {
            RBufSize = static_cast<std::int32_t>(end - pos);
        }
        // Fill the block whole: a short block in the middle would put pad characters inside
        // the text.
        std::int32_t RSize = 0;
        while (RSize < RBufSize) {
            const std::int32_t got = Source.Read(RBuf.get() + RSize, RBufSize - RSize);
            if (got <= 0) {
                // The source was shortened while being read. Sending a cut-off picture as if
                // it were whole would be worse than saying so: fail, and leave only the text
                // of the blocks read in full in Dest.
                throw SourceEndedEarly("the data ended before its expected end");
            }
            RSize += got;
        }
        const std::int32_t WSize = Proc(RBuf.get(), RSize, WBuf.get());
        Dest.Write(WBuf.get(), WSize);
        pos += RSize;
    }
}

}  // namespace b64
