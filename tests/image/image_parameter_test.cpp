// The image parameter: Base64 then HTTPEncode, built in one pass, and read from a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <span>
#include <string>

#include "image/Base64.h"
#include "image/ImageParameter.h"
#include "platform/HttpEncode.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace {

using pvtest::RandomBytes;

std::string TwoSteps(const std::string& bytes) {
    std::string text(bytes.size() / 3 * 4 + 4, '\0');
    text.resize(static_cast<std::size_t>(
        b64::Base64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()), text.data())));
    return pv::HTTPEncode(text);
}

std::string OnePass(const std::string& bytes) {
    return pv::ImageParameterOf(std::as_bytes(std::span(bytes)));
}

TEST(ImageParameter, Examples) {
    EXPECT_EQ(OnePass(""), "");
    EXPECT_EQ(OnePass("f"), "Zg%3D%3D");  // "==" at the end becomes "%3D" twice
    EXPECT_EQ(OnePass("foobar"), "Zm9vYmFy");
    EXPECT_EQ(OnePass("\xFB\xEF\xBE"), "%2B%2B%2B%2B");
    EXPECT_EQ(OnePass("\xFF\xFF\xFF\xFF"), "%2F%2F%2F%2F%2Fw%3D%3D");
}

TEST(ImageParameter, OnePassEqualsTheTwoSteps) {
    // Sizes around the eight-byte loads, the 6144-byte blocks and beyond; contents from no
    // escapes at all (zeros) to nothing but escapes (0xFF), which also makes the output
    // outgrow its first buffer.
    for (const std::size_t n : {0, 1, 2, 3, 5, 7, 8, 9, 13, 14, 6143, 6144, 6145, 6150, 50001}) {
        for (const std::string& bytes : {RandomBytes(n, static_cast<unsigned>(n)),
                                         std::string(n, '\0'), std::string(n, '\xFF')}) {
            EXPECT_EQ(OnePass(bytes), TwoSteps(bytes)) << n;
        }
    }
    // Random at first, then only escapes: the buffer must grow late.
    const std::string mixed = RandomBytes(300000, 9) + std::string(300000, '\xFF');
    EXPECT_EQ(OnePass(mixed), TwoSteps(mixed));
}

TEST(ImageParameter, FromFile) {
    pvtest::TempDir dir;
    const std::string bytes = RandomBytes(100000, 4);
    EXPECT_EQ(pv::MakeImageParameter(dir.Write("photo.jpg", bytes)), TwoSteps(bytes));
    // Any content and any name are encoded; an empty file gives an empty parameter.
    EXPECT_EQ(pv::MakeImageParameter(dir.Write("notes.txt", "foob")), "Zm9vYg%3D%3D");
    EXPECT_EQ(pv::MakeImageParameter(dir.Write("empty.png", "")), "");

    // A named pipe reads as empty, without waiting for a writer that never comes.
    const std::filesystem::path fifo = dir / "pipe.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto parameter = std::async(std::launch::async, [&] { return pv::MakeImageParameter(fifo); });
    if (parameter.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "opening a named pipe waits for a writer";
        close(open(fifo.c_str(), O_WRONLY));  // lets the waiting open through
    }
    EXPECT_EQ(parameter.get(), "");
}

TEST(ImageParameter, LimitOnTheEncodedText) {
    pvtest::TempDir dir;
    const auto file = dir.Write("a.bmp", "\xFF\xFF\xFF\xFF");  // "%2F%2F%2F%2F%2Fw%3D%3D"
    EXPECT_EQ(pv::MakeImageParameter(file, 22), "%2F%2F%2F%2F%2Fw%3D%3D");
    EXPECT_EQ(pv::MakeImageParameter(file, 21), std::nullopt);
    EXPECT_EQ(pv::MakeImageParameter(dir.Write("e.bmp", ""), 0), "");
}

TEST(ImageParameter, LimitOfFourMegabytes) {
    // A file of 3,145,728 bytes has exactly 4,194,304 Base64 characters: accepted only when
    // none of them is "+" or "/". Escapes add two bytes each, so the nearest length over the
    // limit is 4,194,306.
    constexpr std::size_t k3M = 3 * 1024 * 1024;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::size_t> length;  // nullopt: over the limit
    };
    std::string onePlus(k3M, '\0');
    onePlus[0] = '\xF8';                // "+" first
    std::string padded(k3M - 2, '\0');  // 4,194,304 characters ending in "==": 4 bytes more
    const Case cases[] = {
        {"no escapes", std::string(k3M, '\0'), pv::kImageParameterLimit},
        {"one plus", onePlus, std::nullopt},
        {"pad characters", padded, std::nullopt},
        {"one byte larger", std::string(k3M + 1, '\0'), std::nullopt},
        {"small but all escapes", std::string(k3M / 2, '\xFF'), std::nullopt},
    };
    pvtest::TempDir dir;
    for (const auto& c : cases) {
        const auto parameter =
            pv::MakeImageParameter(dir.Write("picture.jpg", c.bytes), pv::kImageParameterLimit);
        ASSERT_EQ(parameter.has_value(), c.length.has_value()) << c.name;
        if (parameter) {
            EXPECT_EQ(parameter->size(), *c.length) << c.name;
            EXPECT_EQ(*parameter, TwoSteps(c.bytes)) << c.name;
        }
    }
}

TEST(ImageParameter, FileErrorsNameThePathAndTheReason) {
    pvtest::TempDir dir;
    dir.Write("plain.txt", "x");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string base = dir.path().string();
    const Case cases[] = {
        {base + "/missing.jpg",
         "Cannot open file \"" + base + "/missing.jpg\". No such file or directory"},
        {base + "/plain.txt/x.jpg",
         "Cannot open file \"" + base + "/plain.txt/x.jpg\". Not a directory"},
        // Opens, but cannot be read.
        {base, "Cannot read file \"" + base + "\". Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            pv::MakeImageParameter(c.path);
            ADD_FAILURE() << c.path << " did not fail";
        } catch (const pv::FileError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
