#pragma once
// Base64 encoder (RFC 4648 alphabet, "=" padding, no line breaks): a buffer form and a
// stream form that reads 6144-byte blocks into an 8192-byte write buffer.

#include <cstdint>
#include <stdexcept>

namespace b64 {

// Byte streams as the block loop needs them.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual std::int64_t Size() = 0;
    virtual std::int64_t Position() = 0;
    virtual void SetPosition(std::int64_t pos) = 0;
    // Reads up to count bytes; returns the count read (0 at the end). Throws on failure.
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    // Writes count bytes at the current position. Throws on failure.
    virtual void Write(const void* buffer, std::int32_t count) = 0;
};

// The source gave no more bytes before the end that its size promised (it was shortened
// while being read). The text of the blocks read in full stays in Dest.
class SourceEndedEarly : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Base64Proc = std::int32_t (*)(const void* Source, std::int32_t SourceSize, char* Base64Buf);

// Buffer form: writes 4 * ceil(SourceSize / 3) characters, returns that count.
std::int32_t Base64Encode(const void* Source, std::int32_t SourceSize, char* Base64Buf);

// Stream form: Size bytes of Source from StartPos, or up to its end when Size <= 0.
void Base64Encode(ByteStream& Source, ByteStream& Dest, std::int64_t StartPos, std::int64_t Size);

// The block loop. Throws SourceEndedEarly, std::invalid_argument for a read block that is
// not a multiple of 3 bytes or a write buffer that cannot hold a block's text, and whatever the
// streams throw.
void Base64Stream(ByteStream& Source, ByteStream& Dest, Base64Proc Proc, std::int64_t StartPos,
                  std::int64_t Size, std::int32_t RBufSize, std::int32_t WBufSize);

}  // namespace b64
