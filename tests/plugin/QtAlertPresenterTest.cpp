/*
 * Tests QtAlertPresenter, whose runModal blocks in a modal QMessageBox until a button closes it.
 * Each test first arms a polling timer that finds the box once it is visible, checks it, and
 * clicks a button or rejects it. Only then does it call runModal and compare the AlertResponse it
 * returns. The QApplication is started once for the suite and stopped after it.
 */
#include "plugin/QtAlertPresenter.h"
#include "support/QtUiFixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

using kestrin::AlertRequest;
using kestrin::AlertResponse;
using kestrin::QtAlertPresenter;

namespace {

class QtAlertPresenterTest : public kestrin::test::QtUiFixture {
  protected:
    static void SetUpTestSuite() { startApplication(); }
    static void TearDownTestSuite() { stopApplication(); }

    // Once the message box is up, hands it to `act` (which must close it).
    static void whenAlertShows(std::function<void(QMessageBox&)> act) {
        // Parented to qApp and polling every 10 ms, because once the box is up only runModal's
        // nested event loop runs. The timer stops and is deleted before act runs, so it cannot
        // fire again while act closes the box.
        auto* timer = new QTimer(qApp);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            act(*box);
        });
        timer->start();
    }

    // Finds a button by its text. It returns null when no button has that text or the button is
    // not a QPushButton.
    static QPushButton* button(QMessageBox& box, const QString& text) {
        for (QAbstractButton* b : box.buttons())
            if (b->text() == text) return qobject_cast<QPushButton*>(b);
        return nullptr;
    }

    // Three buttons map to Default, Alternate and Other. unattendedText carries a download address
    // that must not appear in the visible box.
    static AlertRequest updateAlert() {
        AlertRequest alert;
        alert.title = "Update Available";
        alert.informativeText = "There is an update available, running 1.7.2, new version 1.8.0";
        alert.defaultButton = "Show Details";
        alert.alternateButton = "Remind me later";
        alert.otherButton = "Skip Version";
        alert.unattendedText = "Download page: http://example.invalid/";
        return alert;
    }
};

}  // namespace

TEST_F(QtAlertPresenterTest, ShowsAModalBoxOverTheWindowAndReportsTheButton) {
    QWidget window;
    window.show();
    QtAlertPresenter presenter(&window);

    struct Case {
        const char* click;  // nullptr: Escape
        AlertResponse expected;
    } cases[] = {
        {"Show Details", AlertResponse::Default},
        {"Remind me later", AlertResponse::Alternate},
        {"Skip Version", AlertResponse::Other},
        {nullptr, AlertResponse::Alternate},
    };
    // Clicking each of the three buttons returns its own response, and a rejected box counts as
    // Alternate.
    for (const Case& c : cases) {
        bool seen = false;
        whenAlertShows([&](QMessageBox& box) {
            seen = true;
            EXPECT_EQ(box.parentWidget(), &window);
            EXPECT_TRUE(box.isModal());
            EXPECT_EQ(box.text(), "Update Available");
            EXPECT_EQ(box.informativeText(),
                      "There is an update available, running 1.7.2, new version 1.8.0");
            EXPECT_EQ(box.buttons().size(), 3);
            EXPECT_EQ(box.defaultButton(), button(box, "Show Details"));
            // The address is for runs without a user, not for the window.
            EXPECT_FALSE(box.text().contains("example.invalid"));
            EXPECT_FALSE(box.informativeText().contains("example.invalid"));
            if (c.click) {
                ASSERT_NE(button(box, c.click), nullptr) << c.click;
                button(box, c.click)->click();
            } else {
                box.reject();  // what Escape and the window's close button do
            }
        });
        // runModal comes after the timer is armed because it does not return until the box has
        // been closed.
        EXPECT_EQ(presenter.runModal(updateAlert()), c.expected) << (c.click ? c.click : "Esc");
        EXPECT_TRUE(seen);
    }
}

// The window is destroyed before the alert, and the presenter then reports no window. The box
// opens without a parent and, with no other buttons set, shows a single OK that answers Default.
TEST_F(QtAlertPresenterTest, SingleButtonAlertWithoutWindow) {
    AlertRequest alert;
    alert.title = "Could not connect to the server.";
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QtAlertPresenter presenter(window.get());
    window.reset();  // the export window went away before the alert
    EXPECT_EQ(presenter.window(), nullptr);
    whenAlertShows([](QMessageBox& box) {
        EXPECT_EQ(box.parentWidget(), nullptr);
        ASSERT_EQ(box.buttons().size(), 1);
        EXPECT_EQ(box.buttons()[0]->text(), "OK");
        box.buttons()[0]->click();
    });
    EXPECT_EQ(presenter.runModal(alert), AlertResponse::Default);
}
