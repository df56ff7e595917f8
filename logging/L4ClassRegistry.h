#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrin::logging {

class L4Appender;
class L4Filter;
class L4Layout;
class L4Properties;

// Appender, layout and filter classes by name, as configuration files name them
// ("L4ConsoleAppender", "L4PatternLayout", ...). The library's own classes are registered from
// the start; others may be added.
class L4ClassRegistry {
  public:
    enum class Kind { Appender, Layout, Filter };
    using AppenderFactory = std::function<std::shared_ptr<L4Appender>(const L4Properties&)>;
    using LayoutFactory = std::function<std::shared_ptr<L4Layout>(const L4Properties&)>;
    using FilterFactory = std::function<std::shared_ptr<L4Filter>(const L4Properties&)>;

    static L4ClassRegistry& shared();

    void registerAppender(const std::string& className, AppenderFactory factory);
    void registerLayout(const std::string& className, LayoutFactory factory);
    void registerFilter(const std::string& className, FilterFactory factory);

    // Nothing when no class has that name.
    std::optional<Kind> kindOf(const std::string& className) const;

    // Builds an appender from its properties; nullptr when the class is not an appender. The
    // class's own failures propagate as exceptions.
    std::shared_ptr<L4Appender> makeAppender(const std::string& className,
                                             const L4Properties& properties) const;
    // Layouts and filters report every failure themselves and answer nullptr.
    std::shared_ptr<L4Layout> makeLayout(const std::string& className,
                                         const L4Properties& properties) const;
    std::shared_ptr<L4Filter> makeFilter(const std::string& className,
                                         const L4Properties& properties) const;

  private:
    L4ClassRegistry();

    struct Entry {
        Kind kind;
        AppenderFactory appender;
        LayoutFactory layout;
        FilterFactory filter;
    };
    std::optional<Entry> entry(const std::string& className) const;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace kestrin::logging
