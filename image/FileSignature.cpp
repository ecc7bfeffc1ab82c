/*
 * Tells a file's kind from its opening bytes. SignatureOfFile opens the file, turns away what is
 * not a regular file, and passes up to eight bytes to SignatureOf, which compares prefixes. A
 * failure to open or examine it gives Other.
 */
#include "image/FileSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/Descriptor.h"

namespace pv {

FileSignature SignatureOf(std::string_view head) {
    if (head.starts_with("\xFF\xD8\xFF")) {
        return FileSignature::Jpeg;
    }
    if (head.starts_with("\x89PNG\r\n\x1A\n")) {
        return FileSignature::Png;
    }
    if (head.starts_with("BM")) {
        return FileSignature::Bmp;
    }
    if (head.starts_with("%PDF-")) {
        return FileSignature::Pdf;
    }
    return FileSignature::Other;
}

FileSignature SignatureOfFile(const std::filesystem::path& file) {
    // O_NONBLOCK: a named pipe under a picture's name is not waited for.
    const Descriptor fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return FileSignature::Other;
    }
    // Eight bytes hold the longest signature compared, the PNG one.
    std::array<char, 8> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file or an error keeps the bytes read so far, so a two-byte file "BM" is still
        // Bmp.
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return SignatureOf(std::string_view(head.data(), got));
}

}  // namespace pv
