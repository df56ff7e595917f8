#pragma once

#include <QAbstractListModel>
#include <QHash>

#include <memory>
#include <vector>

namespace kestrin {

class VXKestrinImageBrowser;
class VXKestrinImageBrowserDataSource;
class VXSmugMugImageObject;

// The browser's items as Qt's views see them: a snapshot of the data source's records, taken
// again at every reload, so that the view never sees the list change between two notifications.
class VXKestrinImageBrowserModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit VXKestrinImageBrowserModel(QObject* parent = nullptr);

    // Asks the data source for every item again.
    void reload(VXKestrinImageBrowserDataSource* dataSource, VXKestrinImageBrowser& browser);

    std::shared_ptr<VXSmugMugImageObject> record(int row) const;
    // -1 when the record is not shown.
    int rowOf(const VXSmugMugImageObject* record) const;
    // The record's picture or caption changed.
    void refresh(const VXSmugMugImageObject* record);
    void refreshAll();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<std::shared_ptr<VXSmugMugImageObject>> items_;
    QHash<const VXSmugMugImageObject*, int> rows_;
};

}  // namespace kestrin
