// The AI service's work on Linux, in place of the Windows service script and with its contract:
// one request (JSON) in; the reply, or one message for a failure, out.
#pragma once

#include <chrono>
#include <string>

#include "credential_store.h"
#include "http_client.h"

namespace pliantora::ai {

struct ServiceLimits {
  /// Each HTTP call, from start to the last byte.
  std::chrono::milliseconds call_deadline{90'000};
};

struct ServiceOutcome {
  bool ok = false;
  /// The reply for standard output, or the failure's message for the error output.
  std::string text;
};

/// Actions "save", "delete", "models" and "analyze" (any letter case), and "store", which answers
/// {"store": <CredentialStore::kind>} without looking at anything else. The key is read from the
/// request only by "save" (a key with a line break is refused there, and never sent when an older
/// store holds one) and from the store only to be sent to the scope it was saved for; no failure
/// text ever carries the request, the stored record or an answer's body.
ServiceOutcome serve_ai_request(std::string request, CredentialStore& store, HttpClient& http,
                                const ServiceLimits& limits = {});

}  // namespace pliantora::ai
