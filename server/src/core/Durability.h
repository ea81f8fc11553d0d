#pragma once

#include <functional>

namespace exam {

// Whoever keeps the audit log: calls `done` on the caller's event loop once
// every line written so far is durable (true) or never will be (false).
class Durability {
 public:
  virtual void WhenDurable(std::function<void(bool durable)> done) = 0;

 protected:
  ~Durability() = default;
};

}  // namespace exam
