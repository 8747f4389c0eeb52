#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace keldane {

// A read-only list that many worlds share, such as the level's segments and
// switches: every world built from the level points at one copy. A world
// that adds to its list gets a copy of its own first (copy on write), so the
// others never see the change.
//
// Reading a list that others share is safe from any thread; changing one is
// for the world's own thread.
template <class T>
class SharedList {
 public:
  SharedList() = default;
  explicit SharedList(std::vector<T> items)
      : items_(std::make_shared<std::vector<T>>(std::move(items))) {}

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t index) const { return (*items_)[index]; }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return begin() + size(); }

  // Appends `item` to this world's list, copying the shared list first.
  void push_back(T item) {
    if (!items_ || items_.use_count() > 1) {
      items_ =
          items_ ? std::make_shared<std::vector<T>>(*items_) : std::make_shared<std::vector<T>>();
    }
    items_->push_back(std::move(item));
  }

 private:
  std::shared_ptr<std::vector<T>> items_;
};

}  // namespace keldane
