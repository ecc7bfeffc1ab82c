// batch_efficiency_vs_standin: 200 pictures through `pellavine-cli -j 4` against a stand-in
// with 2 workers, over the rate of the same pictures sent straight to that stand-in by a
// plain parallel client (4 threads, bodies prepared beforehand, a kept-open connection each)
// in the same run. The two sides alternate (plain, cli, cli, plain) so that both see the
// same load.
//
// batch_pace_ratio: `pellavine-cli --qps 5` against a stand-in started with `--qps 5`: items
// a second over 5, from the program's start to its end; batch_pace_error18 counts the
// stand-in's error 18 answers during that run (the target is none).
//
// shard_pace_ratio: four processes `pellavine-cli --shard K/4 --qps 8` started together over
// one folder against a stand-in started with `--qps 8`: items a second over 8, from the
// first start to the last end; shard_pace_error18 as above. The folder's names are chosen so
// that each shard gets the same number of items: the figure is about sharing the pace, and a
// run lasts as long as its largest shard (with hashed names, a few items more).

#include <stdlib.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/BatchItems.h"
#include "image/ImageParameter.h"
#include "platform/HttpsClient.h"
#include "platform/Json.h"
#include "support/ChildProcess.h"
#include "support/Programs.h"
#include "support/ServiceConfig.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Standin = pvtest::StandinProcess;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 200;
constexpr int kPacedPictures = 100;
constexpr int kShards = 4;
constexpr int kShardPictures = 24;  // each shard's
constexpr double kShardQps = 8;
constexpr const char* kApiKey = "bench-api-key";
constexpr const char* kSecretKey = "bench-secret-key";

// The name of the i-th picture: "p1000.png", "p1001.png", ...
std::string PictureName(int i) {
    return "p" + std::to_string(1000 + i) + ".png";
}

