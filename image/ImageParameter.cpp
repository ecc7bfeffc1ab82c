#include "image/ImageParameter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#include "image/Base64.h"
#include "image/BigEndian.h"
#include "platform/HttpEncode.h"

namespace pv {
namespace {

// ---- One pass from bytes to the parameter -------------------------------------------------
//
// Base64 turns every 12 bits into two characters, and HTTPEncode treats every character on
// its own, so each 12-bit value has a fixed encoded form of 2 to 6 bytes ("%2B%2F" at most).
// A table of those forms does both steps at once. Pad characters only ever end the text, so
// the last few bytes of the input go through the two plain steps.

// A form is eight bytes as they lie in memory: the encoded pair, then the pair's length in
// the last byte. One load gives both.
using PairTable = std::array<std::uint64_t, 4096>;
constexpr std::size_t kFormBytes = sizeof(std::uint64_t);

inline std::size_t LengthOf(std::uint64_t form) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(form >> 56);
    } else {
        return static_cast<std::size_t>(form & 0xFF);
    }
}

// Built from the plain encoders themselves, so the two can never disagree.
const PairTable& PairForms() {
    static const PairTable table = [] {
        PairTable forms{};
        for (std::uint32_t v = 0; v < forms.size(); ++v) {
            const unsigned char group[3] = {static_cast<unsigned char>(v >> 4),
                                            static_cast<unsigned char>((v & 0x0F) << 4), 0};
            char text[4];
            b64::Base64Encode(group, 3, text);
            const std::string encoded = HTTPEncode(std::string_view(text, 2));
            char bytes[kFormBytes] = {};
            std::memcpy(bytes, encoded.data(), encoded.size());
            bytes[kFormBytes - 1] = static_cast<char>(encoded.size());
            std::memcpy(&forms[v], bytes, kFormBytes);
        }
        return forms;
    }();
    return table;
}

std::size_t Base64Length(std::size_t n) {
    return n / 3 * 4 + (n % 3 != 0 ? 4 : 0);
}

// The main loop takes six bytes per pass (two Base64 groups) from an eight-byte load, so it
// runs while eight bytes remain; the rest, at most seven bytes, is the tail.
constexpr std::size_t kLoad = 8;
constexpr std::size_t kStep = 6;

std::size_t MainPart(std::size_t n) {
    return n < kLoad ? 0 : (n - kLoad) / kStep * kStep + kStep;
}

std::string TailParameter(const unsigned char* tail, std::size_t n) {
    char text[12];
    const std::int32_t length = b64::Base64Encode(tail, static_cast<std::int32_t>(n), text);
    return HTTPEncode(std::string_view(text, static_cast<std::size_t>(length)));
}

std::size_t ParameterLength(const unsigned char* in, std::size_t n) {
    const PairTable& forms = PairForms();
    const std::size_t main = MainPart(n);
    std::size_t length = 0;
    for (std::size_t i = 0; i < main; i += kStep) {
        const std::uint64_t v = LoadBigEndian64(in + i);
        length += LengthOf(forms[(v >> 52) & 0xFFF]) + LengthOf(forms[(v >> 40) & 0xFFF]) +
                  LengthOf(forms[(v >> 28) & 0xFFF]) + LengthOf(forms[(v >> 16) & 0xFFF]);
    }
    return length + TailParameter(in + main, n - main).size();
}

// Writes the parameter of n bytes at out, which has room for it and kFormBytes more;
// returns its length.
std::size_t WriteParameter(const unsigned char* in, std::size_t n, char* out) {
    const PairTable& forms = PairForms();
    const std::size_t main = MainPart(n);
    char* o = out;
    // Each form is stored as eight bytes at its offset and the next store overwrites the
    // surplus. The offsets are summed apart from the pointer so that it moves once per pass.
    for (std::size_t i = 0; i < main; i += kStep) {
        const std::uint64_t v = LoadBigEndian64(in + i);
        const std::uint64_t a = forms[(v >> 52) & 0xFFF];
        const std::uint64_t b = forms[(v >> 40) & 0xFFF];
        const std::uint64_t c = forms[(v >> 28) & 0xFFF];
        const std::uint64_t d = forms[(v >> 16) & 0xFFF];
        const std::size_t la = LengthOf(a);
        const std::size_t lab = la + LengthOf(b);
        const std::size_t labc = lab + LengthOf(c);
        std::memcpy(o, &a, kFormBytes);
        std::memcpy(o + la, &b, kFormBytes);
        std::memcpy(o + lab, &c, kFormBytes);
        std::memcpy(o + labc, &d, kFormBytes);
        o += labc + LengthOf(d);
    }
    const std::string tail = TailParameter(in + main, n - main);
    std::memcpy(o, tail.data(), tail.size());
    return static_cast<std::size_t>(o - out) + tail.size();
}

