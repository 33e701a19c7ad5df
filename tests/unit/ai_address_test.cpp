#include <gtest/gtest.h>

#include "ai/ai_address.h"

using namespace pliantora::ai;

namespace {

const char* const kRefused = kAddressRefused;

TEST(ApiBase, NormalisesTheBaseAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://API.Example.COM/v1/", "https://api.example.com/v1"},
      {"HTTPS://api.example.com:443/v1/chat/completions", "https://api.example.com/v1"},
      {"https://api.example.com:8443/v1/Chat/Completions//", "https://api.example.com:8443/v1"},
      {"https://api.example.com/v1/models/", "https://api.example.com/v1"},
      {"https://api.example.com/MODELS", "https://api.example.com"},
      {"https://api.example.com/chat/completions/chat/completions", "https://api.example.com/chat/completions"},
      {"https://api.example.com/a/../v1/./", "https://api.example.com/v1"},
      {"https://api.example.com/", "https://api.example.com"},
      {"http://localhost:8080/v1", "http://localhost:8080/v1"},
      {"http://LOCALHOST/v1", "http://localhost/v1"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://127.8.9.10:5000", "http://127.8.9.10:5000"},
      {"http://[::1]:9000/v1", "http://[::1]:9000/v1"},
  };
  for (auto [in, out] : cases) {
    auto base = api_base(in);
    ASSERT_TRUE(base.ok()) << in << ": " << base.error();
    EXPECT_EQ(base.value().text(), out) << in;
  }
}

TEST(ApiBase, RefusesPlainHttpElsewhereSecretsAndQueries) {
  for (const char* in :
       {"http://api.example.com/v1", "http://10.0.0.1/v1", "ftp://api.example.com", "file:///etc/passwd",
        "https://user:sk-secret@api.example.com/v1", "https://user@api.example.com", "https://@api.example.com",
        "https://api.example.com/v1?key=sk-1", "https://api.example.com/v1?", "https://api.example.com/v1#frag",
        "http://localhost/v1?x=1", "api.example.com/v1", "/v1", "", "https://", "not a url at all",
        "https://exa mple.com"}) {
    auto base = api_base(in);
    ASSERT_FALSE(base.ok()) << in;
    EXPECT_EQ(base.error(), kRefused) << in;
  }
}

TEST(CredentialScope, SharesOneScopeAcrossV1AndTheCallPaths) {
  const char* same[] = {"https://api.example.com", "https://api.example.com/v1", "https://api.example.com/V1/",
                        "https://api.example.com/v1/chat/completions", "https://api.example.com/models"};
  for (const char* e : same) EXPECT_EQ(credential_scope(e).value(), "https://api.example.com") << e;
  // Letter case of the path beyond the removed parts matters; the host's never does.
  EXPECT_NE(credential_scope("https://api.example.com/api").value(),
            credential_scope("https://api.example.com/API").value());
  EXPECT_EQ(credential_scope("https://API.example.com/api").value(),
            credential_scope("https://api.example.com/api").value());
  // A host whose name is "v1" keeps it.
  EXPECT_EQ(credential_scope("https://v1").value(), "https://v1");
  EXPECT_EQ(credential_scope("http://example.org").error(), kRefused);
}

}  // namespace
