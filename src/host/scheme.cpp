#include "scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace pliantora::host {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure so the page gets the secure-context features. Neither local nor allowed local access:
  // a local scheme gets an opaque origin ("null") while file URLs are closed to local content,
  // and then no module worker may start from the page's own files; local access would open file
  // URLs to the page. No remote page can reach the scheme anyway, since the view never leaves it.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_app_origin(const QUrl& url) {
  return url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kAppHost) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !is_app_origin(url) || !context_.assets) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const EmbeddedAsset* asset = find_asset(*context_.assets, url.path().toStdString());
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto body = decode_asset(*asset);
  if (!body) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  std::string bytes = std::move(body.value());
  if (asset->key.ends_with(".html")) bytes = with_policy_meta(bytes, policy_for_html(context_, asset->key));
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray(asset->mime.data(), static_cast<qsizetype>(asset->mime.size())), buffer);
}

}  // namespace pliantora::host