// Blocks of whole groups; the worst case of one block is every character as "%2B" or "%2F".
constexpr std::size_t kBlock = 6144;
static_assert(kBlock % kStep == 0);
constexpr std::size_t kBlockRoom = kBlock / 3 * 4 * 3 + kFormBytes;

// The parameter of n bytes, or nullopt as soon as it is known to be longer than limit.
std::optional<std::string> Encode(const unsigned char* in, std::size_t n, std::size_t limit) {
    const std::size_t base64Length = Base64Length(n);
    if (base64Length > limit) {
        return std::nullopt;
    }
    // Pictures are compressed, so their bytes look random: two characters in 64 are "+" or
    // "/" and the text grows by about 1/16. Room for 1/8 makes a second buffer rare without
    // counting first; the rare one is sized exactly, never doubled.
    const std::size_t expected = std::min(base64Length + base64Length / 8, limit);
    std::string out(expected + kBlockRoom, '\0');
    std::size_t used = 0;
    for (std::size_t done = 0; done < n;) {
        const std::size_t block = std::min(kBlock, n - done);
        if (out.size() - used < kBlockRoom) {
            const std::size_t needed = used + ParameterLength(in + done, n - done);
            if (needed > limit) {
                return std::nullopt;
            }
            std::string larger(needed + kBlockRoom, '\0');
            std::memcpy(larger.data(), out.data(), used);
            out.swap(larger);
        }
        used += WriteParameter(in + done, block, out.data() + used);
        done += block;
        if (used > limit) {
            return std::nullopt;
        }
    }
    out.resize(used);
    return out;
}

// ---- The picture file ------------------------------------------------------------------------

std::string Quoted(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(file, ec);
    return "\"" + (ec ? file : full).string() + "\"";
}

class ReadOnlyFile {
public:
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer with the window
    // frozen; regular files read as always.
    explicit ReadOnlyFile(const std::filesystem::path& file)
        : file_(file), fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ < 0) {
            throw FileError("Cannot open file " + Quoted(file_) + ". " + Reason(errno));
        }
    }
    ~ReadOnlyFile() { ::close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Devices and pipes have no size and read as empty, like any stream of size 0. A folder
    // keeps its size, so that reading it fails with the system's reason.
    std::size_t Size() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            throw ReadError(Reason(errno));
        }
        return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? static_cast<std::size_t>(st.st_size)
                                                          : 0;
    }

    // Fills buffer whole, in blocks of the Base64 unit's size.
    void ReadExactly(unsigned char* buffer, std::size_t count) const {
        constexpr std::size_t kBlock = 6144;
        std::size_t done = 0;
        while (done < count) {
            const std::size_t want = std::min(kBlock, count - done);
            const ssize_t got = ::read(fd_, buffer + done, want);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw ReadError(Reason(errno));
            }
            if (got == 0) {
                // Shortened while being read: a cut-off picture must not pass for the whole.
                throw ReadError(
                    "The file ended before its expected end; it was changed while being read");
            }
            done += static_cast<std::size_t>(got);
        }
    }

private:
    static std::string Reason(int error) { return std::generic_category().message(error); }
    FileError ReadError(const std::string& reason) const {
        return FileError("Cannot read file " + Quoted(file_) + ". " + reason);
    }

    std::filesystem::path file_;
    int fd_;
};

}  // namespace

std::string ImageParameterOf(std::span<const std::byte> bytes) {
    return *Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                   std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> ImageParameterOf(std::span<const std::byte> bytes, std::size_t limit) {
    return Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), limit);
}

std::optional<std::string> MakeImageParameter(const std::filesystem::path& file,
                                              std::size_t limit) {
    const ReadOnlyFile source(file);
    const std::size_t size = source.Size();
    // The Base64 text alone is longer than the limit: no need to read a byte.
    if (Base64Length(size) > limit) {
        return std::nullopt;
    }
    const auto bytes = std::make_unique_for_overwrite<unsigned char[]>(size);
    source.ReadExactly(bytes.get(), size);
    return Encode(bytes.get(), size, limit);
}

std::string MakeImageParameter(const std::filesystem::path& file) {
    return *MakeImageParameter(file, std::numeric_limits<std::size_t>::max());
}

}  // namespace pv
