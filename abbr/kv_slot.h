#pragma once
// A record's TextExpander data. The library model owns and copies it but never looks
// inside: the TextExpander module defines the payload, so the model does not depend on it.

#include <memory>

namespace quillo {

class kv_slot {
 public:
  struct payload {
    virtual ~payload() = default;
    virtual std::unique_ptr<payload> clone() const = 0;
  };

  kv_slot() = default;
  explicit kv_slot(std::unique_ptr<payload> p) : p_(std::move(p)) {}
  kv_slot(const kv_slot& o) : p_(o.p_ ? o.p_->clone() : nullptr) {}
  kv_slot& operator=(const kv_slot& o) {
    if (this != &o) p_ = o.p_ ? o.p_->clone() : nullptr;
    return *this;
  }
  kv_slot(kv_slot&&) noexcept = default;
  kv_slot& operator=(kv_slot&&) noexcept = default;

  bool empty() const { return !p_; }
  payload* get() const { return p_.get(); }
  void reset(std::unique_ptr<payload> p = nullptr) { p_ = std::move(p); }

 private:
  std::unique_ptr<payload> p_;
};

}  // namespace quillo
