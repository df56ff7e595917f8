// kestrin-standin: a local stand-in of the photo service for tests, benchmarks and the demo.

#include "standin/LoopbackCertificates.h"
#include "standin/StandinOptions.h"
#include "standin/StandinServer.h"
#include "standin/UrlCoding.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
    using kestrin::StandinOptions;
    StandinOptions options;
    std::string message;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    switch (StandinOptions::parse(arguments, options, message)) {
        case StandinOptions::Outcome::Help:
            std::cout << StandinOptions::usage();
            return 0;
        case StandinOptions::Outcome::Error:
            std::cerr << "kestrin-standin: " << message << "\n";
            return 2;
        case StandinOptions::Outcome::MakeCertificates: {
            const std::filesystem::path& dir = *options.certificateDirectory;
            // The folder's name goes back to a terminal.
            if (kestrin::UrlCoding::hasControlCharacters(dir.string())) {
                std::cerr << "kestrin-standin: the folder's name holds control characters\n";
                return 2;
            }
            if (!kestrin::LoopbackCertificates::write(dir, message)) {
                std::cerr << "kestrin-standin: " << message << "\n";
                return 1;
            }
            using kestrin::LoopbackCertificates;
            std::cout << (dir / LoopbackCertificates::kAuthorityFile).string() << " "
                      << (dir / LoopbackCertificates::kServerFile).string() << " "
                      << (dir / LoopbackCertificates::kServerKeyFile).string() << std::endl;
            return 0;
        }
        case StandinOptions::Outcome::Run:
            break;
    }

    // A client that goes away mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);
    // Termination signals are taken by one thread only, so that stopping is orderly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kestrin::StandinServer server(options);
    if (!server.start(message)) {
        std::cerr << "kestrin-standin: " << message << "\n";
        return 1;
    }
    std::cout << server.announcement() << std::endl;

    std::atomic<bool> served{false};
    std::thread watcher([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        // A stop that comes before the listeners have started is lost: repeat it until serving
        // has ended.
        while (!served) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    server.run();
    served = true;
    // If serving ended on its own, wake the watcher so that it can be joined.
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
    return 0;
}
