/*
 * Tests the logger tree and the pieces around it. These are level lookup, provisional parents that
 * are re-linked as ancestors appear, effective levels and the store threshold, additivity, the
 * one-time no-appender warning, internal diagnostics, logging events, appender notifications and
 * reset. The last group drives the Log.h macros on the process-wide tree. Its fixture resets that
 * tree before and after each test and records everything through an appender on the root.
 */
#include "LoggingTestSupport.h"
#include "logging/L4AppenderAttachable.h"
#include "logging/L4Logger.h"
#include "logging/L4LoggerStore.h"
#include "logging/L4RootLogger.h"
#include "logging/Log.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrin::logging;
using kestrin::logging::test::DiagnosticsCapture;
using kestrin::logging::test::RecordingAppender;

TEST(L4Level, LookupTable) {
    struct Case {
        const char* name;
        const L4Level& expected;
    };
    // Name lookup ignores case. Unknown and empty names give DEBUG unless a fallback level is
    // passed, as in the next check.
    const Case byName[] = {
        {"warn", L4Level::warn()},     {"WARN", L4Level::warn()}, {"Error", L4Level::error()},
        {"off", L4Level::off()},       {"all", L4Level::all()},   {"fatal", L4Level::fatal()},
        {"verbose", L4Level::debug()}, {"", L4Level::debug()},
    };
    for (const auto& c : byName) EXPECT_EQ(&L4Level::levelWithName(c.name), &c.expected) << c.name;
    EXPECT_EQ(&L4Level::levelWithName("verbose", L4Level::info()), &L4Level::info());

    // Values not in the table fall back to DEBUG; for example, 25 lies between warn's 30 and
    // info's 20 and still maps to DEBUG, not the nearest level.
    const std::pair<int, const L4Level*> byInt[] = {
        {99, &L4Level::off()},  {50, &L4Level::fatal()}, {40, &L4Level::error()},
        {30, &L4Level::warn()}, {20, &L4Level::info()},  {10, &L4Level::debug()},
        {0, &L4Level::all()},   {25, &L4Level::debug()},
    };
    for (const auto& [value, expected] : byInt)
        EXPECT_EQ(&L4Level::levelWithInt(value), expected) << value;

    // These follow syslog severities, where warning is 4 and emergency is 0.
    EXPECT_EQ(L4Level::warn().syslogEquivalent(), 4);
    EXPECT_EQ(L4Level::fatal().syslogEquivalent(), 0);
    EXPECT_TRUE(L4Level::error().isGreaterOrEqual(L4Level::warn()));
    EXPECT_FALSE(L4Level::info() == L4Level::debug());
}

TEST(L4LoggerStore, ProvisionNodesAndReparenting) {
    L4LoggerStore store;
    L4Logger* root = store.rootLogger();
    // A logger created before its ancestors hangs from the root until they exist; each ancestor,
    // when created, adopts it.
    L4Logger* abc = store.loggerForName("a.b.c");
    EXPECT_EQ(abc->parent(), root);  // a.b does not exist yet
    EXPECT_EQ(store.existingLogger("a.b"), nullptr);

    L4Logger* ab = store.loggerForName("a.b");
    EXPECT_EQ(abc->parent(), ab);
    EXPECT_EQ(ab->parent(), root);

    L4Logger* a = store.loggerForName("a");
    EXPECT_EQ(ab->parent(), a);
    EXPECT_EQ(abc->parent(), ab);
    EXPECT_EQ(a->parent(), root);

    // Created below an existing logger: linked at once.
    EXPECT_EQ(store.loggerForName("a.b.c.d.e")->parent(), abc);
    // Looking up an existing name returns the same logger, not a new one.
    EXPECT_EQ(store.loggerForName("a.b"), ab);

    // A name that merely begins like the root's name still adopts its waiting loggers.
    L4Logger* rox = store.loggerForName("ro.x");
    L4Logger* ro = store.loggerForName("ro");
    EXPECT_EQ(rox->parent(), ro);

    auto all = store.currentLoggers();
    // The seven are root, a.b.c, a.b, a, a.b.c.d.e, ro.x and ro.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.front(), root);
    EXPECT_EQ(all[1], abc);  // creation order
}

