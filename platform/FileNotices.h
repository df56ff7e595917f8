#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kestrin {

// What the user must be told about a file Kestrin keeps that could not be used: a damaged
// preferences, keyword or credentials file set aside, a credentials file refused. Each text names
// the file and the remedy. Whoever talks to the user (the window, the command line) takes the
// texts and shows them; each text is told once per run, however often the file is met again.
//
// Thread-safe.
class FileNotices {
  public:
    // Keeps the text unless this run has kept it before.
    static void post(const std::string& text) {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (s.seen.insert(text).second) s.pending.push_back(text);
    }

    // The texts posted since the last call, oldest first.
    static std::vector<std::string> take() {
        State& s = state();
        std::lock_guard lock(s.mutex);
        std::vector<std::string> texts;
        texts.swap(s.pending);
        return texts;
    }

  private:
    struct State {
        std::mutex mutex;
        std::set<std::string> seen;
        std::vector<std::string> pending;
    };
    static State& state() {
        static State s;
        return s;
    }
};

}  // namespace kestrin
