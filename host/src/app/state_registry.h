#pragma once

#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace kinora {

// Application state looked up by type. Registering a type twice is a
// programming error and ends the process.
class StateRegistry {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      std::fputs("state for this type is already managed\n", stderr);
      std::abort();
    }
  }

  template <typename T>
  std::shared_ptr<T> get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace kinora