void MakePictures(const fs::path& folder, int count) {
    fs::create_directories(folder);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    for (int i = 0; i < count; ++i) {
        QImage picture(640, 120, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(20, 75,
                         QStringLiteral("Invoice %1 total %2").arg(i + 1000).arg(i * 7 + 13));
        painter.end();
        picture.save(QString::fromStdString((folder / PictureName(i)).string()), "PNG");
    }
}

// A portable copy of pellavine-cli: the program and config.cfg in one folder.
fs::path PortableCli(const fs::path& dir, const Standin& standin, const fs::path& ca) {
    const fs::path app = dir / "app";
    fs::create_directories(app);
    fs::copy_file(PELLAVINE_CLI_PATH, app / "pellavine-cli", fs::copy_options::overwrite_existing);
    std::ofstream(app / "config.cfg") << pvtest::ServiceConfig(standin.HostPort(), ca.string());
    std::error_code ec;
    fs::remove(app / "Token.ini", ec);
    return app / "pellavine-cli";
}

// Seconds the program took over the folder, or a negative value when it failed.
double RunCli(const fs::path& cli, const fs::path& dir, const std::vector<std::string>& extra,
              const fs::path& input) {
    std::error_code ec;
    fs::remove_all(dir / "out", ec);
    std::vector<std::string> args{cli.string(), "-O", (dir / "out").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input.string());
    const auto start = Clock::now();
    const int exit = pvtest::StartLogged(args, dir / "cli.log",
                                         {std::string("PELLAVINE_API_KEY=") + kApiKey,
                                          std::string("PELLAVINE_SECRET_KEY=") + kSecretKey})
                         ->Wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return exit == 0 ? seconds : -1;
}

std::string Token(const Standin& standin, const https::Options& options) {
    const std::string body = std::string("grant_type=client_credentials&client_id=") + kApiKey +
                             "&client_secret=" + kSecretKey;
    const https::Response r =
        https::Post("https://" + standin.HostPort() + "/oauth/2.0/token", body, options);
    const json::Value answer = json::ParseTree(r.body);
    const json::Value* token = answer.Find("access_token");
    return token != nullptr ? token->text : std::string();
}

// Seconds for the plain client: 4 threads, each taking the next prepared body.
double RunPlain(const Standin& standin, const std::vector<std::string>& bodies,
                https::Options options) {
    const std::string url =
        "https://" + standin.HostPort() +
        "/rest/2.0/ocr/v1/general_basic?access_token=" + Token(standin, options);
    options.contentType = "application/x-www-form-urlencoded";
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread keeps its connection open, as the batch engine's workers do.
            https::ConnectionPool pool;
            https::Options pooled = options;
            pooled.pool = &pool;
            for (std::size_t i = next++; i < bodies.size(); i = next++) {
                try {
                    const https::Response r = https::Post(url, bodies[i], pooled);
                    if (r.body.find("error_code") != std::string::npos) {
                        failed = true;
                    }
                } catch (const std::exception&) {
                    failed = true;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1 : seconds;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = argc > 0 ? 1 : 0;
    const QGuiApplication app(qtArgc, argv);

    const pvtest::TempDir dir;
    const fs::path root = pvtest::SourceRoot();
    const fs::path certs = dir.path() / "certs";
    if (root.empty() || std::system(("'" + (root / "scripts/make-demo-cert").string() + "' '" +
                                     certs.string() + "' >/dev/null 2>&1")
                                        .c_str()) != 0) {
        std::fprintf(stderr, "bench_batch: cannot make certificates with scripts/make-demo-cert\n");
        return 1;
    }
    const fs::path ca = certs / "ca.pem";
    https::Options options;
    options.caFile = ca.string();

    MakePictures(dir.path() / "pictures", kPictures);
    std::vector<std::string> bodies;
    for (int i = 0; i < kPictures; ++i) {
        bodies.push_back("image=" +
                         pv::MakeImageParameter(dir.path() / "pictures" / PictureName(i)));
    }

    {
        const Standin standin(PELLAVINE_STANDIN_PATH, dir.path(), kApiKey, kSecretKey,
                              {"--workers", "2"});
        if (!standin.Ready()) {
            std::fprintf(stderr, "bench_batch: the stand-in did not start: %s\n",
                         standin.Log().c_str());
            return 1;
        }
        const fs::path cli = PortableCli(dir.path(), standin, ca);
        // Warm up both sides: engines initialised, caches and page faults behind us.
        RunPlain(standin, std::vector(bodies.begin(), bodies.begin() + 8), options);
        double plain = 0;
        double batch = 0;
        for (const bool cliSide : {false, true, true, false}) {
            const double seconds =
                cliSide ? RunCli(cli, dir.path(), {"-j", "4"}, dir.path() / "pictures")
                        : RunPlain(standin, bodies, options);
            if (seconds <= 0) {
                // The folder goes with this program, so its logs are shown here.
                std::fprintf(stderr, "bench_batch: the %s run failed\n%s\nstand-in:\n%s",
                             cliSide ? "pellavine-cli" : "plain client",
                             pvtest::ReadFile(dir.path() / "cli.log").c_str(),
                             standin.Log().c_str());
                return 1;
            }
            (cliSide ? batch : plain) += seconds;
        }
        std::printf("batch_efficiency_vs_standin %.3f ratio\n", plain / batch);
        std::printf("batch_rate %.1f items/s\n", 2 * kPictures / batch);
    }

    {
        const Standin paced(PELLAVINE_STANDIN_PATH, dir.path(), kApiKey, kSecretKey,
                            {"--workers", "2", "--qps", "5"});
        if (!paced.Ready()) {
            std::fprintf(stderr,
                         "bench_batch: the stand-in did not start with --qps 5 (no such flag?)\n");
            return 1;
        }
        const fs::path cli = PortableCli(dir.path(), paced, ca);
        std::error_code ec;
        fs::create_directories(dir.path() / "paced", ec);
        for (int i = 0; i < kPacedPictures; ++i) {
            const std::string name = PictureName(i);
            fs::copy_file(dir.path() / "pictures" / name, dir.path() / "paced" / name, ec);
        }
        // Warm the stand-in up (its first connections and engines), then leave its sliding
        // second empty before the measured run.
        RunPlain(paced, std::vector(bodies.begin(), bodies.begin() + 1), options);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const std::size_t logBefore = paced.Log().size();
        const double seconds =
            RunCli(cli, dir.path(), {"-j", "2", "--qps", "5"}, dir.path() / "paced");
        if (seconds <= 0) {
            std::fprintf(stderr, "bench_batch: the paced run failed\n%s",
                         pvtest::ReadFile(dir.path() / "cli.log").c_str());
            return 1;
        }
        const std::string log = paced.Log().substr(logBefore);
        int error18 = 0;
        for (std::size_t at = log.find("error_code=18"); at != std::string::npos;
             at = log.find("error_code=18", at + 1)) {
            ++error18;
        }
        if (error18 > 0) {
            // The stand-in's lines show when the requests came in, for finding out why.
            std::fprintf(stderr, "bench_batch: error 18 during the paced run:\n%s", log.c_str());
        }
        std::printf("batch_pace_ratio %.3f ratio\n", kPacedPictures / seconds / 5.0);
        std::printf("batch_pace_error18 %d answers\n", error18);
    }

    {
        const Standin paced(PELLAVINE_STANDIN_PATH, dir.path(), kApiKey, kSecretKey,
                            {"--workers", "2", "--qps", "8"});
        if (!paced.Ready()) {
            std::fprintf(stderr, "bench_batch: the stand-in did not start with --qps 8\n");
            return 1;
        }
        const fs::path cli = PortableCli(dir.path(), paced, ca);
        // The first kShardPictures pictures of each shard, by the names the shards hash.
        const fs::path folder = dir.path() / "sharded";
        std::error_code ec;
        fs::create_directories(folder, ec);
        const std::vector<std::string> all{(dir.path() / "pictures").string()};
        std::vector<int> taken(kShards, 0);
        for (const pv::BatchItem& item : pv::ListBatchItems(all)) {
            int& count = taken[static_cast<std::size_t>(pv::ShardOf(item, kShards))];
            if (count < kShardPictures) {
                ++count;
                fs::copy_file(item.file, folder / item.relative, ec);
            }
        }
        if (std::ranges::any_of(taken, [](int count) { return count < kShardPictures; })) {
            std::fprintf(stderr, "bench_batch: too few pictures for %d shards of %d\n", kShards,
                         kShardPictures);
            return 1;
        }
        RunPlain(paced, std::vector(bodies.begin(), bodies.begin() + 1), options);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const std::size_t logBefore = paced.Log().size();
        const std::vector<std::string> keys{std::string("PELLAVINE_API_KEY=") + kApiKey,
                                            std::string("PELLAVINE_SECRET_KEY=") + kSecretKey};
        const auto start = Clock::now();
        std::vector<std::unique_ptr<pvtest::ChildProcess>> shards;
        for (int k = 0; k < kShards; ++k) {
            shards.push_back(
                pvtest::StartLogged({cli.string(), "-O", (dir.path() / "sharded-out").string(),
                                     "--shard", std::to_string(k) + "/" + std::to_string(kShards),
                                     "--qps", "8", "-j", "2", folder.string()},
                                    dir.path() / "shards.log", keys));
        }
        bool failed = false;
        for (const auto& shard : shards) {
            failed = shard->Wait() != 0 || failed;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (failed) {
            std::fprintf(stderr, "bench_batch: a shard failed\n%s",
                         pvtest::ReadFile(dir.path() / "shards.log").c_str());
            return 1;
        }
        const std::string log = paced.Log().substr(logBefore);
        int error18 = 0;
        for (std::size_t at = log.find("error_code=18"); at != std::string::npos;
             at = log.find("error_code=18", at + 1)) {
            ++error18;
        }
        if (error18 > 0) {
            std::fprintf(stderr, "bench_batch: error 18 during the sharded run:\n%s", log.c_str());
        }
        std::printf("shard_pace_ratio %.3f ratio\n",
                    kShards * kShardPictures / seconds / kShardQps);
        std::printf("shard_pace_error18 %d answers\n", error18);
    }
    return 0;
}
