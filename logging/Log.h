#pragma once

// The log call. Every class logs through the logger named after its ancestry:
//
//   class VXKestrinBase {
//   public:
//       L4_LOGGABLE_ROOT(VXKestrinBase)          // no base class: "Object.VXKestrinBase"
//   };
//   class Kestrin : public VXKestrinBase {
//   public:
//       L4_LOGGABLE(Kestrin, VXKestrinBase)      // "Object.VXKestrinBase.Kestrin"
//   };
//
//   L4_DEBUG("exportManagerShouldWriteImageData image at index %d %@", index, path);
//
// Debug and info messages are formatted only when their level is enabled. Outside a class, use
// the _TO forms with a logger: L4_WARN_TO(L4Logger::loggerForName("x"), "...").

#include "logging/L4Level.h"
#include "logging/L4Logger.h"
#include "platform/Format.h"

namespace kestrin::logging {
// Name of the root of every class ancestry.
inline constexpr const char* kRootClassName = "Object";
}  // namespace kestrin::logging

#define L4_LOGGABLE_ROOT(Class)                                              \
    static const std::string& l4ClassName() {                                \
        static const std::string l4_name =                                   \
            std::string(::kestrin::logging::kRootClassName) + "." #Class;    \
        return l4_name;                                                      \
    }                                                                        \
    static ::kestrin::logging::L4Logger* l4Logger() {                        \
        static ::kestrin::logging::L4Logger* const l4_logger =               \
            ::kestrin::logging::L4Logger::loggerForClassName(l4ClassName()); \
        return l4_logger;                                                    \
    }

#define L4_LOGGABLE(Class, Base)                                             \
    static const std::string& l4ClassName() {                                \
        static const std::string l4_name = Base::l4ClassName() + "." #Class; \
        return l4_name;                                                      \
    }                                                                        \
    static ::kestrin::logging::L4Logger* l4Logger() {                        \
        static ::kestrin::logging::L4Logger* const l4_logger =               \
            ::kestrin::logging::L4Logger::loggerForClassName(l4ClassName()); \
        return l4_logger;                                                    \
    }

// The enabled check compares the level's integer, a constant in the forms below, with one
// atomic integer of the logger: a disabled call costs about a nanosecond.
#define L4_LOG_VALUE_TO(logger, levelValue, level, exception, ...)                         \
    do {                                                                                   \
        ::kestrin::logging::L4Logger* l4_l = (logger);                                     \
        if (l4_l && l4_l->isEnabledFor(levelValue))                                        \
            l4_l->lineNumber(__LINE__, __FILE__, __func__, ::kestrin::format(__VA_ARGS__), \
                             (level), (exception));                                        \
    } while (0)

#define L4_LOG_TO(logger, level, exception, ...) \
    L4_LOG_VALUE_TO(logger, (level).intValue(), level, exception, __VA_ARGS__)

#define L4_DEBUG_TO(logger, ...)                                      \
    L4_LOG_VALUE_TO(logger, ::kestrin::logging::L4Level::kDebugValue, \
                    ::kestrin::logging::L4Level::debug(), nullptr, __VA_ARGS__)
#define L4_INFO_TO(logger, ...)                                      \
    L4_LOG_VALUE_TO(logger, ::kestrin::logging::L4Level::kInfoValue, \
                    ::kestrin::logging::L4Level::info(), nullptr, __VA_ARGS__)
#define L4_WARN_TO(logger, ...)                                      \
    L4_LOG_VALUE_TO(logger, ::kestrin::logging::L4Level::kWarnValue, \
                    ::kestrin::logging::L4Level::warn(), nullptr, __VA_ARGS__)
#define L4_ERROR_TO(logger, ...)                                      \
    L4_LOG_VALUE_TO(logger, ::kestrin::logging::L4Level::kErrorValue, \
                    ::kestrin::logging::L4Level::error(), nullptr, __VA_ARGS__)

#define L4_DEBUG(...) L4_DEBUG_TO(l4Logger(), __VA_ARGS__)
#define L4_INFO(...) L4_INFO_TO(l4Logger(), __VA_ARGS__)
#define L4_WARN(...) L4_WARN_TO(l4Logger(), __VA_ARGS__)
#define L4_ERROR(...) L4_ERROR_TO(l4Logger(), __VA_ARGS__)
// With an exception (a const std::exception*) after the message.
#define L4_WARN_EXCEPTION(exception, ...)                                \
    L4_LOG_VALUE_TO(l4Logger(), ::kestrin::logging::L4Level::kWarnValue, \
                    ::kestrin::logging::L4Level::warn(), (exception), __VA_ARGS__)
#define L4_ERROR_EXCEPTION(exception, ...)                                \
    L4_LOG_VALUE_TO(l4Logger(), ::kestrin::logging::L4Level::kErrorValue, \
                    ::kestrin::logging::L4Level::error(), (exception), __VA_ARGS__)

// Logs the message at ERROR only when the condition is false.
#define L4_ASSERT(condition, ...)                                                                  \
    do {                                                                                           \
        ::kestrin::logging::L4Logger* l4_l = l4Logger();                                           \
        if (l4_l && !(condition))                                                                  \
            l4_l->lineNumber(__LINE__, __FILE__, __func__, false, ::kestrin::format(__VA_ARGS__)); \
    } while (0)
