#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kestrin {

class VXKestrinImageBrowser;
class VXSmugMugImageObject;

// What an image browser asks of the object that owns its items, and what it tells it. Indexes
// are positions in the browser; lists of indexes are in ascending order.
class VXKestrinImageBrowserDataSource {
  public:
    virtual ~VXKestrinImageBrowserDataSource() = default;

    virtual std::size_t numberOfItemsInImageBrowser(VXKestrinImageBrowser& browser) = 0;
    virtual std::shared_ptr<VXSmugMugImageObject> imageBrowserItemAtIndex(
        VXKestrinImageBrowser& browser, std::size_t index) = 0;
    // The user removed the items (Delete key or the context menu).
    virtual void imageBrowserRemoveItemsAtIndexes(VXKestrinImageBrowser& browser,
                                                  const std::vector<std::size_t>& indexes) = 0;
    // The user dragged the items in front of the item at `destinationIndex` (the count: after
    // the last). True when the items were moved.
    virtual bool imageBrowserMoveItemsAtIndexes(VXKestrinImageBrowser& browser,
                                                const std::vector<std::size_t>& indexes,
                                                std::size_t destinationIndex) = 0;
    virtual void imageBrowserSelectionDidChange(VXKestrinImageBrowser& browser) = 0;
    virtual void imageBrowserCellWasDoubleClickedAtIndex(VXKestrinImageBrowser& /*browser*/,
                                                         std::size_t /*index*/) {}
};

}  // namespace kestrin
