// The image parameter of a random 3 MB picture against OpenSSL's Base64 alone, in the same
// process, and the peak heap while a file's parameter is built.

#include <malloc.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "image/Base64.h"
#include "image/ImageParameter.h"
#include "platform/HttpEncode.h"

// ---- Heap accounting: every allocation carries its size in front ---------------------------

namespace {

std::size_t g_live = 0;
std::size_t g_peak = 0;
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
    auto* block = static_cast<char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    g_live += size;
    g_peak = std::max(g_peak, g_live);
    return block + kHeader;
}

void Release(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    char* block = static_cast<char*>(p) - kHeader;
    g_live -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace {

template <class F>
double BestSeconds(F&& run, int rounds) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    // Keep freed blocks in the process: the first touch of fresh pages is slow on virtual
    // machines and would swamp what is measured, for both sides alike.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

    constexpr std::size_t kSize = 3 * 1024 * 1024;
    std::vector<std::byte> picture(kSize);
    std::mt19937_64 rng(20240611);
    for (auto& b : picture) {
        b = static_cast<std::byte>(rng());
    }
    const auto* raw = reinterpret_cast<const unsigned char*>(picture.data());

    // The one-pass parameter must be exactly what the two plain steps give.
    std::string base64((kSize + 2) / 3 * 4, '\0');
    base64.resize(static_cast<std::size_t>(
        b64::Base64Encode(raw, static_cast<std::int32_t>(kSize), base64.data())));
    const std::string reference = pv::HTTPEncode(base64);
    if (pv::ImageParameterOf(picture) != reference) {
        std::fprintf(stderr, "image parameter differs from Base64 then HTTPEncode\n");
        return 1;
    }

    volatile std::size_t sink = 0;
    double ours = 1e30;
    double theirs = 1e30;
    // Interleaved, best of each, so that both see the same machine.
    for (int round = 0; round < 20; ++round) {
        theirs = std::min(theirs, BestSeconds(
                                      [&] {
                                          // A new text each time, as ours makes one.
                                          std::vector<unsigned char> text(base64.size() + 1);
                                          sink = static_cast<std::size_t>(EVP_EncodeBlock(
                                              text.data(), raw, static_cast<int>(kSize)));
                                      },
                                      10));
        ours =
            std::min(ours, BestSeconds([&] { sink = pv::ImageParameterOf(picture).size(); }, 10));
    }
    (void)sink;

    // Peak heap while the parameter of a file is built, against the parameter's length.
    char dirTemplate[] = "/tmp/pellavine-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir(dirTemplate);
    const std::filesystem::path file = dir / "picture.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(raw), static_cast<std::streamsize>(kSize));
    }
    const std::size_t before = g_live;
    g_peak = g_live;
    const std::string parameter = pv::MakeImageParameter(file);
    const double peak = static_cast<double>(g_peak - before);
    std::filesystem::remove_all(dir);
    if (parameter != reference) {
        std::fprintf(stderr, "file parameter differs from Base64 then HTTPEncode\n");
        return 1;
    }

    std::printf("image_param_mb_per_s %.1f MB/s\n", static_cast<double>(kSize) / 1e6 / ours);
    std::printf("image_param_speed_vs_openssl_base64 %.2f x\n", theirs / ours);
    std::printf("image_param_peak_memory_vs_text %.2f x\n",
                peak / static_cast<double>(parameter.size()));
    return 0;
}
