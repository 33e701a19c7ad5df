// The custom scheme that serves the embedded page files: pliantora://app/...
#pragma once

#include <QWebEngineUrlSchemeHandler>

#include "config/generated_context.h"

namespace pliantora::host {

inline constexpr const char* kScheme = "pliantora";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kStartUrl = "pliantora://app/";

/// Must run before the application object exists.
void register_app_scheme();

/// True for URLs of the app's own origin.
bool is_app_origin(const QUrl& url);

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(const GeneratedContext& context, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), context_(context) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const GeneratedContext& context_;
};

}  // namespace pliantora::host
