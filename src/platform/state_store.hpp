// Managed states: one value per type for the life of the process, registered
// at start and handed to commands by type.
#pragma once
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace lumora::platform {

class StateStore {
 public:
  // Registers a value once; a second registration of the same type is
  // refused (returns false) and leaves the first in place.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mu_);
    return map_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  template <class T, class... A>
  bool emplace(A&&... args) {
    return manage(std::make_shared<T>(std::forward<A>(args)...));
  }
  // The registered value, valid for the life of the store; nullptr if none.
  template <class T>
  T* get() const {
    std::shared_lock lock(mu_);
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

}  // namespace lumora::platform
