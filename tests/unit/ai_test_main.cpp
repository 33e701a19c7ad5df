// Entry of the AI service tests: HTTP on Qt needs an application object, and no proxy of the
// machine may stand between the tests and their own loopback service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkProxyFactory>

#include <cstdlib>

int main(int argc, char** argv) {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  QCoreApplication app(argc, argv);
  QNetworkProxyFactory::setUseSystemConfiguration(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
