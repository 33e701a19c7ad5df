#include "secret.h"

#include <sodium.h>

namespace pliantora::ai {

void wipe(std::string& text) {
  // sodium_memzero is not optimised away like a plain fill before a free.
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace pliantora::ai
