// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "api/VXSmugmugSession.h"

namespace kestrin {

// The account's galleries in the order of the export window's gallery menu, for the command
// line. Hierarchy: categories (case-insensitive), in each its own galleries by title and then its
// subcategories (case-insensitive) with theirs by title; galleries without a category, which the
// menu leaves out, come last by title. List: every gallery by title.
class GalleryMenuOrder {
  public:
    static AlbumList ordered(const VXSmugmugSession& session, bool asList);
};

}  // namespace kestrin
