// Throughput of enabled logging to a file, ours against log4cxx in the same run, on the same
// pattern, messages and directory; and the cost of a disabled debug call.
//
//   logging_bench [messages] [directory]     (defaults: 200000, the current directory)

#include "bench/BenchMode.h"
#include "logging/L4FileAppender.h"
#include "logging/L4Logger.h"
#include "logging/L4PatternLayout.h"
#include "logging/Log.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using kestrin::logging::L4FileAppender;
using kestrin::logging::L4Level;
using kestrin::logging::L4Logger;
using kestrin::logging::L4PatternLayout;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPattern = "%d %-5p %C{1} - %m%n";
const int kRounds = kestrin::bench::pick(5, 1);  // alternating, best of: the machine may be shared

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// %C{1} is the logger's last name component for us and the calling class for log4cxx: both
// print "BenchWorker".
class BenchWorker {
  public:
    L4_LOGGABLE_ROOT(BenchWorker)

    explicit BenchWorker(log4cxx::LoggerPtr baseline) : baseline_(std::move(baseline)) {}

    double ours(int messages) {
        auto start = Clock::now();
        for (int i = 0; i < messages; ++i)
            L4_INFO("message number %d with some payload text for the log", i);
        return seconds(start);
    }

    double theirs(int messages) {
        auto start = Clock::now();
        for (int i = 0; i < messages; ++i)
            LOG4CXX_INFO(baseline_,
                         "message number " << i << " with some payload text for the log");
        return seconds(start);
    }

    // The arguments are the same on every call, as at a real call site (a loop counter passed
    // by reference would add a store and a load to every iteration).
    double oursDisabled(long calls) {
        auto start = Clock::now();
        for (long i = 0; i < calls; ++i) L4_DEBUG("image at index %d %@", index_, path_);
        return seconds(start) * 1e9 / static_cast<double>(calls);
    }

    double theirsDisabled(long calls) {
        auto start = Clock::now();
        for (long i = 0; i < calls; ++i)
            LOG4CXX_DEBUG(baseline_, "image at index " << index_ << " " << path_);
        return seconds(start) * 1e9 / static_cast<double>(calls);
    }

  private:
    log4cxx::LoggerPtr baseline_;
    int index_ = 7;
    std::string path_ = "/tmp/Kestrin/IMG_0007.jpg";
};

namespace {

struct Figures {
    double ours = 0;  // messages per second, best round
    double theirs = 0;
};

Figures run(BenchWorker& worker, const fs::path& dir, int messages, bool immediateFlush) {
    const std::string mode = immediateFlush ? "flush" : "buffered";
    const std::string ourFile = (dir / ("kestrin-" + mode + ".log")).string();
    const std::string theirFile = (dir / ("log4cxx-" + mode + ".log")).string();
    Figures best;
    for (int round = 0; round < kRounds; ++round) {
        {
            auto appender = std::make_shared<L4FileAppender>(
                std::make_shared<L4PatternLayout>(kPattern), ourFile, false);
            appender->setImmediateFlush(immediateFlush);
            L4Logger* logger = BenchWorker::l4Logger();
            logger->addAppender(appender);
            auto start = Clock::now();
            worker.ours(messages);
            appender->close();  // the buffered tail is part of the work
            double elapsed = seconds(start);
            logger->removeAllAppenders();
            best.ours = std::max(best.ours, messages / elapsed);
        }
        {
            auto layout = std::make_shared<log4cxx::PatternLayout>(kPattern);
            // Unbuffered with a flush per event, or buffered like ours (64 KiB).
            auto appender = std::make_shared<log4cxx::FileAppender>(layout, theirFile, false,
                                                                    !immediateFlush, 64 * 1024);
            appender->setImmediateFlush(immediateFlush);
            auto logger = log4cxx::Logger::getLogger("Object.BenchWorker");
            logger->addAppender(appender);
            auto start = Clock::now();
            worker.theirs(messages);
            appender->close();
            double elapsed = seconds(start);
            logger->removeAllAppenders();
            best.theirs = std::max(best.theirs, messages / elapsed);
        }
    }
    if (immediateFlush) {
        std::printf("  sample line, ours:    %s\n", firstLine(ourFile).c_str());
        std::printf("  sample line, log4cxx: %s\n", firstLine(theirFile).c_str());
    }
    fs::remove(ourFile);
    fs::remove(theirFile);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int messages = argc > 1 ? std::atoi(argv[1]) : kestrin::bench::pick(200000, 2000);
    fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
    std::string pattern = (base / "kestrin-logging-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;

    // Both trees: INFO enabled, DEBUG disabled, nothing but the one file appender.
    L4Logger::rootLogger()->setLevel(L4Level::info());
    BenchWorker::l4Logger()->setAdditivity(false);
    auto baseline = log4cxx::Logger::getLogger("Object.BenchWorker");
    baseline->setLevel(log4cxx::Level::getInfo());
    baseline->setAdditivity(false);
    BenchWorker worker(baseline);

    std::printf(
        "logging_bench: %d messages per round, best of %d rounds, pattern \"%s\",\n"
        "files in %s\n",
        messages, kRounds, kPattern, dir.c_str());
    const struct {
        bool immediateFlush;
        const char* title;
    } modes[] = {
        {true, "immediate flush ON for both (one write per message)"},
        {false, "immediate flush OFF for both (64 KiB buffers)"},
    };
    for (const auto& mode : modes) {
        std::printf("%s\n", mode.title);
        Figures f = run(worker, dir, messages, mode.immediateFlush);
        std::printf("  kestrin %10.0f msg/s   log4cxx %10.0f msg/s   ratio %.2f\n", f.ours,
                    f.theirs, f.ours / f.theirs);
    }

    const long kCalls = kestrin::bench::pick(200'000'000L, 1'000'000L);
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, worker.oursDisabled(kCalls));
        theirs = std::min(theirs, worker.theirsDisabled(kCalls / 10));
    }
    std::printf("disabled debug call (logger at INFO): kestrin %.2f ns   log4cxx %.2f ns\n", ours,
                theirs);
    fs::remove_all(dir);
    return 0;
}
