#pragma once

#include <QPointer>
#include <QSize>
#include <QStackedWidget>

class QParallelAnimationGroup;

namespace kestrin {

// A container that shows one of its views at a time and changes between them with a short fade,
// its size following the view shown, so the window holding it is resized to fit (its top-left
// corner stays where it is).
class VXTransitionView : public QStackedWidget {
    Q_OBJECT
    Q_PROPERTY(QSize animatedSize READ animatedSize WRITE setAnimatedSize)

  public:
    static constexpr int kDurationMs = 250;

    explicit VXTransitionView(QWidget* parent = nullptr);
    ~VXTransitionView() override;

    QWidget* currentView() const { return currentWidget(); }
    // Shows `view`, one of this container's views; the same view again does nothing.
    void setCurrentView(QWidget* view);
    // The size the view needs.
    static QSize frameForView(const QWidget* view);
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QSize animatedSize() const { return animatedSize_; }
    void setAnimatedSize(const QSize& size);

  signals:
    // The view has faded in and the container has its final size.
    void transitionFinished();

  private:
    void finishTransition();

    QPointer<QParallelAnimationGroup> animation_;
    QSize animatedSize_;
};

}  // namespace kestrin
