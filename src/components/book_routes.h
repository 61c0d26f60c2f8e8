#pragma once
// Route states of the network-novel pages.
#include <memory>

#include "book_source/book.h"
#include "book_source/book_source.h"

namespace quire::routes {

// "/book-detail" from the browsing page: the chosen result and a copy of the page's parser.
struct BrowsedBook {
  book_source::BookListItem book;
  std::shared_ptr<const book_source::BookSourceParser> parser;
};

}  // namespace quire::routes