TEST(L4LoggerStore, EffectiveLevelFollowsTheTreeAsItChanges) {
    L4LoggerStore store;
    L4Logger* abc = store.loggerForName("a.b.c");
    // The root's level is set after a.b.c exists, and still governs it because the child has no
    // level of its own.
    store.rootLogger()->setLevel(L4Level::info());
    EXPECT_EQ(abc->effectiveLevel(), &L4Level::info());
    EXPECT_FALSE(abc->isDebugEnabled());
    EXPECT_TRUE(abc->isInfoEnabled());

    // A parent created later, with its own level, governs the existing child.
    L4Logger* ab = store.loggerForName("a.b");
    ab->setLevel(L4Level::error());
    EXPECT_FALSE(abc->isWarnEnabled());
    EXPECT_TRUE(abc->isErrorEnabled());

    abc->setLevel(L4Level::debug());
    EXPECT_TRUE(abc->isDebugEnabled());
    // A null level clears the logger's own level, so it inherits from a.b again.
    abc->setLevel(nullptr);
    EXPECT_EQ(abc->effectiveLevel(), &L4Level::error());

    ab->setLevel(L4Level::off());
    // OFF on an ancestor disables even FATAL for descendants without a level.
    EXPECT_FALSE(abc->isFatalEnabled());
}

