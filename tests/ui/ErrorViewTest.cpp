// The error window: one row per error with image, message and service message; the export is
// released (its `finished` queued) only when the user dismisses the window.
#include "ui/VXKestrinErrorViewController.h"

#include "errors/KestrinErrorDomain.h"
#include "settings/VXKestrinPreferences.h"
#include "support/QtUiFixture.h"
#include "upload/VXSmugMugImageObject.h"

#include <QDialog>
#include <QPushButton>
#include <QTableWidget>

using namespace kestrin;

namespace {

// Each test starts from a fresh configuration and a shown parent window. It also gets a new error
// store with two errors. The application and the suite folder are shared by every test in the
// suite, so they are set up once.
class ErrorView : public test::QtUiFixture {
  protected:
    static void SetUpTestSuite() {
        startSuiteFolder("kestrin-errors");
        startApplication();
    }
    static void TearDownTestSuite() {
        stopApplication();
        stopSuiteFolder();
    }
    void SetUp() override {
        freshConfiguration();

        // The store is filled before the controller is built, so both errors are there when the
        // window is first shown. Row 0 is the plugin's own upload error, which has an image and a
        // service message. Row 1 is an error from another domain with no image. The row
        // expectations depend on this order.
        store_ = std::make_shared<VXKestrinErrorStore>();
        auto image = VXSmugMugImageObject::initWithDetails({{"kExportKeyVersionName", "IMG_0001"}});
        image->setImageTitle("Sunset over the bay");
        store_->addError(std::make_shared<VXKestrinError>(
            KError(KestrinErrorDomain, KestrinErrorUpload,
                   {{kLocalizedDescriptionKey, "Upload failed"},
                    {KestrinSmugMugErrorMessage, "Invalid album"}}),
            image));
        store_->addError(std::make_shared<VXKestrinError>(
            KError("org.example.Other", 5, {{kLocalizedDescriptionKey, "Disk full"}}), nullptr));

        window_ = std::make_unique<QWidget>();
        window_->show();
        controller_ = std::make_unique<VXKestrinErrorViewController>(store_);
        // finished_ counts how often the export is released. The tests expect it to rise only
        // later, through the event loop, and never during the click that dismisses the window.
        controller_->setMainController([this] { ++finished_; });
        // dismissed_ counts errorsDismissed. It must stay at one per dismissal even when both
        // reject and done run.
        QObject::connect(controller_.get(), &VXKestrinErrorViewController::errorsDismissed,
                         [this] { ++dismissed_; });
    }
    void TearDown() override {
        // The controller is destroyed before window_, because window_ is the parent of the
        // controller's dialog.
        controller_.reset();
        window_.reset();
        VXKestrinPreferences::cleanup();
    }

    // A cell without a QTableWidgetItem reads as "(no item)". That way a missing cell fails
    // differently from a cell whose text is empty.
    std::string text(int row, int column) const {
        auto* item = controller_->errorTable()->item(row, column);
        return item ? item->text().toStdString() : "(no item)";
    }

    std::shared_ptr<VXKestrinErrorStore> store_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<VXKestrinErrorViewController> controller_;
    int finished_ = 0;
    int dismissed_ = 0;
};

}  // namespace

TEST_F(ErrorView, ListsEveryErrorAndReleasesTheExportOnlyOnDone) {
    ASSERT_TRUE(controller_->showErrorWindow(window_.get()));
    QDialog* window = controller_->errorWindow();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(window->parentWidget(), window_.get());

    QTableWidget* table = controller_->errorTable();
    ASSERT_EQ(table->rowCount(), 2);
    using C = VXKestrinErrorViewController;
    // The image column joins the title and the version name. For example, "Sunset over the bay"
    // and "IMG_0001" give "Sunset over the bay (IMG_0001)".
    EXPECT_EQ(text(0, C::ImageColumn), "Sunset over the bay (IMG_0001)");
    // For the plugin's own domain, the message is the code's fixed text with the service message
    // in parentheses, not the localized "Upload failed". The other domain's row shows its
    // localized description unchanged.
    EXPECT_EQ(text(0, C::MessageColumn),
              "SmugMug request to upload an image failed. (Invalid album)");
    EXPECT_EQ(text(0, C::ServiceMessageColumn), "Invalid album");
    // The imageless row still has items, with empty text, rather than no items at all.
    EXPECT_EQ(text(1, C::ImageColumn), "");
    EXPECT_EQ(text(1, C::MessageColumn), "Disk full");
    EXPECT_EQ(text(1, C::ServiceMessageColumn), "");

    // The window stays until Done; the export is not finished meanwhile.
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(finished_, 0);

    controller_->doneButton()->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dismissed_, 1);
    // `finished` is queued on the UI thread, not run inside the click.
    EXPECT_EQ(finished_, 0);
    // waitUntil serves the event loop until the queued call has run. The settle and the check that
    // follow show that it ran only once.
    ASSERT_TRUE(waitUntil([&] { return finished_ == 1; }));
    settle();
    EXPECT_EQ(finished_, 1);
}

// Cancelling the window with reject and then calling done must release the export only once and
// announce the dismissal only once.
TEST_F(ErrorView, ClosingTheWindowCountsAsDoneOnce) {
    ASSERT_TRUE(controller_->showErrorWindow(window_.get()));
    controller_->errorWindow()->reject();  // Escape, or the title bar's close button
    controller_->done();                   // a late Done adds nothing
    ASSERT_TRUE(waitUntil([&] { return finished_ == 1; }));
    settle();
    EXPECT_EQ(finished_, 1);
    EXPECT_EQ(dismissed_, 1);

    // A later export's errors show again, in a fresh table.
    store_->addError(std::make_shared<VXKestrinError>(
        KError(KestrinErrorDomain, KestrinErrorAlbumNotFound), nullptr));
    // The store still holds the first two errors. Showing the window again therefore lists three
    // rows, and the new album error is row 2.
    ASSERT_TRUE(controller_->showErrorWindow(window_.get()));
    EXPECT_EQ(controller_->errorTable()->rowCount(), 3);
    EXPECT_EQ(text(2, VXKestrinErrorViewController::MessageColumn),
              "The destination album details were not found.");
    controller_->doneButton()->click();
    // A second dismissal releases the export again, so finished_ reaches 2.
    ASSERT_TRUE(waitUntil([&] { return finished_ == 2; }));
}

// With KESTRIN_HEADLESS set, each error is written to stderr as "image: message". No dialog is
// created, yet the call returns true and the export is still released.
TEST_F(ErrorView, HeadlessRunWritesTheErrorsAndCarriesOn) {
    ::setenv("KESTRIN_HEADLESS", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(controller_->showErrorWindow(window_.get()));
    std::string said = testing::internal::GetCapturedStderr();
    ::unsetenv("KESTRIN_HEADLESS");
    EXPECT_NE(said.find("Sunset over the bay (IMG_0001): SmugMug request to upload an image "
                        "failed. (Invalid album)"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Disk full"), std::string::npos) << said;
    EXPECT_EQ(controller_->errorWindow(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return finished_ == 1; }));
}
