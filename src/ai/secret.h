// Text that holds a key: overwritten before its memory is given back.
#pragma once

#include <string>
#include <utility>

namespace pliantora::ai {

/// Overwrites the text's bytes with zeros and empties it.
void wipe(std::string& text);

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      other.text_.clear();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(text_); }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace pliantora::ai