TEST(L4LoggerStore, ThresholdDropsLevelsBelowIt) {
    L4LoggerStore store;
    L4Logger* logger = store.loggerForName("t");
    logger->setLevel(L4Level::all());
    auto recorder = std::make_shared<RecordingAppender>();
    logger->addAppender(recorder);
    // The store threshold applies before logger levels: the logger allows ALL, yet INFO is
    // dropped.
    store.setThreshold(L4Level::warn());

    logger->lineNumber(1, "f.cpp", "m", "dropped", L4Level::info(), nullptr);
    logger->lineNumber(2, "f.cpp", "m", "kept", L4Level::error(), nullptr);
    EXPECT_EQ(recorder->messages(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(store.isDisabled(L4Level::info().intValue()));

    store.setThreshold(L4Level::all());
    EXPECT_TRUE(logger->isDebugEnabled());
}

TEST(L4LoggerStore, AdditivityStopsTheWalkUp) {
    L4LoggerStore store;
    auto atRoot = std::make_shared<RecordingAppender>("root");
    auto atParent = std::make_shared<RecordingAppender>("parent");
    auto atChild = std::make_shared<RecordingAppender>("child");
    store.rootLogger()->addAppender(atRoot);
    L4Logger* parent = store.loggerForName("p");
    L4Logger* child = store.loggerForName("p.c");
    parent->addAppender(atParent);
    child->addAppender(atChild);

    // "one" reaches all three appenders. After the parent turns additivity off, "two" stops at the
    // parent, even though the child is still additive.
    child->lineNumber(1, "f", "m", "one", L4Level::info(), nullptr);
    parent->setAdditivity(false);
    child->lineNumber(2, "f", "m", "two", L4Level::info(), nullptr);

    EXPECT_EQ(atChild->messages(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(atParent->messages(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(atRoot->messages(), std::vector<std::string>{"one"});
}

// The warning pair appears only once in this store: neither the second message nor a different
// logger without appenders repeats it.
TEST(L4LoggerStore, NoAppenderWarningPairComesOnce) {
    DiagnosticsCapture diagnostics;
    L4LoggerStore store;
    L4Logger* lonely = store.loggerForName("lonely");
    lonely->setAdditivity(false);
    store.rootLogger()->addAppender(std::make_shared<RecordingAppender>());
    lonely->lineNumber(1, "f", "m", "first", L4Level::warn(), nullptr);
    lonely->lineNumber(2, "f", "m", "second", L4Level::warn(), nullptr);
    store.loggerForName("other")->setAdditivity(false);
    store.existingLogger("other")->lineNumber(3, "f", "m", "third", L4Level::warn(), nullptr);
    EXPECT_EQ(diagnostics.lines(),
              (std::vector<std::string>{
                  "logging: WARN: No appenders could be found for logger(lonely).",
                  "logging: WARN: Please initialize the logging system properly."}));
}

TEST(L4RootLogger, RefusesANullLevel) {
    DiagnosticsCapture diagnostics;
    L4LoggerStore store;
    // The root refuses a null level, keeps DEBUG and reports an error.
    store.rootLogger()->setLevel(nullptr);
    EXPECT_EQ(store.rootLogger()->level(), &L4Level::debug());
    EXPECT_EQ(
        diagnostics.lines(),
        std::vector<std::string>{"logging: ERROR: You have tried to set a null level to root"});
}

TEST(L4Logger, WithoutAnyLevelReportsTheMissingRoot) {
    DiagnosticsCapture diagnostics;
    // A logger built outside any store has no parent, so no level is found and every enabled check
    // is false.
    L4Logger orphan("orphan");
    EXPECT_EQ(orphan.effectiveLevel(), nullptr);
    EXPECT_FALSE(orphan.isFatalEnabled());
    EXPECT_TRUE(diagnostics.contains("logging: ERROR: Root Logger Not Found!"));
}

TEST(L4LogLog, StreamsPrefixesAndModes) {
    using kestrin::logging::test::StreamCapture;
    StreamCapture out(STDOUT_FILENO);
    StreamCapture err(STDERR_FILENO);
    // Console text shows each non-ASCII character as one '?', so the three-byte em dash becomes a
    // single '?'.
    std::runtime_error reason("no space left \xE2\x80\x94 sorry");
    // Debug text goes to stdout only while internal debugging is on; warnings and errors go to
    // stderr. An error with an exception adds the exception text as its own line. Quiet mode
    // suppresses all three.
    L4LogLog::debug("hidden while internal debugging is off");
    L4LogLog::setInternalDebuggingEnabled(true);
    L4LogLog::debug("visible");
    L4LogLog::warn("caf\xC3\xA9 warning");
    L4LogLog::error("write failed", reason);
    L4LogLog::setQuietModeEnabled(true);
    L4LogLog::debug("quiet debug");
    L4LogLog::warn("quiet warning");
    L4LogLog::error("quiet error");
    L4LogLog::setQuietModeEnabled(false);
    // Both switches are process-wide, so they are turned off again for later tests.
    L4LogLog::setInternalDebuggingEnabled(false);
    EXPECT_EQ(out.text(), "logging: visible\n");
    EXPECT_EQ(err.text(),
              "logging: WARN: caf? warning\n"
              "logging: ERROR: write failed\n"
              "logging: ERROR: no space left ? sorry\n");
}

TEST(L4LoggingEvent, MissingLocationAndExceptionText) {
    // Without a location, the event reports fixed placeholder names and line -1.
    L4LoggingEvent bare(nullptr, L4Level::info(), std::string("m"));
    EXPECT_EQ(bare.fileName(), "No file name!");
    EXPECT_EQ(bare.methodName(), "No method name!");
    EXPECT_EQ(bare.lineNumber(), -1);
    EXPECT_GE(bare.millisSinceStart(), 0);

    std::runtime_error failure("disk on fire");
    L4LoggingEvent full(nullptr, L4Level::warn(), 12, "/src/upload/Op.cpp", "start",
                        std::string("x"), &failure);
    // The directory is stripped from the file name.
    EXPECT_EQ(full.fileName(), "Op.cpp");
    EXPECT_EQ(full.methodName(), "start");
    EXPECT_EQ(full.lineNumber(), 12);
    EXPECT_EQ(full.exceptionText(), "disk on fire");
}

TEST(L4AppenderAttachable, PostsAddedAndRemovedOncePerChange) {
    std::vector<std::pair<std::string, L4Appender*>> seen;
    // Both notifications carry the appender as a shared_ptr<L4Appender>; any other type would make
    // any_cast throw.
    auto record = [&](const kestrin::Notification& n) {
        seen.emplace_back(n.name, std::any_cast<std::shared_ptr<L4Appender>>(n.object).get());
    };
    auto& center = kestrin::NotificationCenter::defaultCenter();
    auto added = center.addObserver("AppenderAddedEvent", record);
    auto removed = center.addObserver("AppenderRemovedEvent", record);

    L4LoggerStore store;
    L4Logger* logger = store.loggerForName("n");
    auto appender = std::make_shared<RecordingAppender>("A");
    logger->addAppender(appender);
    // Adding the same appender again changes nothing and posts nothing.
    logger->addAppender(appender);  // no duplicates, no second event
    EXPECT_TRUE(logger->isAttached(appender));
    EXPECT_EQ(logger->appenderWithName("A"), appender);
    logger->removeAppenderWithName("A");
    EXPECT_FALSE(logger->isAttached(appender));

    EXPECT_EQ(seen, (std::vector<std::pair<std::string, L4Appender*>>{
                        {"AppenderAddedEvent", appender.get()},
                        {"AppenderRemovedEvent", appender.get()}}));
}

TEST(L4LoggerStore, ResetConfigurationRestoresTheDefaults) {
    L4LoggerStore store;
    L4Logger* logger = store.loggerForName("r.s");
    auto appender = std::make_shared<RecordingAppender>();
    logger->addAppender(appender);
    logger->setLevel(L4Level::error());
    logger->setAdditivity(false);
    store.rootLogger()->setLevel(L4Level::warn());
    store.setThreshold(L4Level::fatal());

    // Reset clears levels, restores additivity, and detaches and closes appenders. It also puts
    // the root back at DEBUG and the threshold at ALL.
    store.resetConfiguration();
    EXPECT_EQ(logger->level(), nullptr);
    EXPECT_TRUE(logger->additivity());
    EXPECT_TRUE(logger->allAppenders().empty());
    EXPECT_TRUE(appender->isClosed());
    EXPECT_EQ(store.rootLogger()->level(), &L4Level::debug());
    EXPECT_EQ(&store.threshold(), &L4Level::all());
    EXPECT_TRUE(logger->isDebugEnabled());
}

// Through the log call of Log.h, on the process-wide tree.
namespace {

// Counts calls to description(), which shows whether a log argument was formatted.
int describedCount = 0;
struct Expensive {
    std::string description() const {
        ++describedCount;
        return "expensive";
    }
};

class Vehicle {
  public:
    // The macro gives the class a logger named "Object.Vehicle", and L4_LOGGABLE nests Truck's
    // logger under its parent's name. "%@" formats an argument through its description().
    L4_LOGGABLE_ROOT(Vehicle)
    void drive(const Expensive& detail) { L4_DEBUG("driving %@", detail); }
    void warn(const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
    // Logs at ERROR only when the condition is false.
    void check(bool ok) { L4_ASSERT(ok, "Key must not be nil"); }
};

class Truck : public Vehicle {
  public:
    L4_LOGGABLE(Truck, Vehicle)
    void haul(int tons) { L4_INFO("hauling %d tons", tons); }
};

class LogCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process-wide tree keeps loggers across tests, so reset clears their levels and
        // appenders before the recorder is attached to the root.
        L4Logger::resetConfiguration();
        L4Logger::rootLogger()->addAppender(recorder);
    }
    void TearDown() override { L4Logger::resetConfiguration(); }
    // Each test gets a new fixture object and so a new recorder.
    std::shared_ptr<RecordingAppender> recorder = std::make_shared<RecordingAppender>();
};

}  // namespace

TEST_F(LogCallTest, ClassLoggersAreNamedByAncestry) {
    EXPECT_EQ(Vehicle::l4Logger()->name(), "Object.Vehicle");
    EXPECT_EQ(Truck::l4Logger()->name(), "Object.Vehicle.Truck");
    EXPECT_EQ(Truck::l4Logger()->parent(), Vehicle::l4Logger());
    // The macro captures the calling method name and a positive line number.
    Truck().haul(3);
    ASSERT_EQ(recorder->records().size(), 1u);
    auto record = recorder->records()[0];
    EXPECT_EQ(record.logger, "Object.Vehicle.Truck");
    EXPECT_EQ(record.message, "hauling 3 tons");
    EXPECT_EQ(record.method, "haul");
    EXPECT_GT(record.line, 0);
}

TEST_F(LogCallTest, DisabledDebugIsNotFormatted) {
    L4Logger::rootLogger()->setLevel(L4Level::info());
    describedCount = 0;
    // With debug disabled, the argument's description() is never called.
    Vehicle().drive(Expensive{});
    EXPECT_EQ(describedCount, 0);
    EXPECT_TRUE(recorder->records().empty());

    // Enabling debug on Vehicle's logger alone is enough for Vehicle's calls.
    Vehicle::l4Logger()->setLevel(L4Level::debug());
    Vehicle().drive(Expensive{});
    EXPECT_EQ(describedCount, 1);
    EXPECT_EQ(recorder->messages(), std::vector<std::string>{"driving expensive"});
}

TEST_F(LogCallTest, ExceptionAndAssertionForms) {
    Vehicle v;
    v.warn(std::runtime_error("boom"));
    v.check(true);
    v.check(false);
    auto records = recorder->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, "WARN");
    EXPECT_EQ(records[0].message, "Unexpected Exception boom");
    EXPECT_EQ(records[0].exception, "boom");
    EXPECT_EQ(records[1].level, "ERROR");
    EXPECT_EQ(records[1].message, "Key must not be nil");
}

namespace {
class ThrowingAppender : public RecordingAppender {
  protected:
    // Every append throws, to show how logging handles an appender failure.
    void append(const L4LoggingEvent&) override { throw std::runtime_error("appender broke"); }
};
}  // namespace

TEST_F(LogCallTest, AFailingAppenderNeverReachesTheCaller) {
    DiagnosticsCapture diagnostics;
    auto broken = std::make_shared<ThrowingAppender>();
    broken->setName("broken");
    L4Logger::rootLogger()->addAppender(broken);
    // The exception stays inside logging and is reported as an internal error, and the recorder
    // still receives the message.
    EXPECT_NO_THROW(Truck().haul(1));
    EXPECT_EQ(recorder->messages(), std::vector<std::string>{"hauling 1 tons"});
    EXPECT_TRUE(diagnostics.contains("logging: ERROR: appender broke")) << diagnostics.all();
}
