#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace exam {

// A line of the audit log: its number and its chain digest.
struct AuditMark {
  std::uint64_t seq = 0;
  std::string digest;
};

// Whoever keeps the audit log: calls `done` on the caller's event loop once
// every line written so far is durable (true) or never will be (false).
class Durability {
 public:
  virtual void WhenDurable(std::function<void(bool durable)> done) = 0;
  // False while nothing can be made durable: logins are refused before
  // any line says they were accepted.
  virtual bool CanRecord() const = 0;

 protected:
  ~Durability() = default;
};

}  // namespace exam
