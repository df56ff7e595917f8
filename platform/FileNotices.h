#pragma once

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kestrin {

// What the user must be told about a file Kestrin keeps that could not be used: a damaged
// preferences, keyword or credentials file set aside, a credentials file refused. Each text names
// the file and the remedy. Whoever talks to the user (the window, the command line) takes the
// texts and shows them; each text is told once per run, however often the file is met again.
// Only the last kSeenLimit texts are remembered as told: each damaged file set aside gets a text of
// its own, and a long run meeting damaged files again and again must not grow without end.
//
// Thread-safe.
class FileNotices {
  public:
    // Keeps the text unless this run has kept it before.
    static void post(const std::string& text) {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.seen.insert(text).second) return;
        s.told.push_back(text);
        if (s.told.size() > kSeenLimit) {
            s.seen.erase(s.told.front());
            s.told.pop_front();
        }
        s.pending.push_back(text);
    }

    static constexpr size_t kSeenLimit = 1000;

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
        std::deque<std::string> told;  // seen, oldest first
        std::vector<std::string> pending;
    };
    static State& state() {
        static State s;
        return s;
    }
};

}  // namespace kestrin
