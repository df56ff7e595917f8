#pragma once

#include "platform/Value.h"

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin {

struct Notification {
    std::string name;
    std::any object;  // the event's object, by the event's own type (often a shared_ptr)
    Value userInfo = Value::object();
};

class NotificationCenter;

// Keeps an observer registered; unregisters it on destruction (or reset()).
class ObserverToken {
  public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&&) noexcept = default;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken();

    void reset();
    explicit operator bool() const { return static_cast<bool>(entry_); }

  private:
    friend class NotificationCenter;
    struct Entry;
    ObserverToken(NotificationCenter* center, std::shared_ptr<Entry> entry)
        : center_(center), entry_(std::move(entry)) {}
    NotificationCenter* center_ = nullptr;
    std::shared_ptr<Entry> entry_;
};

// Named events, delivered synchronously on the posting thread to every observer of that name.
class NotificationCenter {
  public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    [[nodiscard]] ObserverToken addObserver(const std::string& name, Handler handler);
    void post(const Notification& notification);
    void post(const std::string& name, std::any object = {}, Value userInfo = Value::object());

  private:
    friend class ObserverToken;
    void remove(const std::shared_ptr<ObserverToken::Entry>& entry);

    std::mutex mutex_;
    std::vector<std::shared_ptr<ObserverToken::Entry>> entries_;
};

}  // namespace kestrin
