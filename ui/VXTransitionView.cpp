/*
 * A stacked widget that shows one view at a time. When switching, it fades the new view in while
 * animating its reported size from the old size to the new view's frame. During the animation,
 * sizeHint returns animatedSize_, which the resize animation writes through the animatedSize
 * property; updateGeometry passes each step on to the enclosing layout. Once the animation ends,
 * finishTransition removes the opacity effects, and the size follows the current view alone.
 */
#include "ui/VXTransitionView.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

namespace kestrin {

VXTransitionView::VXTransitionView(QWidget* parent) : QStackedWidget(parent) {}

VXTransitionView::~VXTransitionView() {
    if (animation_) animation_->stop();
}

QSize VXTransitionView::frameForView(const QWidget* view) {
    if (!view) return QSize(0, 0);
    // Each dimension takes the largest of the three values; for example, a hint of 300x200 and a
    // minimum hint of 320x150 give 320x200.
    return view->sizeHint().expandedTo(view->minimumSizeHint()).expandedTo(view->minimumSize());
}

bool VXTransitionView::isAnimating() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

QSize VXTransitionView::sizeHint() const {
    // Only the view shown counts (a stacked widget would take the largest of all).
    if (isAnimating()) return animatedSize_;
    return frameForView(currentWidget());
}

QSize VXTransitionView::minimumSizeHint() const {
    return sizeHint();
}

void VXTransitionView::setAnimatedSize(const QSize& size) {
    animatedSize_ = size;
    updateGeometry();
}

void VXTransitionView::setCurrentView(QWidget* view) {
    if (!view || view == currentWidget() || indexOf(view) < 0) return;
    if (animation_) {
        // stop() does not emit finished, so the cleanup is run by hand before the next transition
        // starts.
        animation_->stop();
        finishTransition();
    }
    // With no current view there is nothing to grow from, so the start size equals the target
    // size.
    const QSize from = currentWidget() ? size() : frameForView(view);
    setCurrentWidget(view);
    const QSize to = frameForView(view);

    // The view owns the effect; finishTransition removes it afterwards.
    auto* effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(0.0);
    view->setGraphicsEffect(effect);

    auto* group = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(effect, "opacity", group);
    fade->setDuration(kDurationMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    auto* resize = new QPropertyAnimation(this, "animatedSize", group);
    resize->setDuration(kDurationMs);
    resize->setStartValue(from);
    resize->setEndValue(to);
    resize->setEasingCurve(QEasingCurve::InOutQuad);
    // Set before starting, so the first sizeHint of the animation already returns the start size.
    animatedSize_ = from;
    connect(group, &QAbstractAnimation::finished, this, [this] { finishTransition(); });
    animation_ = group;
    // DeleteWhenStopped deletes the group and both of its animations once it has finished.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void VXTransitionView::finishTransition() {
    for (int i = 0; i < count(); ++i) {
        // Drawing through an effect costs; the view is opaque again.
        if (QWidget* page = widget(i); page && page->graphicsEffect())
            page->setGraphicsEffect(nullptr);
    }
    animation_ = nullptr;
    updateGeometry();
    emit transitionFinished();
}

}  // namespace kestrin
