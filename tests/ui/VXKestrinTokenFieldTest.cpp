/*
 * Drives VXKestrinTokenField with QTest key and focus events on its inner QLineEdit and checks
 * which typed text becomes tokens and when tokensEdited fires. A comma, Return or focus-out
 * commits text; Backspace on an empty entry first selects the last token, then removes it.
 * setTokens, setText and commitPendingText change the list without counting as user edits, and
 * heightForWidth grows as tokens wrap.
 */
#include "UiTestSupport.h"
#include "ui/VXKestrinTokenField.h"

#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using kestrin::VXKestrinTokenField;

namespace {

class TokenField : public ::testing::Test {
  protected:
    void SetUp() override {
        uitest::application("image_view_tests");
        // The field is sized and shown so key events reach the entry and layout has a width to
        // work with.
        field_.resize(300, 30);
        field_.show();
    }
    QLineEdit* entry() { return field_.lineEdit(); }

    VXKestrinTokenField field_;
};

TEST_F(TokenField, CommaReturnAndLeavingTurnTypedTextIntoTokens) {
    QSignalSpy edited(&field_, &VXKestrinTokenField::tokensEdited);
    // Text on each side of a comma is trimmed, and the empty piece between the two trailing commas
    // adds no token.
    QTest::keyClicks(entry(), "red, blue,,");
    EXPECT_EQ(field_.tokens(), (QStringList{"red", "blue"}));
    EXPECT_TRUE(entry()->text().isEmpty());

    QTest::keyClicks(entry(), " green ");
    QTest::keyClick(entry(), Qt::Key_Return);
    EXPECT_EQ(field_.tokens(), (QStringList{"red", "blue", "green"}));

    QTest::keyClicks(entry(), "sea");
    // The focus-out event is sent straight to the entry, so no other widget has to take focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(entry(), &out);
    EXPECT_EQ(field_.tokens(), (QStringList{"red", "blue", "green", "sea"}));
    const auto count = edited.count();
    // At least three edits are expected, one each from the comma, Return and focus-out commits,
    // without fixing the exact count.
    EXPECT_GE(count, 3);

    // A keyword it already holds, or blanks, add nothing.
    QTest::keyClicks(entry(), "red,  ,");
    EXPECT_EQ(field_.tokens().size(), 4);
    EXPECT_EQ(edited.count(), count);
}

TEST_F(TokenField, BackspaceSelectsTheLastTokenThenRemovesIt) {
    field_.setTokens({"a", "b", "c"});
    QSignalSpy edited(&field_, &VXKestrinTokenField::tokensEdited);
    // With the entry empty, the first Backspace only selects "c" and removes nothing.
    QTest::keyClick(entry(), Qt::Key_Backspace);
    EXPECT_EQ(field_.tokens().size(), 3);
    QTest::keyClick(entry(), Qt::Key_Left);  // moves the selection to "b"
    QTest::keyClick(entry(), Qt::Key_Backspace);
    EXPECT_EQ(field_.tokens(), (QStringList{"a", "c"}));
    EXPECT_EQ(edited.count(), 1);
    // With text typed, Backspace edits the text.
    QTest::keyClicks(entry(), "xy");
    // With "xy" typed, Backspace deletes the "y" instead of selecting a token.
    QTest::keyClick(entry(), Qt::Key_Backspace);
    EXPECT_EQ(entry()->text(), "x");
    EXPECT_EQ(field_.tokens().size(), 2);
}

TEST_F(TokenField, ProgrammaticChangesAreNotEdits) {
    QSignalSpy edited(&field_, &VXKestrinTokenField::tokensEdited);
    field_.setPlaceholderText("Multiple values");
    EXPECT_EQ(entry()->placeholderText(), "Multiple values");
    field_.setTokens({"one"});
    EXPECT_TRUE(entry()->placeholderText().isEmpty());
    entry()->setText("two");
    // The first call moves "two" into a token and returns true; the second finds the entry empty
    // and returns false.
    EXPECT_TRUE(field_.commitPendingText());
    EXPECT_FALSE(field_.commitPendingText());
    EXPECT_EQ(field_.tokens(), (QStringList{"one", "two"}));
    EXPECT_EQ(edited.count(), 0);
    // Many tokens wrap onto more lines; the field grows to show them.
    const int oneLine = field_.heightForWidth(300);
    QStringList many;
    for (int i = 0; i < 20; ++i) many << QStringLiteral("keyword%1").arg(i);
    field_.setTokens(many);
    EXPECT_GT(field_.heightForWidth(300), 2 * oneLine);
}

}  // namespace
