#pragma once

#include <QStyledItemDelegate>

class QFontMetrics;

namespace kestrin {

class VXKestrinImageBrowser;

// Paints one browser cell: the thumbnail fitted into its square (never larger than the image
// itself) and the caption under it on one line, centred and cut short at the end. A selected
// cell gets a tinted square behind the picture and its caption in bold on the highlight colour.
class VXKestrinImageBrowserDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit VXKestrinImageBrowserDelegate(VXKestrinImageBrowser* browser);

    // The cell for thumbnails fitted into `edge` logical pixels.
    static QSize cellSize(int edge, const QFontMetrics& metrics);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    VXKestrinImageBrowser* browser_;
};

}  // namespace kestrin
